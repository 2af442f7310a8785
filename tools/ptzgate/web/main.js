// The ptzgate control page: the units wired together, and the page's own ways of leaving the
// user's hands. Each unit keeps its part of the page; this file only connects them.

import { startConnection } from './connection.js';
import { setCameras, updateCamera, cameraPrefix, onBeforeSelect } from './cameras.js';
import { setHoldMs } from './hold.js';
import { startInputs, letGo } from './inputs.js';
import { startControls, stopNow } from './controls.js';
import { showFrame } from './frames.js';
import { showError } from './messages.js';

const RESULT_WHY = { 1: 'not supported', 2: 'the tour could not start', 3: 'the tour could not start' };

onBeforeSelect(() => letGo(true));
startInputs({ stop: stopNow });
startControls();

window.addEventListener('blur', () => letGo(true));
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') letGo(true);
});
// The gateway stops the camera when the socket closes; saying so first saves the wait for the
// close to be noticed.
window.addEventListener('pagehide', () => letGo(true));
window.addEventListener('beforeunload', () => letGo(true));

startConnection({
  hello(message) {
    setHoldMs(Number(message.hold_ms));
    setCameras(message.cameras);
  },
  state(message) {
    updateCamera(message.camera);
  },
  frame: showFrame,
  result(message) {
    const result = Number(message.result);
    if (result === 0) return;
    const why = RESULT_WHY[result] || `result ${result}`;
    showError(`${cameraPrefix(message.camera)}"${String(message.command)}" was not carried out: ${why}`);
  },
  error(message) {
    showError(cameraPrefix(message.camera) + String(message.message || 'error'));
  },
  letGo,
});
