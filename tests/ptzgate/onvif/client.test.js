// ptzgate's ONVIF devices as an ONVIF client sees them: the npm onvif package against a real
// ptzgate on simulated lines (ptzsim on pseudo-terminals), judged by the frames the cameras
// received. Run by node's test runner:
//   PTZGATE=.../ptzgate PTZSIM=.../ptzsim node --test --experimental-websocket client.test.js
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { Cam, Discovery } = require('onvif');
const { firstLine, stop, stopAll } = require('../../support/processes');
const { framesOf } = require('../../support/sim_log');

const GATE = process.env.PTZGATE;
const SIM = process.env.PTZSIM;
const PASSWORD = 'a long secret';
const WRONG = 'Tr0ub4dor-not-it';
const TOKEN = crypto.randomBytes(24).toString('hex');
// 2400 8N1: ten bits per byte, seven bytes per frame.
const FRAME_MS = (7 * 10 * 1000) / 2400;
const DEFAULT_TIMEOUT_MS = 1500;
const WAIT_BOUND_MS = 10000;
const HOME = 1;
const SETTLE_MS = 800;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ptzgate-onvif-'));
const lines = {};
let config;
let configFile;
let gate;
let devices = {}; // camera id -> { port, url }
let gateUrl;
let gateErrors = [];

// ---- the programs ----

// Starts the gateway; resolves once it listens and has said where each camera's device is.
async function startGate() {
  const expected = config.lines.flatMap((l) => l.cameras).filter((c) => c.onvif).length;
  const found = {};
  let url = null;
  gateErrors = [];
  const { record } = await firstLine(
    'ptzgate',
    [GATE, '--config', configFile, '--state-dir', dir],
    path.join(dir, 'ptzgate.out'),
    (line) => {
      const device = /^onvif: camera (\d+) at (http:\/\/\S+)$/.exec(line);
      if (device) found[device[1]] = { url: device[2], port: Number(new URL(device[2]).port) };
      const m = /^listening on (http:\/\/\S+\/)$/.exec(line);
      if (m) url = m[1];
      return url && Object.keys(found).length === expected ? true : null;
    },
    (line) => gateErrors.push(line));
  gate = record;
  gateUrl = url;
  devices = found;
}

// What the group hears: the gateway's Hello at each start and Bye at each end. Bound to the
// group's address, so that unicast probes still reach the gateway alone.
const group = [];
let groupSocket;

before(async () => {
  groupSocket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  groupSocket.on('message', (m) => group.push(m.toString()));
  await new Promise((resolve) => groupSocket.bind(3702, '239.255.255.250', resolve));
  groupSocket.addMembership('239.255.255.250');
  for (const name of ['a', 'b']) {
    const log = path.join(dir, `sim-${name}.jsonl`);
    const { value } = await firstLine(`ptzsim ${name}`, [SIM, '--pty', '--json'], log, (line) => {
      const event = JSON.parse(line);
      return event.event === 'pty' ? event.path : null;
    });
    lines[name] = { device: value, log };
  }
  config = {
    listen: '127.0.0.1:0',
    goto_settle_ms: SETTLE_MS,
    users: [{ name: 'web', token: `sha256:${crypto.createHash('sha256').update(TOKEN).digest('hex')}` }],
    onvif: {
      // Every interface, so that discovery's multicast reaches it; the users keep it closed.
      address: '0.0.0.0',
      discovery: true,
      default_timeout_ms: DEFAULT_TIMEOUT_MS,
      users: [{ name: 'nvr', password: PASSWORD }, { name: 'viewer', password: PASSWORD, role: 'viewer' }],
    },
    lines: [
      {
        device: lines.a.device,
        cameras: [
          { id: 1, address: 1, name: 'north gate', stream: 'rtsp://192.0.2.10/ch1', snapshot: 'http://192.0.2.10/ch1.jpg', onvif: { port: 0, home_preset: HOME } },
          { id: 3, address: 3, name: 'yard & <dock>', onvif: { port: 0, strict_stop: true } },
        ],
      },
      { device: lines.b.device, cameras: [{ id: 2, address: 2, name: 'south', onvif: { port: 0 } }] },
    ],
  };
  configFile = path.join(dir, 'ptzgate.json');
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2), { mode: 0o600 });
  await startGate();
});

after(async () => {
  groupSocket.close();
  await stopAll();
  fs.rmSync(dir, { recursive: true, force: true });
});

