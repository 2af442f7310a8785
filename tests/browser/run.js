#!/usr/bin/env node
// Runs the browser checks against a real gateway: two simulated cameras' lines on
// pseudo-terminals, ptzgate on them with a configuration written here, then Playwright. Ends
// everything it started, however the run goes, and fails when the simulators saw a camera left
// moving at the end.
//
//   node run.js --gate PATH/ptzgate --sim PATH/ptzsim [playwright test arguments...]
'use strict';

const { spawn } = require('child_process');
const http = require('http');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { framesOf, leftMoving } = require('../support/sim_log');
const { firstLine, stop, stopAll, track } = require('../support/processes');

const USER = 'ops<img src=x onerror="window.__injected=2">';

// A camera's encoder as the gateway meets it: a snapshot behind a password, one that never
// comes, one too large, a login page where a picture should be, and a video page. Each request
// it gets is one line of `log`.
const ENCODER_USER = 'cam';
const ENCODER_PASSWORD = 's3cret pass';
function startEncoder(log) {
  const jpeg = fs.readFileSync(path.join(__dirname, 'snapshot.jpg'));
  const expected = `Basic ${Buffer.from(`${ENCODER_USER}:${ENCODER_PASSWORD}`).toString('base64')}`;
  const server = http.createServer((req, res) => {
    fs.appendFileSync(log, `${JSON.stringify({ path: req.url, authorized: req.headers.authorization === expected })}\n`);
    if (req.url === '/snap.jpg') {
      if (req.headers.authorization !== expected) {
        res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="encoder"' }).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'image/jpeg' }).end(jpeg);
    } else if (req.url === '/slow.jpg') {
      // Holds the connection; the gateway gives up first.
      setTimeout(() => res.destroy(), 15000);
    } else if (req.url === '/big.jpg') {
      res.writeHead(200, { 'Content-Type': 'image/jpeg' });
      res.end(Buffer.concat([jpeg.subarray(0, 3), Buffer.alloc(5 * 1024 * 1024)]));
    } else if (req.url === '/login.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<script>parent.__injected = 3</script>log in');
    } else if (req.url === '/player.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><title>player</title><p>live video</p>');
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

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

    // A token for each role, made for this run; the gateway keeps only their hashes, as an
    // installer would set it up. The admin's is the one most checks use.
    const tokens = Object.fromEntries(['admin', 'operator', 'viewer'].map((role) => [role, crypto.randomBytes(24).toString('hex')]));
    const token = tokens.admin;
    const hash = (t) => `sha256:${crypto.createHash('sha256').update(t).digest('hex')}`;
    const config = {
      listen: '127.0.0.1:0',
      hold_ms: 500,
      // The user's name reaches other operators' pages as the holder of a camera: markup too.
      // An admin, as the page's presets are set by one.
      users: [
        { name: USER, role: 'admin', token: hash(tokens.admin) },
        { name: 'op', token: hash(tokens.operator) },
        { name: 'guest', role: 'viewer', token: hash(tokens.viewer) },
      ],
      lines: [
        {
          device: lines.a.device,
          cameras: [
            // An ONVIF device too, on this machine only (no ONVIF users): the page shows where.
            // A seeded name, and a number the camera keeps for a function of its own.
            { id: 1, address: 1, name: 'north-gate', onvif: { port: 0 }, presets: { 20: 'gate' }, reserved_presets: [95] },
            // A name as hostile as a configuration can make it: it must show as text.
            { id: 3, address: 3, name: '<img src=x onerror="window.__injected=1">yard & <b>dock</b>' },
          ],
        },
        {
          device: lines.b.device,
          // Eight cameras in all, as many as fit a phone's list twice over: the pad must not
          // move down for them.
          cameras: [{ id: 2, address: 2, name: 'south-yard' }, ...[5, 6, 7, 8].map((n) => ({ id: n, address: n, name: `spare-${n}` }))],
        },
        { device: lines.c.device, cameras: [{ id: 4, address: 4, name: 'far-mast' }] },
      ],
    };
    const encoderLog = path.join(dir, 'encoder.jsonl');
    fs.writeFileSync(encoderLog, '');
    const encoder = await startEncoder(encoderLog);
    const encoderAt = `127.0.0.1:${encoder.address().port}`;
    const pictures = {
      1: { snapshot: `http://${ENCODER_USER}:${encodeURIComponent(ENCODER_PASSWORD)}@${encoderAt}/snap.jpg` },
      2: { video: `http://${encoderAt}/player.html` },
      5: { snapshot: `http://${encoderAt}/slow.jpg` },
      6: { snapshot: `http://${encoderAt}/big.jpg` },
      7: { snapshot: `http://${encoderAt}/login.html` },
    };
    for (const line of config.lines) {
      for (const camera of line.cameras) Object.assign(camera, pictures[camera.id] || {});
    }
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
      PTZGATE_TOKENS: JSON.stringify(tokens),
      PTZGATE_ENCODER: JSON.stringify({ at: encoderAt, log: encoderLog, password: ENCODER_PASSWORD }),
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
    encoder.close();
    encoder.closeAllConnections();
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
