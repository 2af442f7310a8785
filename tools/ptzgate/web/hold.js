// The one move the page holds at a time, from one source (the pad, the keys, the gamepad, a
// lens button). It goes out at once and again every hold_ms/3, so that the gateway's deadman
// never runs out while it is held and stops the camera soon after the page goes quiet.

import { send } from './connection.js';
import { selectedCamera } from './cameras.js';
import { showError } from './messages.js';
import { may } from './role.js';

let holdMs = 500;
let active = null; // {source, camera, move, speed}
let timer = null;
let changed = () => {};

// The gateway's deadman, from its hello.
export function setHoldMs(ms) {
  if (Number.isFinite(ms) && ms > 0) holdMs = ms;
}

// `fn(active)` runs whenever the held move changes or ends (active null).
export function onHoldChange(fn) {
  changed = fn;
}

export function holding() {
  return active !== null;
}

// The camera the page holds a move on, or null.
export function heldCamera() {
  return active ? active.camera : null;
}

// Holds `move` on the selected camera at `speed` ([pan, tilt] on the 0..100 scale, or null for
// the camera's own) until release(source).
export function hold(source, move, speed) {
  // A viewer's keys and gamepad move nothing, as it has no pad.
  if (!may('operator')) return;
  const camera = selectedCamera();
  if (camera == null) {
    showError('Select a camera first');
    return;
  }
  const a = active;
  if (a && a.source === source && a.camera === camera && a.move === move && sameSpeed(a.speed, speed)) return;
  if (a && a.camera !== camera) release();
  active = { source, camera, move, speed };
  if (!sendHold()) showError('Not connected to the gateway');
  clearInterval(timer);
  timer = setInterval(sendHold, Math.max(30, Math.floor(holdMs / 3)));
  changed(active);
}

// Ends the hold of `source`, or any hold when none is named. `tell` false: the socket is gone
// and the gateway has stopped the camera already.
export function release(source, tell = true) {
  const a = active;
  if (!a || (source && a.source !== source)) return;
  clearInterval(timer);
  timer = null;
  active = null;
  if (tell) send({ camera: a.camera, release: true });
  changed(null);
}

function sendHold() {
  const a = active;
  if (!a) return false;
  const message = { camera: a.camera, hold: a.move };
  if (a.speed) message.speed = a.speed;
  return send(message);
}

function sameSpeed(a, b) {
  if (!a || !b) return a === b;
  return a[0] === b[0] && a[1] === b[1];
}