// ---- the client ----

function connect(camera, options = {}) {
  return new Promise((resolve, reject) => {
    const cam = new Cam(
      {
        hostname: '127.0.0.1',
        port: devices[camera].port,
        username: options.username ?? 'nvr',
        password: options.password ?? PASSWORD,
        useWSSecurity: options.digest ? false : true,
        timeout: WAIT_BOUND_MS,
        autoconnect: false,
      });
    cam.connect((error) => (error ? reject(error) : resolve(cam)));
  });
}

function call(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (error, value, xml) => (error ? reject(error) : resolve({ value, xml })));
  });
}

// The camera's frames on its line, from the `from`-th of that line on.
function sims(camera) {
  const line = config.lines.find((l) => l.cameras.some((c) => c.id === camera));
  const address = line.cameras.find((c) => c.id === camera).address;
  const log = Object.values(lines).find((l) => l.device === line.device).log;
  return { log, address };
}

function framesFor(camera) {
  const { log, address } = sims(camera);
  return framesOf(log).filter((f) => f.address === address);
}

// Waits until `done(frames)` holds for the camera's frames after `mark` (a count), checking as
// the simulator writes them; fails after a generous bound.
async function waitFrames(camera, mark, done, what) {
  const deadline = Date.now() + WAIT_BOUND_MS;
  for (;;) {
    const frames = framesFor(camera).slice(mark);
    if (done(frames)) return frames;
    if (Date.now() > deadline) assert.fail(`camera ${camera}: ${what}; got ${JSON.stringify(frames.map((f) => f.text))}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const isStop = (f) => f.action === 'stop';

// Nothing further reaches the camera for a while after a refused request: every frame the
// gateway writes goes out within a few frame times.
async function expectNothingSent(camera, mark) {
  await new Promise((resolve) => setTimeout(resolve, 20 * FRAME_MS));
  assert.deepEqual(framesFor(camera).slice(mark).map((f) => f.text), []);
}

async function stopAndSettle(cam, camera) {
  const mark = framesFor(camera).length;
  await call(cam, 'stop', { panTilt: true, zoom: true });
  await waitFrames(camera, mark, (f) => f.some(isStop), 'a stop');
}

// ---- the cases ----

test('connects, describes its profile and hands out the stream and snapshot', async () => {
  const cam = await connect(1);
  assert.equal(cam.activeSource.profileToken, 'profile_1');
  assert.equal(cam.activeSource.encoding, 'H264');
  assert.equal(cam.activeSource.ptz.token, 'ptz_1');
  const profile = cam.defaultProfile;
  assert.equal(profile.PTZConfiguration.nodeToken, 'node_1');
  assert.equal(profile.PTZConfiguration.defaultPTZTimeout, `PT${DEFAULT_TIMEOUT_MS / 1000}S`);
  assert.ok(profile.videoSourceConfiguration.bounds);
  assert.equal((await call(cam, 'getStreamUri', { protocol: 'RTSP' })).value.uri, 'rtsp://192.0.2.10/ch1');
  assert.equal((await call(cam, 'getSnapshotUri', {})).value.uri, 'http://192.0.2.10/ch1.jpg');
  const info = (await call(cam, 'getDeviceInformation')).value;
  assert.match(String(info.serialNumber), /^[0-9A-F]{16}$/);
  const options = (await call(cam, 'getConfigurationOptions', 'ptz_1')).value;
  // Continuous velocity only: no space a Pelco-D camera cannot honour.
  assert.deepEqual(options.ptzspaces.map((s) => s.name).sort(), ['continuousPanTiltVelocitySpace', 'continuousZoomVelocitySpace']);
  const caps = (await call(cam, 'getServiceCapabilities')).value;
  assert.equal(caps.security.UsernameToken, true);
});

test('each camera is a device of its own, with its own identity', async () => {
  const seen = new Set();
  for (const camera of [1, 2, 3]) {
    const cam = await connect(camera);
    const nics = (await call(cam, 'getNetworkInterfaces')).value;
    const mac = nics[0].info.hwAddress;
    assert.match(mac, /^[0-9a-f]{2}(:[0-9a-f]{2}){5}$/);
    assert.equal(parseInt(mac.slice(0, 2), 16) & 3, 2, 'a locally administered unicast MAC');
    assert.ok(!seen.has(mac));
    seen.add(mac);
  }
  // The camera's page shows where its device is.
  const cameras = await (await fetch(`${gateUrl}api/v1/cameras`, { headers: { Authorization: `Bearer ${TOKEN}` } })).json();
  const one = (cameras.cameras ?? cameras).find((c) => c.id === 1);
  assert.equal(one.onvif, `http://127.0.0.1:${devices[1].port}/onvif/device_service`);
});

test('each direction, zoom and speed reach the camera as one Pelco-D frame', async () => {
  const cam = await connect(1);
  const cases = [
    { move: { x: 1, y: 0 }, expect: { pan_dir: 1, tilt_dir: 0, pan_speed: 0x3f } },
    { move: { x: -0.5, y: 0 }, expect: { pan_dir: -1, tilt_dir: 0 } },
    { move: { x: 0, y: 1 }, expect: { pan_dir: 0, tilt_dir: 1, tilt_speed: 0x3f } },
    { move: { x: 0, y: -1 }, expect: { pan_dir: 0, tilt_dir: -1 } },
    { move: { x: 0.25, y: 0.25 }, expect: { pan_dir: 1, tilt_dir: 1 } },
    { move: { zoom: 1, onlySendZoom: true }, expect: { zoom_dir: 1 } },
    { move: { zoom: -1, onlySendZoom: true }, expect: { zoom_dir: -1 } },
  ];
  let halfSpeed;
  for (const c of cases) {
    const mark = framesFor(1).length;
    await call(cam, 'continuousMove', { ...c.move, timeout: 5000 });
    const [frame] = await waitFrames(1, mark, (f) => f.some((x) => x.action !== 'stop'), `a move for ${JSON.stringify(c.move)}`);
    for (const [field, value] of Object.entries(c.expect)) assert.equal(frame[field], value, `${field} for ${JSON.stringify(c.move)}`);
    if (c.move.x === -0.5) halfSpeed = frame.pan_speed;
    await stopAndSettle(cam, 1);
  }
  assert.ok(halfSpeed > 0 && halfSpeed < 0x3f, `speed grows with |x|: ${halfSpeed} at 0.5`);
});

test("a move's Timeout ends it to the frame, and without one the default timeout does", async () => {
  const cam = await connect(2);
  for (const [timeout, ms] of [[800, 800], [undefined, DEFAULT_TIMEOUT_MS]]) {
    const mark = framesFor(2).length;
    await call(cam, 'continuousMove', { x: 1, y: 0, ...(timeout ? { timeout } : {}) });
    const frames = await waitFrames(2, mark, (f) => f.some(isStop), `the stop after ${ms} ms`);
    const move = frames.find((f) => !isStop(f));
    const end = frames.find(isStop);
    // The simulator stamps a frame when it reads it: on a loaded machine its reads of the two
    // frames may each be late by some milliseconds, so the gap is known to about a frame time.
    const gap = (end.t - move.t) * 1000;
    assert.ok(gap >= ms - FRAME_MS, `the stop came ${gap.toFixed(1)} ms after the move, before ${ms} ms`);
    assert.ok(gap <= ms + 2 * FRAME_MS + 100, `the stop came ${gap.toFixed(1)} ms after the move, long after ${ms} ms`);
  }
});

test("a Stop goes out ahead of the go-tos queued on its line for other cameras", async () => {
  // Camera 3 shares camera 1's line: ten go-tos for it take ten frame times to go out.
  const other = await connect(3);
  const set = await call(other, 'setPreset', { presetName: 'queue test' });
  const token = set.xml.match(/PresetToken>(\d+)</)[1];
  await waitFrames(3, 0, (f) => f.some((x) => x.action === 'set-preset' && x.preset === Number(token)), 'the set preset');
  const cam = await connect(1);
  const { log } = sims(1);
  const mark = framesOf(log).length;
  await Promise.all(Array.from({ length: 10 }, () => call(other, 'gotoPreset', { preset: token })));
  await call(cam, 'stop', {});
  const deadline = Date.now() + WAIT_BOUND_MS;
  let frames;
  while (!(frames = framesOf(log).slice(mark)).some((f) => f.address === 1 && isStop(f)) && Date.now() < deadline)
    await new Promise((resolve) => setTimeout(resolve, 10));
  const stopAt = frames.findIndex((f) => f.address === 1 && isStop(f));
  assert.ok(stopAt >= 0, 'the stop went out');
  const gotosBefore = frames.slice(0, stopAt).filter((f) => f.action === 'goto').length;
  assert.ok(gotosBefore <= 3, `${gotosBefore} of the other camera's go-tos went out before the stop`);
  await waitFrames(3, 0, (f) => f.filter((x) => x.action === 'goto').length >= 10, "the other camera's go-tos, after the stop");
});

test('GetStatus says MOVING while the camera moves or settles after a go-to, then IDLE', async () => {
  const cam = await connect(2);
  await call(cam, 'continuousMove', { x: 0, y: 1, timeout: 5000 });
  let status = (await call(cam, 'getStatus', {})).value;
  assert.equal(status.moveStatus.panTilt, 'MOVING');
  assert.equal(status.moveStatus.zoom, 'IDLE');
  await stopAndSettle(cam, 2);
  status = (await call(cam, 'getStatus', {})).value;
  assert.equal(status.moveStatus.panTilt, 'IDLE');
  assert.ok(status.utcTime instanceof Date);
  assert.equal(status.position.x, 0, 'no position until the line is read');
  // A go-to: MOVING while the head travels (the settle time), then IDLE by itself.
  const set = await call(cam, 'setPreset', { presetName: 'settle' });
  const token = set.xml.match(/PresetToken>(\d+)</)[1];
  const mark = framesFor(2).length;
  await call(cam, 'gotoPreset', { preset: token });
  await waitFrames(2, mark, (f) => f.some((x) => x.action === 'goto'), 'the go-to');
  assert.equal((await call(cam, 'getStatus', {})).value.moveStatus.panTilt, 'MOVING');
  const deadline = Date.now() + WAIT_BOUND_MS;
  while ((await call(cam, 'getStatus', {})).value.moveStatus.panTilt !== 'IDLE') {
    assert.ok(Date.now() < deadline, 'still MOVING long after the settle time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
});

test('presets: set, listed by name, gone to, removed; names unique ignoring case', async () => {
  const cam = await connect(2);
  const mark = framesFor(2).length;
  const set = await call(cam, 'setPreset', { presetName: 'Loading Bay' });
  const token = Number(set.xml.match(/PresetToken>(\d+)</)[1]);
  await waitFrames(2, mark, (f) => f.some((x) => x.action === 'set-preset' && x.preset === token), 'the set-preset frame');
  const presets = (await call(cam, 'getPresets', {})).value;
  assert.equal(Number(presets['Loading Bay'].$.token), token);
  await assert.rejects(call(cam, 'setPreset', { presetName: 'loading bay' }));
  const before = framesFor(2).length;
  await call(cam, 'gotoPreset', { preset: String(token) });
  await waitFrames(2, before, (f) => f.some((x) => x.action === 'goto' && x.preset === token), 'the go-to');
  await call(cam, 'removePreset', { presetToken: String(token) });
  assert.equal((await call(cam, 'getPresets', {})).value['Loading Bay'], undefined);
  const after = framesFor(2).length;
  await assert.rejects(call(cam, 'gotoPreset', { preset: String(token) }));
  await expectNothingSent(2, after);
});

test('home is its own preset, hidden from GetPresets', async () => {
  const cam = await connect(1);
  const mark = framesFor(1).length;
  await call(cam, 'setHomePosition', {});
  await waitFrames(1, mark, (f) => f.some((x) => x.action === 'set-preset' && x.preset === HOME), 'the home set');
  const second = framesFor(1).length;
  await call(cam, 'gotoHomePosition', {});
  await waitFrames(1, second, (f) => f.some((x) => x.action === 'goto' && x.preset === HOME), 'the home go-to');
  const presets = (await call(cam, 'getPresets', {})).value;
  assert.ok(Object.values(presets).every((p) => Number(p.$.token) !== HOME));
  const nodes = (await call(cam, 'getNodes')).value;
  assert.equal(nodes.node_1.homeSupported, true);
});

test('presets survive a restart', async () => {
  let cam = await connect(3);
  const set = await call(cam, 'setPreset', { presetName: 'dock door' });
  const token = Number(set.xml.match(/PresetToken>(\d+)</)[1]);
  assert.equal((await stop(gate)).code, 0);
  await startGate();
  cam = await connect(3);
  const presets = (await call(cam, 'getPresets', {})).value;
  assert.equal(Number(presets['dock door'].$.token), token);
  const mark = framesFor(3).length;
  await call(cam, 'gotoPreset', { preset: String(token) });
  await waitFrames(3, mark, (f) => f.some((x) => x.action === 'goto' && x.preset === token), 'the go-to after the restart');
});

test('a strict camera follows the Stop flags; the others stop everything', async () => {
  // Camera 3 is strict: a Stop of PanTilt only leaves its zoom running.
  const strict = await connect(3);
  let mark = framesFor(3).length;
  await call(strict, 'continuousMove', { zoom: 1, onlySendZoom: true, timeout: 5000 });
  await waitFrames(3, mark, (f) => f.some((x) => x.zoom_dir === 1), 'the zoom');
  mark = framesFor(3).length;
  await new Promise((resolve, reject) => strict._request({ service: 'ptz', body: `${strict._envelopeHeader()}<Stop xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken><PanTilt>true</PanTilt><Zoom>false</Zoom></Stop>${strict._envelopeFooter()}` }, (e) => (e ? reject(e) : resolve())));
  await expectNothingSent(3, mark);
  // A viewer may not keep the zoom running: its Stop of PanTilt only stops everything.
  const viewer = await connect(3, { username: 'viewer' });
  mark = framesFor(3).length;
  await new Promise((resolve, reject) => viewer._request({ service: 'ptz', body: `${viewer._envelopeHeader()}<Stop xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken><PanTilt>true</PanTilt><Zoom>false</Zoom></Stop>${viewer._envelopeFooter()}` }, (e) => (e ? reject(e) : resolve())));
  await waitFrames(3, mark, (f) => f.some(isStop), "the viewer's stop of everything");
  // Camera 2 is not: Home Assistant's PanTilt-only Stop stops its zoom too.
  const loose = await connect(2);
  await call(loose, 'continuousMove', { zoom: -1, onlySendZoom: true, timeout: 5000 });
  mark = framesFor(2).length;
  await call(loose, 'stop', { panTilt: true, zoom: false });
  await waitFrames(2, mark, (f) => f.some(isStop), 'the stop of everything');
});

// ---- who may ask ----

function post(port, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const req = http.request({ host: '127.0.0.1', port, path: '/onvif/device_service', method: 'POST', headers: { 'Content-Type': 'application/soap+xml', ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString(), ms: Date.now() - started }));
    });
    // A reply that comes while the body is still going out (413) ends the sending side.
    req.on('error', (error) => (error.code === 'EPIPE' || error.code === 'ECONNRESET' ? null : reject(error)));
    req.end(body);
  });
}

