// The programs a Node.js test starts (ptzsim, ptzgate): started with their output kept in a file,
// awaited for the line that says they are ready, and ended with the run, however it goes.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const readline = require('readline');

const STARTUP_BOUND_MS = 20000;
const SHUTDOWN_BOUND_MS = 10000;

const children = [];

// A child to end with the run; `exit` resolves with how it ended.
function track(name, child) {
  const record = { name, child, exited: null };
  record.exit = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      record.exited = { code, signal };
      resolve(record.exited);
    });
    child.on('error', (error) => {
      record.exited = { code: null, signal: null, error };
      resolve(record.exited);
    });
  });
  children.push(record);
  return record;
}

// Starts a program whose standard output goes to `logFile` as well as to `onLine`; its standard
// error goes to ours, and to `onError` line by line.
function start(name, argv, logFile, onLine, onError) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = fs.createWriteStream(logFile);
  const record = track(name, child);
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    log.write(`${line}\n`);
    if (onLine) onLine(line);
  });
  readline.createInterface({ input: child.stderr }).on('line', (line) => {
    process.stderr.write(`[${name}] ${line}\n`);
    if (onError) onError(line);
  });
  return record;
}

// Resolves with the first line that `match` turns into something, or fails after the bound
// or when the program ends first.
function firstLine(name, argv, logFile, match, onError) {
  return new Promise((resolve, reject) => {
    let found = false;
    const record = start(
      name,
      argv,
      logFile,
      (line) => {
        const value = found ? null : match(line);
        if (value != null) {
          found = true;
          clearTimeout(timer);
          resolve({ record, value });
        }
      },
      onError);
    const timer = setTimeout(() => reject(new Error(`${name} printed nothing expected in ${STARTUP_BOUND_MS} ms`)), STARTUP_BOUND_MS);
    record.exit.then((how) => {
      if (found) return;
      clearTimeout(timer);
      reject(new Error(`${name} ended before it was ready (${JSON.stringify(how)})`));
    });
  });
}

async function stop(record) {
  if (record.exited) return record.exited;
  record.child.kill('SIGTERM');
  const bound = new Promise((resolve) => setTimeout(resolve, SHUTDOWN_BOUND_MS, 'timeout'));
  if ((await Promise.race([record.exit, bound])) === 'timeout') {
    console.error(`${record.name} did not end on SIGTERM; killing it`);
    record.child.kill('SIGKILL');
    await record.exit;
    return { code: null, signal: 'SIGKILL', hung: true };
  }
  return record.exited;
}

// Ends every program still running, the last started first.
async function stopAll() {
  for (const record of [...children].reverse()) await stop(record);
}

module.exports = { STARTUP_BOUND_MS, firstLine, start, stop, stopAll, track };
