// The ptzgate control page. Everything the server says is put into the page as text
// (textContent, never markup), since camera names, holders and errors come from outside.
'use strict';

(() => {
  const LOG_LENGTH = 200;
  const ERRORS_SHOWN = 5;
  // Within this fraction of the pad's radius the finger means "still", so that a touch that
  // lands near the centre does not start a move.
  const PAD_DEAD_ZONE = 0.2;
  const GAMEPAD_DEAD_ZONE = 0.3;
  // Speeds go out in a few steps: a finger never rests on one pixel, and a camera takes a new
  // speed only through a stop and the move again (two frames on a slow line and a jolt).
  const SPEED_STEP = 25;
  const RECONNECT_FIRST_MS = 500;
  const RECONNECT_LONGEST_MS = 15000;
  const PRESET_QUICK = [1, 2, 3, 4, 5, 6, 7, 8];
  const TOUR_LONGEST = 255;

  const $ = (id) => document.getElementById(id);

  const state = {
    cameras: new Map(), // id -> camera as the server last described it
    order: [], // ids in the server's order
    selected: null,
    holdMs: 500,
    user: null,
    socket: null,
    retryMs: RECONNECT_FIRST_MS,
    retryTimer: null,
    authRequired: false,
    loggedOut: false,
    blurred: false,
  };

  // ---- Messages to the user ------------------------------------------------------------

  function showError(text) {
    const list = $('error-list');
    const first = list.firstElementChild;
    // The same complaint again (a gamepad pushed with no camera selected, say) is one entry.
    if (first && first.dataset.text === text) {
      first.querySelector('time').textContent = clock(Date.now());
    } else {
      const item = document.createElement('li');
      item.dataset.text = text;
      const when = document.createElement('time');
      when.textContent = clock(Date.now());
      const what = document.createElement('span');
      what.textContent = text;
      item.append(when, ' ', what);
      list.prepend(item);
      while (list.children.length > ERRORS_SHOWN) list.lastElementChild.remove();
    }
    $('errors').hidden = false;
  }

  function clearErrors() {
    $('error-list').replaceChildren();
    $('errors').hidden = true;
  }

  function setConnection(text, ok) {
    const el = $('connection');
    el.textContent = text;
    el.classList.toggle('ok', !!ok);
  }

  function clock(ms) {
    const d = new Date(ms);
    const pad = (n, w) => String(n).padStart(w, '0');
    return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
  }

  // ---- The socket ----------------------------------------------------------------------

  function send(message) {
    const ws = state.socket;
    if (!ws || ws.readyState !== WebSocket.OPEN) return false;
    ws.send(JSON.stringify(message));
    return true;
  }

  // Asks whether a login is needed, then connects; the way back in after a drop too, since a
  // session may have ended while the socket was down.
  async function start() {
    clearTimeout(state.retryTimer);
    state.retryTimer = null;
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
    state.authRequired = !!session.auth_required;
    $('logout').hidden = !state.authRequired;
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
    state.socket = ws;
    setConnection('Connecting…');
    ws.addEventListener('message', (event) => onMessage(event.data));
    ws.addEventListener('close', () => {
      if (state.socket !== ws) return;
      state.socket = null;
      // The gateway stops every camera of a connection that closes; here the holds end too,
      // so that nothing goes on moving by itself once the socket is back.
      releaseEverything(false);
      if (state.loggedOut) return;
      scheduleReconnect('Connection to the gateway lost');
    });
  }

  function scheduleReconnect(why) {
    if (state.retryTimer) return;
    // Spread out, so that many pages do not all come back in the same instant after a restart.
    const delay = Math.round(state.retryMs * (0.75 + Math.random() * 0.5));
    state.retryMs = Math.min(state.retryMs * 2, RECONNECT_LONGEST_MS);
    setConnection(`${why}; trying again in ${Math.max(1, Math.round(delay / 1000))} s`);
    state.retryTimer = setTimeout(start, delay);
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
    switch (message.type) {
      case 'hello':
        onHello(message);
        break;
      case 'state':
        if (message.camera && typeof message.camera === 'object') updateCamera(message.camera);
        break;
      case 'frame':
        logFrame(message);
        break;
      case 'result':
        onResult(message);
        break;
      case 'error':
        showError(cameraPrefix(message.camera) + String(message.message || 'error'));
        break;
      default:
        break;
    }
  }

  function onHello(message) {
    state.retryMs = RECONNECT_FIRST_MS;
    const holdMs = Number(message.hold_ms);
    if (Number.isFinite(holdMs) && holdMs > 0) state.holdMs = holdMs;
    state.user = message.user == null ? null : String(message.user);
    state.cameras.clear();
    state.order = [];
    for (const camera of Array.isArray(message.cameras) ? message.cameras : []) {
      if (!camera || typeof camera !== 'object') continue;
      state.cameras.set(camera.id, camera);
      state.order.push(camera.id);
    }
    if (!state.cameras.has(state.selected)) state.selected = state.order.length ? state.order[0] : null;
    $('login').hidden = true;
    $('app').hidden = false;
    // Without users the gateway answers only on this machine, and there is no one to name.
    $('user').textContent = state.user ? `Signed in as ${state.user}` : '';
    $('user').hidden = !state.user || !state.authRequired;
    setConnection('Connected', true);
    renderCameras();
    renderSelected();
  }

  function onResult(message) {
    const result = Number(message.result);
    if (result === 0) return;
    const why = { 1: 'not supported', 2: 'the tour could not start', 3: 'the tour could not start' }[result] || `result ${result}`;
    showError(`${cameraPrefix(message.camera)}"${String(message.command)}" was not carried out: ${why}`);
  }

  function cameraPrefix(id) {
    if (id == null) return '';
    const camera = state.cameras.get(id);
    return camera ? `${String(camera.name)}: ` : `camera ${String(id)}: `;
  }

  // ---- Login ---------------------------------------------------------------------------

  function showLogin() {
    setConnection('Login needed');
    $('app').hidden = true;
    $('login').hidden = false;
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
    state.loggedOut = false;
    $('logout').hidden = false;
    $('login').hidden = true;
    start();
  }

  async function logout() {
    state.loggedOut = true;
    releaseEverything(true);
    try {
      await fetch('/api/v1/logout', { method: 'POST', credentials: 'same-origin' });
    } catch (e) {
      showError(`Logging out failed (${e.message})`);
    }
    if (state.socket) state.socket.close();
    state.socket = null;
    showLogin();
  }

  async function errorText(response) {
    try {
      const body = await response.json();
      if (body && body.error) return String(body.error);
    } catch (e) {
      // not JSON: the status says enough
    }
    return `The gateway answered ${response.status}`;
  }

  // ---- Cameras -------------------------------------------------------------------------

  function updateCamera(camera) {
    if (!state.cameras.has(camera.id)) state.order.push(camera.id);
    state.cameras.set(camera.id, camera);
    renderCameras();
    if (camera.id === state.selected) renderSelected();
  }

  function describeCamera(camera) {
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

  function renderCameras() {
    const list = $('camera-list');
    const items = state.order.map((id) => {
      const camera = state.cameras.get(id);
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'camera';
      button.dataset.camera = String(id);
      button.setAttribute('aria-pressed', String(id === state.selected));
      button.classList.toggle('moving', camera.state === 'moving' || camera.state === 'touring');
      button.classList.toggle('down', camera.line_ok === false);
      const name = document.createElement('span');
      name.className = 'camera-name';
      name.textContent = String(camera.name);
      const where = document.createElement('span');
      where.className = 'camera-where';
      where.textContent = `#${String(id)} · ${String(camera.line)} · address ${String(camera.address)}`;
      // Where video software adds the camera as an ONVIF device of its own.
      if (typeof camera.onvif === 'string') where.textContent += ` · ONVIF ${camera.onvif}`;
      const what = document.createElement('span');
      what.className = 'camera-state';
      what.textContent = describeCamera(camera);
      button.append(name, where, what);
      button.addEventListener('click', () => select(id));
      item.append(button);
      return item;
    });
    list.replaceChildren(...items);
    $('no-cameras').hidden = state.order.length > 0;
  }

  function renderSelected() {
    const camera = state.cameras.get(state.selected);
    $('selected-name').textContent = camera ? String(camera.name) : 'no camera selected';
    $('selected-state').textContent = camera ? describeCamera(camera) : '';
  }

  function select(id) {
    if (id === state.selected) return;
    releaseEverything(true);
    state.selected = id;
    renderCameras();
    renderSelected();
  }

  // ---- Holding a move ------------------------------------------------------------------
  // One move is held at a time, by one source (the pad, the keys, the gamepad, a lens
  // button). It goes out at once and again every hold_ms/3, so that the gateway's deadman
  // never runs out while it is held and stops the camera soon after the page goes quiet.

  const hold = {
    active: null, // {source, camera, move, speed}
    timer: null,

    start(source, move, speed) {
      if (state.selected == null) {
        showError('Select a camera first');
        return;
      }
      const a = this.active;
      if (a && a.source === source && a.camera === state.selected && a.move === move && sameSpeed(a.speed, speed)) return;
      if (a && a.camera !== state.selected) this.release();
      this.active = { source, camera: state.selected, move, speed };
      if (!this.sendHold()) showError('Not connected to the gateway');
      clearInterval(this.timer);
      this.timer = setInterval(() => this.sendHold(), Math.max(30, Math.floor(state.holdMs / 3)));
      showReadout();
    },

    sendHold() {
      const a = this.active;
      if (!a) return false;
      const message = { camera: a.camera, hold: a.move };
      if (a.speed) message.speed = a.speed;
      return send(message);
    },

    // Ends the hold of `source`, or any hold when none is named. `tell` false: the socket is
    // gone and the gateway has stopped the camera already.
    release(source, tell = true) {
      const a = this.active;
      if (!a || (source && a.source !== source)) return;
      clearInterval(this.timer);
      this.timer = null;
      this.active = null;
      if (tell) send({ camera: a.camera, release: true });
      showReadout();
    },
  };

  function sameSpeed(a, b) {
    if (!a || !b) return a === b;
    return a[0] === b[0] && a[1] === b[1];
  }

  function showReadout() {
    const a = hold.active;
    $('pad-readout').textContent = a ? (a.speed ? `${a.move} at ${a.speed[0]}` : a.move) : 'still';
  }

  // Every way the page can stop being in the user's hands lands here.
  function releaseEverything(tell) {
    gamepadNeedsCentre = true;
    keys.clear();
    endPad();
    endLens();
    hold.release(undefined, tell);
  }

  // The direction of a point (x to the right, y upwards, 1 = the edge) among eight, and a
  // speed from how far out it is; null inside the dead zone.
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

  // ---- The pad -------------------------------------------------------------------------

  const pad = $('pad');
  const knob = $('pad-knob');
  let padPointer = null;

  function padPoint(event) {
    const box = pad.getBoundingClientRect();
    const radius = box.width / 2;
    const x = (event.clientX - (box.left + radius)) / radius;
    const y = ((box.top + box.height / 2) - event.clientY) / radius;
    return { x, y };
  }

  function movePad(event) {
    const { x, y } = padPoint(event);
    const reach = Math.min(1, Math.hypot(x, y));
    const angle = Math.atan2(y, x);
    knob.style.transform = `translate(${(Math.cos(angle) * reach * 50).toFixed(1)}%, ${(-Math.sin(angle) * reach * 50).toFixed(1)}%)`;
    const v = vectorMove(x, y, PAD_DEAD_ZONE);
    if (v) hold.start('pad', v.move, v.speed);
    else hold.release('pad');
  }

  function endPad() {
    if (padPointer !== null && pad.hasPointerCapture(padPointer)) pad.releasePointerCapture(padPointer);
    padPointer = null;
    pad.classList.remove('active');
    knob.style.transform = '';
    hold.release('pad');
  }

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

  // ---- Arrow keys ----------------------------------------------------------------------

  const ARROWS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
  const keys = {
    down: new Set(),
    clear() {
      this.down.clear();
      hold.release('keys');
    },
    update() {
      const d = this.down;
      const vertical = d.has('up') === d.has('down') ? '' : d.has('up') ? 'up' : 'down';
      const horizontal = d.has('left') === d.has('right') ? '' : d.has('left') ? 'left' : 'right';
      const move = [vertical, horizontal].filter(Boolean).join('-');
      if (move) hold.start('keys', move, null);
      else hold.release('keys');
    },
  };

  // Arrow keys in a field change its value, not the camera.
  function typingIn(target) {
    return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
  }

  document.addEventListener('keydown', (event) => {
    // Escape stops the camera from anywhere on the page, whatever holds it.
    if (event.key === 'Escape' && !$('app').hidden) {
      stopNow();
      return;
    }
    const arrow = ARROWS[event.key];
    if (!arrow || typingIn(event.target) || $('app').hidden) return;
    event.preventDefault();
    // A held key repeats; the hold's own timer keeps the move alive, so repeats add nothing.
    if (event.repeat || keys.down.has(arrow)) return;
    keys.down.add(arrow);
    keys.update();
  });
  document.addEventListener('keyup', (event) => {
    const arrow = ARROWS[event.key];
    if (!arrow || !keys.down.delete(arrow)) return;
    event.preventDefault();
    keys.update();
  });

  // ---- Gamepad -------------------------------------------------------------------------
  // Polled once a frame: the Gamepad API has no events for the sticks. A stick past the dead
  // zone (or the d-pad of the standard layout) holds that direction; back to the centre
  // releases.

  let gamepadHolding = false;
  // After the page let go by itself (focus lost, page hidden, connection dropped), a stick still
  // pushed over must come back to the centre before it moves anything again, as a finger must
  // be lifted and put down again on the pad.
  let gamepadNeedsCentre = false;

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
    if (!stick) gamepadNeedsCentre = false;
    const usable = !gamepadNeedsCentre && !state.blurred && !$('app').hidden && state.selected != null;
    const v = usable ? stick : null;
    if (v) {
      hold.start('gamepad', v.move, v.speed);
      gamepadHolding = true;
    } else if (gamepadHolding) {
      hold.release('gamepad');
      gamepadHolding = false;
    }
    requestAnimationFrame(pollGamepads);
  }

  // ---- Lens buttons: hold to move, let go to stop ------------------------------------

  let lensButton = null;

  function startLens(button) {
    lensButton = button;
    button.classList.add('active');
    hold.start('lens', button.dataset.move, null);
  }

  function endLens() {
    if (!lensButton) return;
    lensButton.classList.remove('active');
    lensButton = null;
    hold.release('lens');
  }

  for (const button of document.querySelectorAll('button.hold')) {
    button.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      event.preventDefault();
      button.setPointerCapture(event.pointerId);
      startLens(button);
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      button.addEventListener(type, () => {
        if (lensButton === button) endLens();
      });
    }
    button.addEventListener('keydown', (event) => {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      if (!event.repeat && lensButton !== button) startLens(button);
    });
    button.addEventListener('keyup', (event) => {
      if ((event.key === ' ' || event.key === 'Enter') && lensButton === button) endLens();
    });
    button.addEventListener('blur', () => {
      if (lensButton === button) endLens();
    });
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  // ---- Commands: stop, presets, tours -------------------------------------------------

  function command(text) {
    if (state.selected == null) {
      showError('Select a camera first');
      return;
    }
    if (!send({ camera: state.selected, command: text })) showError('Not connected to the gateway');
  }

  // A held move ends with its release, which is the stop; anything else (a move started by
  // another page, say) gets a stop of its own.
  function stopNow() {
    if (hold.active) releaseEverything(true);
    else command('stop');
  }

  // A whole number in [low, high] from a field, or null with the field marked.
  function fieldNumber(input, low, high) {
    const text = input.value.trim();
    const value = /^\d{1,3}$/.test(text) ? Number(text) : NaN;
    const ok = value >= low && value <= high;
    input.setAttribute('aria-invalid', String(!ok));
    return ok ? value : null;
  }

  function presetNumber() {
    const n = fieldNumber($('preset-number'), 0, 255);
    if (n === null) showError('A preset is a whole number from 0 to 255');
    return n;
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

  // ---- The frame log -------------------------------------------------------------------

  function logFrame(message) {
    const item = document.createElement('li');
    const when = document.createElement('time');
    const at = Number(message.at);
    when.textContent = clock(Number.isFinite(at) ? at : Date.now());
    const who = document.createElement('span');
    who.className = 'log-camera';
    const camera = state.cameras.get(message.camera);
    who.textContent = camera ? String(camera.name) : `camera ${String(message.camera)}`;
    const bytes = document.createElement('code');
    bytes.textContent = String(message.frame || '');
    const text = document.createElement('span');
    text.className = 'log-text';
    text.textContent = String(message.text || '');
    item.append(when, who, bytes, text);
    const log = $('frame-log');
    log.prepend(item);
    while (log.children.length > LOG_LENGTH) log.lastElementChild.remove();
  }

  // ---- Wiring --------------------------------------------------------------------------

  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  $('errors-clear').addEventListener('click', clearErrors);
  $('stop').addEventListener('click', stopNow);
  $('preset-goto').addEventListener('click', () => {
    const n = presetNumber();
    if (n !== null) command(`goto ${n}`);
  });
  $('preset-set').addEventListener('click', () => {
    const n = presetNumber();
    if (n !== null) command(`set-preset ${n}`);
  });
  const quick = $('preset-quick');
  for (const n of PRESET_QUICK) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = String(n);
    button.setAttribute('aria-label', `Go to preset ${n}`);
    button.addEventListener('click', () => command(`goto ${n}`));
    quick.append(button);
  }
  $('tour-add').addEventListener('click', addTourStop);
  $('tour-start').addEventListener('click', () => {
    const words = tourWords();
    if (words) command(words);
  });
  $('tour-stop').addEventListener('click', () => command('tour-stop'));
  addTourStop();
  addTourStop();

  window.addEventListener('blur', () => {
    state.blurred = true;
    releaseEverything(true);
  });
  window.addEventListener('focus', () => {
    state.blurred = false;
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') releaseEverything(true);
  });
  // The gateway stops the camera when the socket closes; saying so first saves the wait for
  // the close to be noticed.
  window.addEventListener('pagehide', () => releaseEverything(true));
  window.addEventListener('beforeunload', () => releaseEverything(true));

  $('logout').hidden = true;
  requestAnimationFrame(pollGamepads);
  start();
})();
