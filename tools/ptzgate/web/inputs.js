// The ways a user holds a move: the pad (finger or mouse), the arrow keys, a gamepad and the
// lens buttons. Each holds while it is pressed and lets go when it is not; letGo() ends them all
// at once, for every way the page can stop being in the user's hands.

import { hold, release, onHoldChange } from './hold.js';
import { selectedCamera } from './cameras.js';
import { loggedIn } from './connection.js';

// Within this fraction of the pad's radius the finger means "still", so that a touch that lands
// near the centre does not start a move.
const PAD_DEAD_ZONE = 0.2;
const GAMEPAD_DEAD_ZONE = 0.3;
// Speeds go out in a few steps: a finger never rests on one pixel, and a camera takes a new
// speed only through a stop and the move again (two frames on a slow line and a jolt).
const SPEED_STEP = 25;

const $ = (id) => document.getElementById(id);

let windowBlurred = false;

// `stop()` is what Escape does: stop the selected camera, whatever set it moving.
export function startInputs({ stop }) {
  startPad();
  startKeys(stop);
  startLens();
  onHoldChange(showReadout);
  window.addEventListener('blur', () => {
    windowBlurred = true;
  });
  window.addEventListener('focus', () => {
    windowBlurred = false;
  });
  requestAnimationFrame(pollGamepads);
}

// Every held input lets go. `tell` false: the socket is gone and the gateway has stopped the
// camera already.
export function letGo(tell) {
  release(undefined, tell);
  gamepad.needsCentre = true;
  keysDown.clear();
  endPad();
  endLens();
}

function showReadout(active) {
  $('pad-readout').textContent = active ? (active.speed ? `${active.move} at ${active.speed[0]}` : active.move) : 'still';
}

// The direction of a point (x to the right, y upwards, 1 = the edge) among eight, and a speed
// from how far out it is; null inside the dead zone.
function vectorMove(x, y, deadZone) {
  const distance = Math.hypot(x, y);
  if (distance < deadZone) return null;
  const sector = Math.round(Math.atan2(y, x) / (Math.PI / 4));
  const move = {
    0: 'right', 1: 'up-right', 2: 'up', 3: 'up-left', 4: 'left',
    '-4': 'left', '-3': 'down-left', '-2': 'down', '-1': 'down-right',
  }[sector];
  const reach = Math.min(1, (distance - deadZone) / (1 - deadZone));
  const speed = Math.min(100, Math.max(SPEED_STEP, Math.ceil((reach * 100) / SPEED_STEP) * SPEED_STEP));
  return { move, speed: [speed, speed] };
}

// ---- The pad ---------------------------------------------------------------------------

let padPointer = null;

// The finger's point on the pad (x to the right, y upwards, 1 = the rim) and the pad's radius.
function padPoint(event) {
  const box = $('pad').getBoundingClientRect();
  const radius = box.width / 2;
  const x = (event.clientX - (box.left + radius)) / radius;
  const y = (box.top + box.height / 2 - event.clientY) / radius;
  return { x, y, radius };
}

function movePad(event) {
  const { x, y, radius } = padPoint(event);
  // The knob sits under the finger, and at the rim when the finger goes past it.
  const scale = Math.min(1, 1 / Math.hypot(x, y)) * radius;
  $('pad-knob').style.transform = `translate(${(x * scale).toFixed(1)}px, ${(-y * scale).toFixed(1)}px)`;
  const v = vectorMove(x, y, PAD_DEAD_ZONE);
  if (v) hold('pad', v.move, v.speed);
  else release('pad');
}

function endPad() {
  const pad = $('pad');
  if (padPointer !== null && pad.hasPointerCapture(padPointer)) pad.releasePointerCapture(padPointer);
  padPointer = null;
  pad.classList.remove('active');
  $('pad-knob').style.transform = '';
  release('pad');
}

