// The frames view: each frame the gateway wrote to a line, newest first, as the gateway
// decoded it, and no longer than its bound however much goes by.

import { cameraName } from './cameras.js';
import { clock } from './messages.js';

const LENGTH = 200;

export function showFrame(message) {
  const item = document.createElement('li');
  const when = document.createElement('time');
  const at = Number(message.at);
  when.textContent = clock(Number.isFinite(at) ? at : Date.now());
  const who = document.createElement('span');
  who.className = 'log-camera';
  who.textContent = cameraName(message.camera);
  const bytes = document.createElement('code');
  bytes.textContent = String(message.frame || '');
  const text = document.createElement('span');
  text.className = 'log-text';
  text.textContent = String(message.text || '');
  item.append(when, who, bytes, text);
  const log = document.getElementById('frame-log');
  log.prepend(item);
  while (log.children.length > LENGTH) log.lastElementChild.remove();
}
