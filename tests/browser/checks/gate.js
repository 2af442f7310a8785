// What the browser checks share: the gateway the runner started, logging in to it, and what the
// simulated cameras received.
'use strict';

const { test: base, expect } = require('@playwright/test');
const { framesOf, isMoving } = require('../../support/sim_log');

const LOGS = JSON.parse(process.env.PTZSIM_LOGS || '{}');
const LINES = JSON.parse(process.env.PTZGATE_LINES || '{}');

// The cameras of the runner's configuration: line, address and name.
const CAMERAS = {
  north: { id: 1, line: 'a', address: 1, name: 'north-gate' },
  hostile: { id: 3, line: 'a', address: 3, name: '<img src=x onerror="window.__injected=1">yard & <b>dock</b>' },
  south: { id: 2, line: 'b', address: 2, name: 'south-yard' },
  mast: { id: 4, line: 'c', address: 4, name: 'far-mast' },
  spare5: { id: 5, line: 'b', address: 5, name: 'spare-5' },
  spare6: { id: 6, line: 'b', address: 6, name: 'spare-6' },
  spare7: { id: 7, line: 'b', address: 7, name: 'spare-7' },
  spare8: { id: 8, line: 'b', address: 8, name: 'spare-8' },
};

// The frames the simulators see from the moment this is made on.
class Wire {
  constructor() {
    this.start = {};
    for (const [device, log] of Object.entries(LOGS)) this.start[device] = framesOf(log).length;
  }

  frames(camera) {
    const device = LINES[camera.line];
    return framesOf(LOGS[device]).slice(this.start[device]).filter((f) => f.address === camera.address);
  }

  actions(camera) {
    return this.frames(camera).map((f) => f.action);
  }

  // Waits until the camera's latest frame leaves it still, and gives its frames.
  async settled(camera, bound = 10000) {
    await expect.poll(() => {
      const frames = this.frames(camera);
      return frames.length > 0 && !isMoving(frames[frames.length - 1]);
    }, { timeout: bound, message: `${camera.name} stops` }).toBe(true);
    return this.frames(camera);
  }
}

const TOKENS = JSON.parse(process.env.PTZGATE_TOKENS || '{}');

// Logs in with the token of `role`: the runner's users are an admin (the hostile name most
// checks use), "op" the operator and "guest" the viewer.
async function login(page, role = 'admin') {
  await page.goto('/');
  await page.getByLabel('Access token').fill(TOKENS[role]);
  await page.getByRole('button', { name: 'Log in' }).click();
  await expect(page.locator('#connection')).toHaveText('Connected');
}

// A REST call as `role` (the runner's users), as another program would make it.
function api(request, role = 'admin') {
  const headers = { Authorization: `Bearer ${TOKENS[role]}` };
  return {
    get: (path) => request.get(path, { headers }),
    post: (path, data) => request.post(path, { headers, data }),
    put: (path, data) => request.put(path, { headers, data }),
    delete: (path) => request.delete(path, { headers }),
  };
}

// Through the picker on a phone, the list on a desktop: whichever the page shows.
async function selectCamera(page, camera) {
  const picker = page.locator('#camera-picker');
  if (await picker.isVisible()) {
    await picker.selectOption(String(camera.id));
  } else {
    const button = page.locator('button.camera', { hasText: camera.name });
    await button.click();
    await expect(button).toHaveAttribute('aria-pressed', 'true');
  }
  await expect(page.locator('#selected-name')).toHaveText(camera.name);
}

// The frames view and the device paths are behind the header's toggle.
async function openDetails(page) {
  const toggle = page.getByRole('button', { name: 'Details' });
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-expanded', 'true');
}

// A point on the pad: x to the right, y upwards, 1 at the rim.
async function padPoint(page, x, y) {
  const pad = page.locator('#pad');
  await pad.scrollIntoViewIfNeeded();
  const box = await pad.boundingBox();
  const r = box.width / 2;
  return { x: box.x + r * (1 + x), y: box.y + r * (1 - y) };
}

// What the page sends on its socket, with the time each message left.
function recordSent(page) {
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (frame) => {
    try {
      sent.push({ at: Date.now(), message: JSON.parse(frame.payload) });
    } catch (e) {
      sent.push({ at: Date.now(), message: null });
    }
  }));
  return sent;
}

// The page re-sends a held move every hold_ms/3, and at once when the move changes: no more
// than that, however often a key repeats or a gamepad is polled.
const HOLD_MS = Number(process.env.PTZGATE_HOLD_MS);
function expectPaced(sent) {
  const holds = sent.filter((s) => s.message && s.message.hold);
  expect(holds.length).toBeGreaterThan(0);
  let changes = 0;
  for (let i = 1; i < holds.length; ++i) {
    if (JSON.stringify(holds[i].message) !== JSON.stringify(holds[i - 1].message)) ++changes;
  }
  const span = holds[holds.length - 1].at - holds[0].at;
  expect(holds.length).toBeLessThanOrEqual(2 + changes + span / (HOLD_MS / 3));
}

const test = base.extend({
  // Every page of every check fails it when a script of the page throws or the page's security
  // policy blocks something: either is a page that does not work as written.
  page: async ({ page }, use) => {
    const problems = [];
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content.Security.Policy|Refused to/i.test(message.text())) problems.push(message.text());
    });
    await use(page);
    expect(problems).toEqual([]);
  },
  sent: async ({ page }, use) => {
    await use(recordSent(page));
  },
  wire: async ({}, use) => { // eslint-disable-line no-empty-pattern
    await use(new Wire());
  },
  // A page logged in, with the first camera (north-gate) selected.
  control: async ({ page, sent }, use) => { // eslint-disable-line no-unused-vars
    await login(page);
    await expect(page.locator('#selected-name')).toHaveText(CAMERAS.north.name);
    await use(page);
  },
});

module.exports = { test, expect, CAMERAS, login, api, selectCamera, openDetails, padPoint, isMoving, expectPaced };
