// The ptzgate control page: the units wired together, and the page's own ways of leaving the
// user's hands. Each unit keeps its part of the page; this file only connects them.

import { startConnection } from './connection.js';
import { setCameras, addCameras, updateCamera, cameraPrefix, cameraState, onBeforeSelect, onSelectedShown } from './cameras.js';
import { setHoldMs, heldCamera } from './hold.js';
import { startInputs, letGo } from './inputs.js';
import { startControls, stopNow } from './controls.js';
import { startPresets, setPresets, loadPresets } from './presets.js';
import { showFrame } from './frames.js';
import { startPicture } from './picture.js';
import { showError } from './messages.js';
import { setRole } from './role.js';

const RESULT_WHY = { 1: 'not supported', 2: 'the tour could not start', 3: 'the tour could not start' };

onBeforeSelect(() => letGo(true));
// Each camera's presets are fetched when it is selected; events keep them current after that.
let presetsOf = null;
onSelectedShown((camera) => {
  const id = camera ? camera.id : null;
  if (id !== presetsOf) loadPresets(id);
  presetsOf = id;
});
startInputs({ stop: stopNow });
startControls();
startPresets();
startPicture();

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
    setRole(String(message.role));
    presetsOf = null;
    setCameras(message.cameras, message.more === true);
  },
  cameras(message) {
    addCameras(message.cameras, message.more === true);
  },
  state(message) {
    updateCamera(message.camera);
  },
  presets(message) {
    setPresets(message.camera, message.presets);
  },
  frame: showFrame,
  result(message) {
    const result = Number(message.result);
    if (result === 0) return;
    const why = RESULT_WHY[result] || `result ${result}`;
    showError(`${cameraPrefix(message.camera)}"${String(message.command)}" was not carried out: ${why}`);
  },
  error(message) {
    let text = cameraPrefix(message.camera) + String(message.message || 'error');
    // A refused move (the camera taken over, held by another, its line down) is not moving for
    // this page: the hold ends here too, with no release to send, since the gateway holds none
    // for it; the user presses again when the camera can move.
    if (message.camera != null && message.camera === heldCamera()) {
      letGo(false);
      const camera = cameraState(message.camera);
      if (camera && camera.holder) text += ` (now held by ${String(camera.holder)})`;
    }
    showError(text);
  },
  letGo,
});