const envelope = (body, header = '') =>
  `<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header>${header}</s:Header><s:Body>${body}</s:Body></s:Envelope>`;
const MOVE_RIGHT = '<ContinuousMove xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken><Velocity><PanTilt xmlns="http://www.onvif.org/ver10/schema" x="1" y="0"/></Velocity><Timeout>PT1S</Timeout></ContinuousMove>';

test('credentials: none gets a Digest challenge, wrong ones a fault, Digest and tokens get in', async () => {
  const mark = framesFor(2).length;
  const none = await post(devices[2].port, envelope(MOVE_RIGHT));
  assert.equal(none.status, 401);
  assert.match(String(none.headers['www-authenticate']), /Digest .*qop="auth"/);
  await assert.rejects(connect(2, { password: WRONG }));
  await assert.rejects(connect(2, { username: 'nobody' }));
  await expectNothingSent(2, mark);
  assert.ok(gateErrors.some((l) => /refused user 'nobody' from 127\.0\.0\.1:\d+/.test(l)), 'a refusal names the user and the peer');
  assert.ok(!gateErrors.some((l) => l.includes(PASSWORD) || l.includes(WRONG)), 'no secret is logged');
  // GetSystemDateAndTime needs none, and a stale token on it is ignored.
  const time = await post(devices[2].port, envelope('<GetSystemDateAndTime xmlns="http://www.onvif.org/ver10/device/wsdl"/>', '<Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"><UsernameToken><Username>nvr</Username><Password>x</Password><Nonce>AAAA</Nonce><Created>2001-01-01T00:00:00Z</Created></UsernameToken></Security>'));
  assert.equal(time.status, 200);
  assert.match(time.body, /DateTimeType>NTP</);
  // HTTP Digest, which the client falls back to without WS-Security, moves the camera.
  const digest = await connect(2, { digest: true });
  const before = framesFor(2).length;
  await call(digest, 'continuousMove', { x: -1, y: 0, timeout: 500 });
  await waitFrames(2, before, (f) => f.some((x) => x.pan_dir === -1) && f.some(isStop), 'the Digest move and its end');
});

