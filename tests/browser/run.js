#!/usr/bin/env node
// Runs the browser checks against a real gateway: two simulated cameras' lines on
// pseudo-terminals, ptzgate on them with a configuration written here, then Playwright. Ends
// everything it started, however the run goes, and fails when the simulators saw a camera left
// moving at the end.
//
//   node run.js --gate PATH/ptzgate --sim PATH/ptzsim [playwright test arguments...]
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { framesOf, leftMoving } = require('../support/sim_log');
const { firstLine, stop, stopAll, track } = require('../support/processes');

const USER = 'ops<img src=x onerror="window.__injected=2">';

function usage(message) {
  console.error(`run.js: ${message}\nusage: node run.js --gate PTZGATE --sim PTZSIM [playwright arguments]`);
  process.exit(2);
}

function parseArguments(argv) {
  const options = { gate: null, sim: null, rest: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--gate' || argv[i] === '--sim') {
      if (i + 1 >= argv.length) usage(`${argv[i]} needs a path`);
      options[argv[i].slice(2)] = argv[++i];
    } else {
      options.rest.push(argv[i]);
    }
  }
  if (!options.gate || !options.sim) usage('give both --gate and --sim');
  return options;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const here = __dirname;
  const playwrightCli = path.join(here, 'node_modules', '@playwright', 'test', 'cli.js');
  if (!fs.existsSync(playwrightCli)) {
    console.error('run.js: @playwright/test is not installed here; run scripts/setup.sh test');
    return 1;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ptzgate-browser-'));
  let status = 1;
  try {
    const lines = {};
    // Line c is there to be lost: a check ends its simulator.
    for (const name of ['a', 'b', 'c']) {
      const log = path.join(dir, `sim-${name}.jsonl`);
      const { record, value } = await firstLine(`ptzsim ${name}`, [options.sim, '--pty', '--json'], log, (line) => {
        const event = JSON.parse(line);
        return event.event === 'pty' ? event.path : null;
      });
      lines[name] = { device: value, log, pid: record.child.pid };
    }

    // A token made for this run; the gateway keeps only its hash, as an operator would set it up.
    const token = crypto.randomBytes(24).toString('hex');
    const config = {
      listen: '127.0.0.1:0',
      hold_ms: 500,
      // The user's name reaches other operators' pages as the holder of a camera: markup too.
      // An admin, as the page's presets are set by one.
      users: [
        { name: USER, role: 'admin', token: `sha256:${crypto.createHash('sha256').update(token).digest('hex')}` },
      ],
      lines: [
        {
          device: lines.a.device,
          cameras: [
            // An ONVIF device too, on this machine only (no ONVIF users): the page shows where.
            { id: 1, address: 1, name: 'north-gate', onvif: { port: 0 } },
            // A name as hostile as a configuration can make it: it must show as text.
            { id: 3, address: 3, name: '<img src=x onerror="window.__injected=1">yard & <b>dock</b>' },
          ],
        },
        { device: lines.b.device, cameras: [{ id: 2, address: 2, name: 'south-yard' }] },
        { device: lines.c.device, cameras: [{ id: 4, address: 4, name: 'far-mast' }] },
      ],
    };
    const configFile = path.join(dir, 'ptzgate.json');
    fs.writeFileSync(configFile, JSON.stringify(config, null, 2));

    const { record: gate, value: url } = await firstLine(
      'ptzgate',
      [options.gate, '--config', configFile, '--state-dir', dir],
      path.join(dir, 'ptzgate.out'),
      (line) => {
        const m = /^listening on (http:\/\/\S+\/)$/.exec(line);
        return m ? m[1] : null;
      });
    console.log(`run.js: ptzgate at ${url}, lines ${Object.values(lines).map((l) => l.device).join(', ')}, files in ${dir}`);

    const env = {
      ...process.env,
      PTZGATE_URL: url,
      PTZGATE_TOKEN: token,
      PTZGATE_USER: USER,
      PTZGATE_HOLD_MS: String(config.hold_ms),
      PTZSIM_LOGS: JSON.stringify(Object.fromEntries(Object.values(lines).map((l) => [l.device, l.log]))),
      PTZGATE_LINES: JSON.stringify(Object.fromEntries(Object.entries(lines).map(([n, l]) => [n, l.device]))),
      PTZSIM_PIDS: JSON.stringify(Object.fromEntries(Object.entries(lines).map(([n, l]) => [n, l.pid]))),
      PTZGATE_OUTPUT_DIR: path.join(dir, 'playwright'),
    };
    const playwright = spawn(process.execPath, [playwrightCli, 'test', '--config', path.join(here, 'playwright.config.js'), ...options.rest], { stdio: 'inherit', env, cwd: here });
    const checks = (await track('playwright', playwright).exit).code;

    // The gateway's own end: it stops whatever moves and drains its lines.
    const gateEnd = await stop(gate);
    let problems = 0;
    if (gateEnd.code !== 0) {
      console.error(`run.js: ptzgate ended with ${JSON.stringify(gateEnd)} on SIGTERM, not 0`);
      ++problems;
    }
    await stopAll();
    for (const [name, line] of Object.entries(lines)) {
      for (const address of leftMoving(framesOf(line.log))) {
        console.error(`run.js: line ${name} (${line.device}): camera address ${address} was left moving`);
        ++problems;
      }
    }
    status = checks === 0 && problems === 0 ? 0 : 1;
  } catch (error) {
    console.error(`run.js: ${error.message}`);
    status = 1;
  } finally {
    await stopAll();
    if (status === 0) fs.rmSync(dir, { recursive: true, force: true });
    else console.error(`run.js: the programs' output is kept in ${dir}`);
  }
  return status;
}

// A run cut short still ends what it started, the browser and the gateway before the cameras
// so that the gateway's stops reach them.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    await stopAll();
    process.exit(1);
  });
}

main().then((status) => process.exit(status));
