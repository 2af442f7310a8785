// The page's link to the gateway: whether a login is needed, logging in and out, and the one
// WebSocket, with its way back after a drop. Messages from the gateway go to the handler named
// after their type; the rest of the page sends through send().

import { showError } from './messages.js';

const RECONNECT_FIRST_MS = 500;
const RECONNECT_LONGEST_MS = 15000;

const $ = (id) => document.getElementById(id);

const link = {
  handlers: {},
  socket: null,
  retryMs: RECONNECT_FIRST_MS,
  retryTimer: null,
  authRequired: false,
  loggedOut: false,
};

// `handlers`: hello, cameras, state, presets, frame, result, error (each given the message),
// and letGo(tell), called whenever every held move must end (`tell` false: the gateway has
// stopped them already).
export function startConnection(handlers) {
  link.handlers = handlers;
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  $('logout').hidden = true;
  start();
}

export function send(message) {
  const ws = link.socket;
  if (!ws || ws.readyState !== WebSocket.OPEN) return false;
  ws.send(JSON.stringify(message));
  return true;
}

export function loggedIn() {
  return !$('app').hidden;
}

function setStatus(text, ok) {
  const el = $('connection');
  el.textContent = text;
  el.classList.toggle('ok', !!ok);
}

// Asks whether a login is needed, then connects; the way back in after a drop too, since a
// session may have ended while the socket was down.
async function start() {
  clearTimeout(link.retryTimer);
  link.retryTimer = null;
  let session;
  try {
    const response = await fetch('/api/v1/session', { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) throw new Error(`the gateway answered ${response.status}`);
    session = await response.json();
  } catch (e) {
    scheduleReconnect(`Cannot reach the gateway (${e.message})`);
    return;
  }
  if (session.auth_required && !session.user) {
    showLogin();
    return;
  }
  link.authRequired = !!session.auth_required;
  $('logout').hidden = !link.authRequired;
  connect();
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  let ws;
  try {
    ws = new WebSocket(`${scheme}${location.host}/api/v1/ws`);
  } catch (e) {
    scheduleReconnect(`Cannot open the connection (${e.message})`);
    return;
  }
  link.socket = ws;
  setStatus('Connecting…');
  ws.addEventListener('message', (event) => onMessage(event.data));
  ws.addEventListener('close', () => {
    if (link.socket !== ws) return;
    link.socket = null;
    // The gateway stops every camera of a connection that closes; here the holds end too,
    // so that nothing goes on moving by itself once the socket is back.
    link.handlers.letGo(false);
    if (link.loggedOut) return;
    scheduleReconnect('Connection to the gateway lost');
  });
}

function scheduleReconnect(why) {
  if (link.retryTimer) return;
  // Spread out, so that many pages do not all come back in the same instant after a restart.
  const delay = Math.round(link.retryMs * (0.75 + Math.random() * 0.5));
  link.retryMs = Math.min(link.retryMs * 2, RECONNECT_LONGEST_MS);
  setStatus(`${why}; trying again in ${Math.max(1, Math.round(delay / 1000))} s`);
  link.retryTimer = setTimeout(start, delay);
}

function onMessage(data) {
  let message;
  try {
    message = JSON.parse(data);
  } catch (e) {
    showError('The gateway sent a message that is not JSON');
    return;
  }
  if (!message || typeof message !== 'object') return;
  if (message.type === 'hello') onHello(message);
  const handler = Object.hasOwn(link.handlers, message.type) ? link.handlers[message.type] : null;
  if (typeof handler === 'function') handler(message);
}

function onHello(message) {
  link.retryMs = RECONNECT_FIRST_MS;
  const user = message.user == null ? null : String(message.user);
  showView(true);
  // Without users the gateway answers only on this machine, and there is no one to name.
  $('user').textContent = user ? `Signed in as ${user}` : '';
  $('user').hidden = !user || !link.authRequired;
  setStatus('Connected', true);
}

// The controls, or the login form.
function showView(app) {
  $('app').hidden = !app;
  $('login').hidden = app;
}

function showLogin() {
  setStatus('Login needed');
  showView(false);
  $('user').hidden = true;
  $('logout').hidden = true;
  $('login-token').focus();
}

async function login(event) {
  event.preventDefault();
  const input = $('login-token');
  const token = input.value;
  // The token stays in the page no longer than this request; the session lives in an
  // HttpOnly cookie that scripts cannot read.
  input.value = '';
  $('login-error').textContent = '';
  let response;
  try {
    response = await fetch('/api/v1/login', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token }),
    });
  } catch (e) {
    $('login-error').textContent = `Cannot reach the gateway (${e.message})`;
    return;
  }
  if (!response.ok) {
    $('login-error').textContent = response.status === 401 ? 'That token is not valid.' : await errorText(response);
    input.focus();
    return;
  }
  link.loggedOut = false;
  $('logout').hidden = false;
  $('login').hidden = true;
  start();
}

async function logout() {
  link.loggedOut = true;
  link.handlers.letGo(true);
  try {
    await fetch('/api/v1/logout', { method: 'POST', credentials: 'same-origin' });
  } catch (e) {
    showError(`Logging out failed (${e.message})`);
  }
  if (link.socket) link.socket.close();
  link.socket = null;
  showLogin();
}

export async function errorText(response) {
  try {
    const body = await response.json();
    if (body && body.error) return String(body.error);
  } catch (e) {
    // not JSON: the status says enough
  }
  return `The gateway answered ${response.status}`;
}
