// A minimal gateway of the kind a user would write instead of ptzgate, to measure ptzgate against
// under the same load: the same configuration file and WebSocket hold/release messages, one frame
// per line per frame time, a newer move in place of the waiting one, a stop that goes first and
// replaces its camera's waiting move, the hold_ms deadman, and one frame event per frame to every
// client. No users, no lock, no state events.
//   node baseline.js CONFIG   prints "listening on http://127.0.0.1:PORT/" once it listens
'use strict';

const fs = require('fs');
const http = require('http');
const { WebSocketServer } = require('ws');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const holdMs = config.hold_ms || 500;
const FRAME_MS = 70 / 2.4; // 7 bytes of 10 bits at 2400 bps

// Standard frames: command 1 and 2 bits of each move word, with the pan and tilt speed.
const MOVES = {
  up: [0, 0x08], down: [0, 0x10], left: [0, 0x04], right: [0, 0x02],
  'up-left': [0, 0x0c], 'up-right': [0, 0x0a], 'down-left': [0, 0x14], 'down-right': [0, 0x12],
  'zoom-tele': [0, 0x20], 'zoom-wide': [0, 0x40], 'focus-far': [0, 0x80], 'focus-near': [0x01, 0],
  'iris-open': [0x02, 0], 'iris-close': [0x04, 0],
};

function frame(address, c1, c2, d1, d2) {
  const bytes = [0xff, address, c1, c2, d1, d2, 0];
  bytes[6] = (address + c1 + c2 + d1 + d2) & 0xff;
  return Buffer.from(bytes);
}
const hex = (b) => [...b].map((x) => x.toString(16).toUpperCase().padStart(2, '0')).join(' ');
const wireSpeed = (host) => Math.max(1, Math.min(63, Math.round((host * 63) / 100)));

const cameras = new Map(); // id -> camera
const lines = config.lines.map((lineConfig) => {
  const line = {
    device: lineConfig.device,
    fd: fs.openSync(lineConfig.device, fs.constants.O_WRONLY | fs.constants.O_NOCTTY),
    stops: [], // cameras with a stop waiting, oldest first
    turn: [], // cameras with a move waiting, in turn
    busyUntil: 0,
    timer: null,
  };
  for (const c of lineConfig.cameras) {
    cameras.set(c.id, { id: c.id, address: c.address, line, move: null, stop: false, held: null, deadman: null, speed: 0x31 });
  }
  return line;
});

const clients = new Set();
function broadcast(camera, bytes) {
  const text = JSON.stringify({ type: 'frame', camera: camera.id, line: camera.line.device, frame: hex(bytes), at: Date.now() });
  for (const ws of clients) ws.send(text);
}

function pump(line) {
  if (line.timer) return;
  const wait = line.busyUntil - performance.now();
  if (wait > 0) {
    line.timer = setTimeout(() => {
      line.timer = null;
      pump(line);
    }, wait);
    return;
  }
  let camera = null;
  let bytes = null;
  if (line.stops.length) {
    camera = line.stops.shift();
    camera.stop = false;
    bytes = frame(camera.address, 0, 0, 0, 0);
  } else {
    while (line.turn.length && !bytes) {
      camera = line.turn.shift();
      if (camera.move) {
        bytes = camera.move;
        camera.move = null;
      }
    }
  }
  if (!bytes) return;
  line.busyUntil = performance.now() + FRAME_MS;
  fs.write(line.fd, bytes, () => {});
  broadcast(camera, bytes);
  if (line.stops.length || line.turn.length) pump(line);
}

function queueMove(camera, bytes) {
  if (!camera.move) camera.line.turn.push(camera);
  camera.move = bytes;
  pump(camera.line);
}

function queueStop(camera) {
  camera.move = null; // the waiting move is replaced
  if (!camera.stop) {
    camera.stop = true;
    camera.line.stops.push(camera);
  }
  pump(camera.line);
}

function release(camera) {
  clearTimeout(camera.deadman);
  camera.deadman = null;
  camera.held = null;
  queueStop(camera);
}

const server = http.createServer((req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ server, path: '/api/v1/ws' });
wss.on('connection', (ws) => {
  clients.add(ws);
  ws.send(JSON.stringify({ type: 'hello', hold_ms: holdMs, cameras: [...cameras.keys()].map((id) => ({ id })) }));
  ws.on('message', (data) => {
    let m;
    try {
      m = JSON.parse(data);
    } catch {
      return;
    }
    const camera = cameras.get(m.camera);
    if (!camera) return;
    if (typeof m.hold === 'string' && MOVES[m.hold]) {
      const speed = Array.isArray(m.speed) ? m.speed.map(wireSpeed) : [camera.speed, camera.speed];
      const [c1, c2] = MOVES[m.hold];
      const key = `${m.hold}:${speed}`;
      if (camera.held !== key) queueMove(camera, frame(camera.address, c1, c2, speed[0], speed[1]));
      camera.held = key;
      clearTimeout(camera.deadman);
      camera.deadman = setTimeout(() => release(camera), holdMs);
    } else if (m.release === true) {
      release(camera);
    }
  });
  ws.on('close', () => clients.delete(ws));
  ws.on('error', () => clients.delete(ws));
});

const [host, port] = (config.listen || '127.0.0.1:0').split(':');
server.listen(Number(port), host, () => {
  process.stdout.write(`listening on http://${host}:${server.address().port}/\n`);
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    for (const camera of cameras.values()) if (camera.held) release(camera);
    setTimeout(() => process.exit(0), 200);
  });
}
