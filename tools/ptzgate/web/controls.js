// The selected camera's commands beside the held moves: Stop, taking a camera over, and tours.

import { send } from './connection.js';
import { selectedCamera, onSelectedShown } from './cameras.js';
import { holding } from './hold.js';
import { letGo } from './inputs.js';
import { fieldNumber, showError } from './messages.js';
import { may } from './role.js';

const TOUR_LONGEST = 255;

const $ = (id) => document.getElementById(id);

export function startControls() {
  $('stop').addEventListener('click', stopNow);
  $('take').addEventListener('click', () => {
    const camera = selectedCamera();
    if (camera != null && !send({ camera, take: true })) showError('Not connected to the gateway');
  });
  // An admin may take over a camera that someone else holds.
  onSelectedShown((camera) => {
    $('take').hidden = !(camera && camera.holder && !holding() && may('admin'));
  });
  $('tour-add').addEventListener('click', addTourStop);
  $('tour-start').addEventListener('click', () => {
    const words = tourWords();
    if (words) command(words);
  });
  $('tour-stop').addEventListener('click', () => command('tour-stop'));
  addTourStop();
  addTourStop();
}

// A held move ends with its release, which is the stop; anything else (a move started by
// another page, say) gets a stop of its own.
export function stopNow() {
  if (holding()) letGo(true);
  else command('stop');
}

export function command(text) {
  const camera = selectedCamera();
  if (camera == null) {
    showError('Select a camera first');
    return;
  }
  if (!send({ camera, command: text })) showError('Not connected to the gateway');
}

function tourWords() {
  const rows = [...$('tour-stops').rows];
  if (rows.length === 0) {
    showError('A tour needs at least one stop');
    return null;
  }
  const limits = { preset: 255, pan: 100, tilt: 100, dwell: 255 };
  const stops = [];
  for (const [i, row] of rows.entries()) {
    const fields = ['preset', 'pan', 'tilt', 'dwell'].map((name) => {
      const input = row.querySelector(`[data-field="${name}"]`);
      return fieldNumber(input, 0, limits[name]);
    });
    if (fields.includes(null)) {
      showError(`Tour stop ${i + 1}: preset and dwell are 0 to 255, the speeds 0 to 100`);
      return null;
    }
    stops.push(fields.join(':'));
  }
  return `tour ${stops.join(' ')}`;
}

function addTourStop() {
  const body = $('tour-stops');
  if (body.rows.length >= TOUR_LONGEST) {
    showError(`A tour has at most ${TOUR_LONGEST} stops`);
    return;
  }
  const row = $('tour-row').content.firstElementChild.cloneNode(true);
  row.querySelector('[data-field="preset"]').value = String(body.rows.length + 1);
  row.querySelector('.remove').addEventListener('click', () => row.remove());
  body.append(row);
}