function startPad() {
  const pad = $('pad');
  pad.addEventListener('pointerdown', (event) => {
    if (padPointer !== null) return; // one finger steers; a second one is ignored
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    event.preventDefault();
    padPointer = event.pointerId;
    pad.setPointerCapture(event.pointerId);
    pad.classList.add('active');
    movePad(event);
  });
  pad.addEventListener('pointermove', (event) => {
    if (event.pointerId === padPointer) movePad(event);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    pad.addEventListener(type, (event) => {
      if (event.pointerId === padPointer) endPad();
    });
  }
  pad.addEventListener('contextmenu', (event) => event.preventDefault());
}

// ---- Arrow keys ------------------------------------------------------------------------

const ARROWS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
const keysDown = new Set();

function keysChanged() {
  const d = keysDown;
  const vertical = d.has('up') === d.has('down') ? '' : d.has('up') ? 'up' : 'down';
  const horizontal = d.has('left') === d.has('right') ? '' : d.has('left') ? 'left' : 'right';
  const move = [vertical, horizontal].filter(Boolean).join('-');
  if (move) hold('keys', move, null);
  else release('keys');
}

// Arrow keys in a field change its value, not the camera.
function typingIn(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

function startKeys(stop) {
  document.addEventListener('keydown', (event) => {
    // Escape stops the camera from anywhere on the page, whatever holds it.
    if (event.key === 'Escape' && loggedIn()) {
      stop();
      return;
    }
    const arrow = ARROWS[event.key];
    if (!arrow || typingIn(event.target) || !loggedIn()) return;
    event.preventDefault();
    // A held key repeats; the hold's own timer keeps the move alive, so repeats add nothing.
    if (event.repeat || keysDown.has(arrow)) return;
    keysDown.add(arrow);
    keysChanged();
  });
  document.addEventListener('keyup', (event) => {
    const arrow = ARROWS[event.key];
    if (!arrow || !keysDown.delete(arrow)) return;
    event.preventDefault();
    keysChanged();
  });
}

// ---- Gamepad ---------------------------------------------------------------------------
// Polled once a frame: the Gamepad API has no events for the sticks. A stick past the dead zone
// (or the d-pad of the standard layout) holds that direction; back to the centre releases.

const gamepad = {
  holding: false,
  // After the page let go by itself (focus lost, page hidden, connection dropped), a stick
  // still pushed over must come back to the centre before it moves anything again, as a finger
  // must be lifted and put down again on the pad.
  needsCentre: false,
};

function gamepadVector() {
  const pads = typeof navigator.getGamepads === 'function' ? navigator.getGamepads() : [];
  for (const gp of pads || []) {
    if (!gp || gp.connected === false) continue;
    const axes = gp.axes || [];
    const x = Number(axes[0]) || 0;
    const y = -(Number(axes[1]) || 0); // the stick reports down as positive
    const v = vectorMove(Math.max(-1, Math.min(1, x)), Math.max(-1, Math.min(1, y)), GAMEPAD_DEAD_ZONE);
    if (v) return v;
    const b = gp.buttons || [];
    const pressed = (i) => !!(b[i] && b[i].pressed);
    const dx = (pressed(15) ? 1 : 0) - (pressed(14) ? 1 : 0);
    const dy = (pressed(12) ? 1 : 0) - (pressed(13) ? 1 : 0);
    if (dx || dy) return { move: vectorMove(dx, dy, 0.5).move, speed: null };
  }
  return null;
}

function pollGamepads() {
  const stick = gamepadVector();
  if (!stick) gamepad.needsCentre = false;
  const usable = !gamepad.needsCentre && !windowBlurred && loggedIn() && selectedCamera() != null;
  const v = usable ? stick : null;
  if (v) {
    hold('gamepad', v.move, v.speed);
    gamepad.holding = true;
  } else if (gamepad.holding) {
    release('gamepad');
    gamepad.holding = false;
  }
  requestAnimationFrame(pollGamepads);
}

// ---- Lens buttons: hold to move, let go to stop ----------------------------------------

let lensButton = null;

function startLensHold(button) {
  lensButton = button;
  button.classList.add('active');
  hold('lens', button.dataset.move, null);
}

function endLens() {
  if (!lensButton) return;
  lensButton.classList.remove('active');
  lensButton = null;
  release('lens');
}

function startLens() {
  for (const button of document.querySelectorAll('button.hold')) {
    button.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      startLensHold(button);
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      button.addEventListener(type, () => {
        if (lensButton === button) endLens();
      });
    }
    button.addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      if (!event.repeat && lensButton !== button) startLensHold(button);
    });
    button.addEventListener('keyup', (event) => {
      if ((event.key === ' ' || event.key === 'Enter') && lensButton === button) endLens();
    });
    button.addEventListener('blur', () => {
      if (lensButton === button) endLens();
    });
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }
}
