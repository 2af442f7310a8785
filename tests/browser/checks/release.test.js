// Every way the page can leave the user's hands while a move is held stops the camera: the
// window losing focus, the page being hidden, the tab closed, the connection dropped.
'use strict';

const { test, expect, CAMERAS, padPoint, login, isMoving } = require('./gate');

const north = CAMERAS.north;

async function holdPad(page, wire) {
  const at = await padPoint(page, 0.9, 0);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('right');
}

// While the button is still down the page itself must let go; the stop comes from that, not
// from the button.
const whileHeld = [
  { what: 'the window loses focus', happen: () => window.dispatchEvent(new Event('blur')) },
  {
    what: 'the page is hidden',
    happen: () => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    },
  },
];
for (const w of whileHeld) {
  test(`a hold stops when ${w.what}, with the button still down`, async ({ control: page, wire }) => {
    await holdPad(page, wire);
    await page.evaluate(w.happen);
    const frames = await wire.settled(north);
    expect(frames.map((f) => f.action)).toEqual(['right', 'stop']);
    await page.mouse.up();
  });
}

test('closing the tab while holding stops the camera', async ({ control: page, wire }) => {
  await holdPad(page, wire);
  await page.close();
  const frames = await wire.settled(north);
  expect(frames.map((f) => f.action)).toEqual(['right', 'stop']);
});

test('a dropped connection stops the camera, and the page comes back without moving it again', async ({ page, wire }) => {
  // The page's socket goes through the test, which can cut it as a network would.
  const sockets = [];
  await page.routeWebSocket(/\/api\/v1\/ws$/, (ws) => {
    const server = ws.connectToServer();
    sockets.push({ ws, server });
  });
  await login(page);
  await holdPad(page, wire);
  const { ws, server } = sockets[sockets.length - 1];
  server.close();
  ws.close({ code: 1006, reason: 'cut' });

  const frames = await wire.settled(north);
  expect(frames.map((f) => f.action)).toEqual(['right', 'stop']);
  await expect(page.locator('#connection')).not.toHaveText('Connected');
  await expect(page.locator('#connection')).toHaveText('Connected', { timeout: 20000 });
  expect(sockets.length).toBe(2);
  // Back, with the button still down: nothing moves until the user presses again.
  await page.mouse.up();
  const at = await padPoint(page, 0, -0.9);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('down');
  await page.mouse.up();
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop', 'down', 'stop']);
  expect(wire.frames(north).filter(isMoving).length).toBe(2);
});
