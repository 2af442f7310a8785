// The cameras as the gateway last described them, which one this page steers, and how they
// show: the list (beside the controls on a wide screen), the picker (above the pad on a phone)
// and the selected camera's name and state.

const $ = (id) => document.getElementById(id);

const cameras = new Map(); // id -> camera as the gateway last described it
let order = []; // ids in the gateway's order
let selected = null;
let beforeSelect = () => {};
const shownListeners = [];

// `fn` runs before the selection moves to another camera: whatever the page holds on the old
// one must end first.
export function onBeforeSelect(fn) {
  beforeSelect = fn;
}

// `fn(camera)` runs whenever the selected camera is shown anew (its state, or another camera).
export function onSelectedShown(fn) {
  shownListeners.push(fn);
}

export function selectedCamera() {
  return selected;
}

// "north-gate: " for messages about a camera, or "camera 7: " for one the page does not know.
export function cameraPrefix(id) {
  if (id == null) return '';
  return `${cameraName(id)}: `;
}

// The camera as the gateway last described it, or undefined.
export function cameraState(id) {
  return cameras.get(id);
}

export function cameraName(id) {
  const camera = cameras.get(id);
  return camera ? String(camera.name) : `camera ${String(id)}`;
}

// The list anew, as the gateway begins it when the socket opens (its hello); `more` while
// further cameras are still to come (addCameras).
export function setCameras(list, more) {
  cameras.clear();
  order = [];
  addCameras(list, more);
}

// More of the list, as the gateway sends it after its hello, until `more` is false.
export function addCameras(list, more) {
  for (const camera of Array.isArray(list) ? list : []) {
    if (!camera || typeof camera !== 'object') continue;
    if (!cameras.has(camera.id)) order.push(camera.id);
    cameras.set(camera.id, camera);
  }
  // The camera selected before the socket came back stays so while it may still be described.
  if (!cameras.has(selected) && (!more || selected == null)) selected = order.length ? order[0] : null;
  render();
}

export function updateCamera(camera) {
  if (!camera || typeof camera !== 'object') return;
  if (!cameras.has(camera.id)) order.push(camera.id);
  cameras.set(camera.id, camera);
  render();
}

export function select(id) {
  if (id === selected || !cameras.has(id)) return;
  beforeSelect();
  selected = id;
  render();
}

function describe(camera) {
  const parts = [];
  if (camera.line_ok === false) parts.push('line down');
  if (camera.state === 'moving') parts.push(camera.motion ? String(camera.motion) : 'moving');
  else if (camera.state === 'touring') parts.push('touring');
  else parts.push('still');
  if (camera.speed && typeof camera.speed === 'object') {
    parts.push(`speed ${String(camera.speed.pan)}/${String(camera.speed.tilt)}`);
  }
  if (camera.holder) parts.push(`held by ${String(camera.holder)}`);
  return parts.join(' · ');
}

// What a camera is doing, in a word or two for the picker.
function brief(camera) {
  if (camera.line_ok === false) return 'line down';
  if (camera.state === 'moving' || camera.state === 'touring') return String(camera.state);
  return camera.holder ? 'held' : '';
}

function render() {
  renderList();
  renderPicker();
  renderWiring();
  const camera = cameras.get(selected);
  $('selected-name').textContent = camera ? String(camera.name) : 'no camera selected';
  $('selected-state').textContent = camera ? describe(camera) : '';
  for (const fn of shownListeners) fn(camera || null);
}

function renderList() {
  const items = order.map((id) => {
    const camera = cameras.get(id);
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'camera';
    button.dataset.camera = String(id);
    button.setAttribute('aria-pressed', String(id === selected));
    button.classList.toggle('moving', camera.state === 'moving' || camera.state === 'touring');
    button.classList.toggle('down', camera.line_ok === false);
    const name = document.createElement('span');
    name.className = 'camera-name';
    name.textContent = String(camera.name);
    const what = document.createElement('span');
    what.className = 'camera-state';
    what.textContent = describe(camera);
    button.append(name, what);
    button.addEventListener('click', () => select(id));
    item.append(button);
    return item;
  });
  $('camera-list').replaceChildren(...items);
  $('no-cameras').hidden = order.length > 0;
}

// Which device and address each camera is on, and its ONVIF device: the installer's table in
// the details.
function renderWiring() {
  const rows = order.map((id) => {
    const camera = cameras.get(id);
    const row = document.createElement('tr');
    row.dataset.camera = String(id);
    const cells = [
      `${String(camera.name)} (#${String(id)})`,
      String(camera.line),
      String(camera.address),
      camera.line_ok === false ? 'down' : 'up',
      // Where video software adds the camera as an ONVIF device of its own.
      typeof camera.onvif === 'string' ? camera.onvif : 'none',
    ];
    for (const text of cells) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    row.lastChild.className = 'camera-onvif';
    return row;
  });
  $('camera-wiring').replaceChildren(...rows);
}

// Options are kept and changed in place, so that a state change does not close the picker's
// list under the user's finger.
function renderPicker() {
  const picker = $('camera-picker');
  const ids = order.map(String);
  const current = [...picker.options].map((o) => o.value);
  if (current.join('\n') !== ids.join('\n')) {
    picker.replaceChildren(...ids.map((id) => new Option('', id)));
  }
  for (const option of picker.options) {
    const camera = cameras.get(Number(option.value));
    const word = brief(camera);
    option.textContent = word ? `${String(camera.name)} (${word})` : String(camera.name);
  }
  picker.value = selected == null ? '' : String(selected);
  picker.disabled = order.length === 0;
}

$('camera-picker').addEventListener('change', (event) => {
  const id = Number(event.target.value);
  select(id);
  // Refused or not, the picker shows the camera under control.
  event.target.value = selected == null ? '' : String(selected);
});
