// The selected camera's presets: the quick buttons, with the names the gateway keeps, going to
// a preset, and for an admin storing, naming and removing one. Storing over a named preset or
// removing one asks first, since the camera's old position is lost with it.

import { errorText } from './connection.js';
import { command } from './controls.js';
import { selectedCamera, cameraPrefix } from './cameras.js';
import { fieldNumber, showError } from './messages.js';

const QUICK = [1, 2, 3, 4, 5, 6, 7, 8];

const $ = (id) => document.getElementById(id);

const known = new Map(); // camera id -> [{number, name, reserved}] as the gateway last listed them

export function startPresets() {
  $('preset-goto').addEventListener('click', () => {
    const n = presetNumber();
    if (n !== null) command(`goto ${n}`);
  });
  $('preset-set').addEventListener('click', storeHere);
  $('preset-rename').addEventListener('click', rename);
  $('preset-remove').addEventListener('click', remove);
  $('preset-number').addEventListener('input', showName);
  render();
}

// The list in a "presets" event, or fetched for the camera that was just selected.
export function setPresets(camera, list) {
  if (!Array.isArray(list)) return;
  known.set(camera, list.filter((p) => p && Number.isInteger(p.number)));
  if (camera === selectedCamera()) render();
}

export async function loadPresets(camera) {
  if (camera == null) return;
  try {
    const response = await fetch(`/api/v1/cameras/${camera}/presets`, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) throw new Error(await errorText(response));
    setPresets(camera, await response.json());
  } catch (e) {
    showError(`${cameraPrefix(camera)}cannot list its presets (${e.message})`);
  }
  render();
}

function entry(n) {
  return (known.get(selectedCamera()) || []).find((p) => p.number === n) || null;
}

// "gate (1)" for a named preset, "1" for another; the button's accessible name holds it as it
// shows, for those who speak to the page.
function label(n) {
  const p = entry(n);
  return p && p.name ? `${String(p.name)} (${n})` : String(n);
}

function render() {
  const camera = selectedCamera();
  const list = known.get(camera) || [];
  const numbers = new Set(QUICK);
  for (const p of list) if (p.name && !p.reserved) numbers.add(p.number);
  const buttons = [...numbers].sort((a, b) => a - b).map((n) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label(n);
    const p = entry(n);
    button.setAttribute('aria-label', p && p.name ? `Go to ${label(n)}` : `Go to preset ${n}`);
    button.addEventListener('click', () => command(`goto ${n}`));
    return button;
  });
  $('preset-quick').replaceChildren(...buttons);
  showName();
}

// The name field shows the name of the preset in the number field, to be changed.
function showName() {
  const n = Number($('preset-number').value);
  const p = Number.isInteger(n) ? entry(n) : null;
  $('preset-name').value = p && p.name ? String(p.name) : '';
}

function presetNumber() {
  const n = fieldNumber($('preset-number'), 0, 255);
  if (n === null) showError('A preset is a whole number from 0 to 255');
  return n;
}

// A preset the camera keeps for its own functions is never stored over or named.
function changeable(n) {
  const p = entry(n);
  if (p && p.reserved) {
    showError(`Preset ${n} is kept for the camera's own functions`);
    return false;
  }
  return true;
}

async function presetCall(method, n, body) {
  const camera = selectedCamera();
  if (camera == null) {
    showError('Select a camera first');
    return;
  }
  let response;
  try {
    response = await fetch(`/api/v1/cameras/${camera}/presets/${n}`, {
      method,
      credentials: 'same-origin',
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
  } catch (e) {
    showError(`Cannot reach the gateway (${e.message})`);
    return;
  }
  if (!response.ok) showError(cameraPrefix(camera) + (await errorText(response)));
}

function storeHere() {
  const n = presetNumber();
  if (n === null || !changeable(n)) return;
  const p = entry(n);
  if (p && p.name && !window.confirm(`Preset ${n} is "${String(p.name)}". Store where the camera is now as "${String(p.name)}"?`)) return;
  presetCall('POST', n, null);
}

function rename() {
  const n = presetNumber();
  if (n === null || !changeable(n)) return;
  presetCall('PUT', n, { name: $('preset-name').value.trim() });
}

function remove() {
  const n = presetNumber();
  if (n === null || !changeable(n)) return;
  const p = entry(n);
  const what = p && p.name ? `preset ${n} "${String(p.name)}"` : `preset ${n}`;
  if (!window.confirm(`Remove ${what}?`)) return;
  presetCall('DELETE', n, null);
}
