// The frames view: each frame the gateway wrote to a line, newest first, as the gateway
// decoded it, and no longer than its bound however much goes by. It and the cameras' device
// paths are for whoever installs the lines, not for the operator: they show behind the
// "Details" toggle, closed until someone opens it.

import { cameraName } from './cameras.js';
import { clock } from './messages.js';

const LENGTH = 200;

const $ = (id) => document.getElementById(id);

function showDetails(open) {
  $('details-toggle').setAttribute('aria-expanded', String(open));
  $('details-panel').hidden = !open;
}

$('details-toggle').addEventListener('click', () => {
  showDetails($('details-toggle').getAttribute('aria-expanded') !== 'true');
});
showDetails(false);

export function showFrame(message) {
  const item = document.createElement('li');
  const when = document.createElement('time');
  const at = Number(message.at);
  when.textContent = clock(Number.isFinite(at) ? at : Date.now());
  const who = document.createElement('span');
  who.className = 'log-camera';
  who.textContent = cameraName(message.camera);
  // As the gateway decoded it: the page reads no frame's bytes itself.
  const decoded = message.decoded && typeof message.decoded === 'object' ? message.decoded : {};
  const bytes = document.createElement('code');
  bytes.textContent = String(decoded.hex || '');
  const text = document.createElement('span');
  text.className = 'log-text';
  text.textContent = String(decoded.text || '');
  item.append(when, who, bytes, text);
  const log = $('frame-log');
  log.prepend(item);
  while (log.children.length > LENGTH) log.lastElementChild.remove();
}