test('a replayed request is refused, and a viewer may stop but not move', async () => {
  const cam = await connect(2);
  let body;
  cam.on('rawRequest', (b) => { if (b.includes('ContinuousMove')) body = b; });
  await call(cam, 'continuousMove', { x: 1, y: 0, timeout: 300 });
  const mark = framesFor(2).length + 2;
  await waitFrames(2, mark - 2, (f) => f.some(isStop), 'the first move and its end');
  const replay = await post(devices[2].port, body);
  assert.equal(replay.status, 400);
  assert.match(replay.body, /NotAuthorized/);
  await expectNothingSent(2, mark);
  const viewer = await connect(2, { username: 'viewer' });
  const before = framesFor(2).length;
  await assert.rejects(call(viewer, 'continuousMove', { x: 1, y: 0, timeout: 500 }));
  await assert.rejects(call(viewer, 'setPreset', { presetName: 'not mine' }));
  await expectNothingSent(2, before);
  await call(viewer, 'stop', {});
  await waitFrames(2, before, (f) => f.some(isStop), "the viewer's stop");
});

// SIGHUP rereads the file: its ONVIF users are the devices' from the next request on.
async function reloadWith(onvifUsers) {
  fs.writeFileSync(configFile, JSON.stringify({ ...config, onvif: { ...config.onvif, users: onvifUsers } }, null, 2), { mode: 0o600 });
  const seen = gateErrors.length;
  gate.child.kill('SIGHUP');
  const deadline = Date.now() + WAIT_BOUND_MS;
  while (!gateErrors.slice(seen).some((l) => /configuration reread: onvif users changed$/.test(l))) {
    assert.ok(Date.now() < deadline, `no reread of the ONVIF users: ${gateErrors.slice(seen).join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a reread configuration ends a removed ONVIF user at once and lets a new one in', async () => {
  await reloadWith([{ name: 'nvr', password: PASSWORD }, { name: 'ha', password: WRONG }]);
  try {
    await assert.rejects(connect(2, { username: 'viewer' }));
    await connect(2, { username: 'ha', password: WRONG });
    await connect(2);
  } finally {
    await reloadWith(config.onvif.users);
  }
  await connect(2, { username: 'viewer' });
});

test('the operator lock holds against a WebSocket holder, and a Stop always goes out', async () => {
  const ws = new WebSocket(`${gateUrl.replace('http', 'ws')}api/v1/ws`, { headers: { Authorization: `Bearer ${TOKEN}` } });
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  const mark = framesFor(1).length;
  const hold = () => ws.send(JSON.stringify({ camera: 1, hold: 'left' }));
  hold();
  const timer = setInterval(hold, 100);
  try {
    await waitFrames(1, mark, (f) => f.some((x) => x.pan_dir === -1), "the WebSocket's hold");
    const cam = await connect(1);
    await assert.rejects(call(cam, 'continuousMove', { x: 1, y: 0, timeout: 1000 }));
    assert.ok(!framesFor(1).slice(mark).some((x) => x.pan_dir === 1), 'the refused move went out');
    const before = framesFor(1).length;
    await call(cam, 'stop', {});
    await waitFrames(1, before, (f) => f.some(isStop), "ONVIF's stop");
  } finally {
    clearInterval(timer);
    ws.close();
  }
});

test('hostile input gets a fault at once, sends nothing, and the next request is served', async () => {
  const cam = await connect(3);
  const laughs = `<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa">${Array.from({ length: 9 }, (_, i) => `<!ENTITY ${'b'.repeat(i + 1)} "${`&${i ? 'b'.repeat(i) : 'a'};`.repeat(10)}">`).join('')}]>${envelope('<GetHostname xmlns="http://www.onvif.org/ver10/device/wsdl">&bbbbbbbbb;</GetHostname>')}`;
  const signed = (op) => `${cam._envelopeHeader()}${op}${cam._envelopeFooter()}`;
  const cases = [
    { what: 'malformed XML', body: '<s:Envelope><s:Body><ContinuousMove', status: [400], fault: /WellFormed/ },
    { what: 'a billion laughs', body: laughs, status: [400], fault: /document type/ },
    { what: 'a SOAP 1.1 envelope', body: signed(MOVE_RIGHT).replace('http://www.w3.org/2003/05/soap-envelope', 'http://schemas.xmlsoap.org/soap/envelope/'), status: [400], fault: /SOAP 1\.2/ },
    { what: 'a body nested 8000 deep', body: signed(`<GetStatus xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>nope</ProfileToken>${'<a>'.repeat(8000)}${'</a>'.repeat(8000)}</GetStatus>`), status: [400], fault: /NoProfile/ },
    { what: 'a 10 MB body', body: `${envelope('')}${' '.repeat(10 * 1024 * 1024)}`, status: [413] },
    { what: 'an unknown profile', body: signed('<ContinuousMove xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>nope</ProfileToken><Velocity><PanTilt xmlns="http://www.onvif.org/ver10/schema" x="1" y="0"/></Velocity></ContinuousMove>'), status: [400], fault: /NoProfile/ },
    { what: 'a missing profile', body: signed('<GotoPreset xmlns="http://www.onvif.org/ver20/ptz/wsdl"><PresetToken>1</PresetToken></GotoPreset>'), status: [400], fault: /NoProfile/ },
    { what: 'an unknown preset', body: signed('<GotoPreset xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken><PresetToken>254</PresetToken></GotoPreset>'), status: [400], fault: /NoToken/ },
    { what: 'a speed out of range', body: signed(MOVE_RIGHT.replace('x="1"', 'x="2"')), status: [400], fault: /InvalidVelocity/ },
    { what: 'a NaN speed', body: signed(MOVE_RIGHT.replace('x="1"', 'x="NaN"')), status: [400], fault: /InvalidVelocity/ },
    { what: 'a Timeout out of range', body: signed(MOVE_RIGHT.replace('PT1S', 'P1Y')), status: [400], fault: /Timeout/ },
    { what: 'an operation not offered', body: signed('<AbsoluteMove xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken></AbsoluteMove>'), status: [500], fault: /ActionNotSupported/ },
  ];
  const mark = framesFor(3).length;
  for (const c of cases) {
    const r = await post(devices[3].port, c.body);
    assert.ok(c.status.includes(r.status), `${c.what}: HTTP ${r.status}`);
    if (c.fault) assert.match(r.body, c.fault, c.what);
    assert.ok(r.ms < 2000, `${c.what}: answered after ${r.ms} ms`);
    // The next request is served.
    assert.equal((await call(cam, 'getStatus', {})).value.moveStatus.panTilt, 'IDLE', c.what);
  }
  await expectNothingSent(3, mark);
});

test('discovery finds every camera with its address; each said Hello at start and Bye at its end', async () => {
  // The first gateway's Byes (it was restarted) and both gateways' Hellos, three cameras each.
  const count = (kind) => group.filter((m) => m.includes(`<d:${kind}>`) && m.includes('hardware/ptzgate')).length;
  assert.ok(count('Hello') >= 6, `${count('Hello')} Hellos`);
  assert.ok(group.filter((m) => m.includes('<d:Bye>')).length >= 3, 'the Byes of the restarted gateway');
  const hello = group.find((m) => m.includes('<d:Hello>') && m.includes(`:${devices[1].port}/onvif/device_service`));
  assert.ok(hello, 'a Hello names the device service of camera 1');
  assert.ok(!hello.includes('http://0.0.0.0:'), 'a Hello names an address others can reach');
  const found = await new Promise((resolve, reject) => {
    const matches = [];
    Discovery.on('device', (m) => matches.push(m));
    Discovery.probe({ resolve: false, timeout: 3000 }, (error) => (error && !Array.isArray(error) ? reject(error) : resolve(matches)));
  });
  const ours = found.filter((m) => /hardware\/ptzgate/.test(m.probeMatches.probeMatch.scopes));
  const ports = ours.map((m) => Number(new URL(m.probeMatches.probeMatch.XAddrs.split(' ')[0]).port)).sort();
  for (const camera of [1, 2, 3]) assert.ok(ports.includes(devices[camera].port), `camera ${camera} at port ${devices[camera].port} in ${ports}`);
  const north = ours.find((m) => Number(new URL(m.probeMatches.probeMatch.XAddrs).port) === devices[1].port);
  assert.match(north.probeMatches.probeMatch.scopes, /onvif:\/\/www\.onvif\.org\/name\/north%20gate/);
  assert.match(north.probeMatches.probeMatch.scopes, /Profile\/Streaming/);
  // A unicast probe is answered too, one datagram per camera, related to the probe.
  const socket = dgram.createSocket('udp4');
  const id = `urn:uuid:${crypto.randomUUID()}`;
  const replies = [];
  socket.on('message', (m) => replies.push(m.toString()));
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  socket.send(envelope('<Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"/>', `<MessageID xmlns="http://schemas.xmlsoap.org/ws/2004/08/addressing">${id}</MessageID>`), 3702, '127.0.0.1');
  const deadline = Date.now() + WAIT_BOUND_MS;
  while (replies.filter((r) => r.includes(id) && r.includes('ptzgate')).length < 3 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  socket.close();
  assert.equal(replies.filter((r) => r.includes(id) && r.includes('hardware/ptzgate')).length >= 3, true);
});

test('a configuration that would open the devices to anyone is refused, one that shows passwords is warned of, a browser is kept out', async () => {
  const open = { ...config, onvif: { address: '0.0.0.0' } };
  const openFile = path.join(dir, 'open.json');
  fs.writeFileSync(openFile, JSON.stringify(open));
  const { spawnSync } = require('child_process');
  const r = spawnSync(GATE, ['--config', openFile, '--state-dir', dir], { timeout: WAIT_BOUND_MS, encoding: 'utf8' });
  assert.equal(r.status, 2);
  assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
  assert.match(r.stderr, /onvif\.address/);
  // Readable by others: the gateway starts, with a warning line. On a line of its own.
  const { value: device } = await firstLine('ptzsim c', [SIM, '--pty', '--json'], path.join(dir, 'sim-c.jsonl'), (line) => {
    const event = JSON.parse(line);
    return event.event === 'pty' ? event.path : null;
  });
  const shown = path.join(dir, 'shown.json');
  const shownConfig = { listen: '127.0.0.1:0', onvif: { address: '127.0.0.1', users: config.onvif.users }, lines: [{ device, cameras: [{ id: 9, address: 9, onvif: { port: 0 } }] }] };
  fs.writeFileSync(shown, JSON.stringify(shownConfig), { mode: 0o644 });
  fs.chmodSync(shown, 0o644);
  const warned = [];
  const { record } = await firstLine('ptzgate (shown)', [GATE, '--config', shown, '--state-dir', dir], path.join(dir, 'shown.out'), (line) => (line.startsWith('listening on') ? line : null), (line) => warned.push(line));
  assert.ok(warned.some((l) => /others can read .*passwords/.test(l)), warned.join('\n'));
  assert.equal((await stop(record)).code, 0);

  // Without users, on loopback: this machine's programs only, not a browser's page elsewhere
  // (which names itself in Origin, or reaches 127.0.0.1 under a name of its own).
  const local = path.join(dir, 'local.json');
  fs.writeFileSync(local, JSON.stringify({ listen: '127.0.0.1:0', lines: [{ device, cameras: [{ id: 9, address: 9, onvif: { port: 0 } }] }] }));
  let port = null;
  const { record: open2 } = await firstLine('ptzgate (local)', [GATE, '--config', local, '--state-dir', dir], path.join(dir, 'local.out'), (line) => {
    const m = /^onvif: camera 9 at http:\/\/127\.0\.0\.1:(\d+)\//.exec(line);
    if (m) port = Number(m[1]);
    return port;
  });
  const status = envelope('<GetStatus xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>profile_1</ProfileToken></GetStatus>');
  assert.equal((await post(port, status)).status, 200);
  assert.equal((await post(port, status, { Origin: 'http://evil.example' })).status, 400);
  assert.equal((await post(port, status, { Host: 'evil.example:80' })).status, 400);
  assert.equal((await stop(open2)).code, 0);
});

test('the gateway ends on SIGTERM with every camera stopped', async () => {
  const cam = await connect(2);
  await call(cam, 'continuousMove', { x: 1, y: 1, timeout: 10000 });
  const mark = framesFor(2).length;
  await waitFrames(2, mark - 1, (f) => f.some((x) => x.pan_dir === 1), 'the move');
  assert.equal((await stop(gate)).code, 0);
  const frames = framesFor(2);
  assert.ok(isStop(frames[frames.length - 1]), 'the last frame is a stop');
});
