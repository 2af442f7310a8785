// Reading what the simulated cameras saw: ptzsim --json prints one JSON object per line, and a
// "frame" line for each frame it received, with the camera's address, the decoded action and
// the direction fields of a move.
'use strict';

const fs = require('fs');

const MOTION_FIELDS = ['pan_dir', 'tilt_dir', 'zoom_dir', 'focus_dir', 'iris_dir'];

// A frame after which the camera goes on moving by itself.
function isMoving(frame) {
  return MOTION_FIELDS.some((field) => frame[field]);
}

function framesOf(file) {
  const frames = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (!line) continue;
    let event;
    try {
      event = JSON.parse(line);
    } catch (e) {
      continue; // the line being written as this reads it
    }
    if (event.event === 'frame') frames.push(event);
  }
  return frames;
}

// The addresses whose last frame left them moving.
function leftMoving(frames) {
  const last = new Map();
  for (const frame of frames) last.set(frame.address, frame);
  return [...last].filter(([, frame]) => isMoving(frame)).map(([address]) => address);
}

module.exports = { framesOf, isMoving, leftMoving };
