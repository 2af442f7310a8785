// The page as laid out, measured in the page: the pad and Stop within the first screen with
// eight cameras, the camera picked above the pad on a phone, nothing moving under a finger that
// holds the pad, and the knob under the finger.
'use strict';

const { test, expect, CAMERAS, login, padPoint } = require('./gate');

const north = CAMERAS.north;

async function box(page, selector) {
  return page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });
}

// A finger on a phone, the mouse on a desktop: the way each user holds the pad.
async function holder(page, isMobile) {
  if (!isMobile) {
    return {
      down: async (p) => { await page.mouse.move(p.x, p.y); await page.mouse.down(); },
      move: (p) => page.mouse.move(p.x, p.y),
      up: () => page.mouse.up(),
    };
  }
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  return {
    down: (p) => touch('touchStart', [{ x: p.x, y: p.y }]),
    move: (p) => touch('touchMove', [{ x: p.x, y: p.y }]),
    up: () => touch('touchEnd', []),
  };
}

test('the pad and Stop are on the first screen, the camera picked above the pad on a phone', async ({ control: page, isMobile }) => {
  const viewport = page.viewportSize();
  expect(await page.evaluate(() => window.scrollY)).toBe(0);
  // Nothing (a long camera name, say) makes the page wider than the screen.
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(viewport.width);
  for (const selector of ['#pad', '#stop']) {
    const b = await box(page, selector);
    expect(b.top, selector).toBeGreaterThanOrEqual(0);
    expect(b.bottom, selector).toBeLessThanOrEqual(viewport.height);
    expect(b.right, selector).toBeLessThanOrEqual(viewport.width);
  }
  const cameras = Object.keys(CAMERAS).length;
  if (isMobile) {
    await expect(page.locator('#camera-list')).toBeHidden();
    await expect(page.locator('#camera-picker')).toBeVisible();
    await expect(page.locator('#camera-picker option')).toHaveCount(cameras);
    expect((await box(page, '#camera-picker')).bottom).toBeLessThanOrEqual((await box(page, '#pad')).top);
  } else {
    await expect(page.locator('#camera-picker')).toBeHidden();
    await expect(page.locator('#camera-list button.camera')).toHaveCount(cameras);
  }
});

test('nothing on the page moves while the pad is held, whatever the status says', async ({ page, isMobile, wire }) => {
  // The page's socket goes through the test, which adds a long message from the gateway.
  const sockets = [];
  await page.routeWebSocket(/\/api\/v1\/ws$/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  await login(page);
  const finger = await holder(page, isMobile);
  const watched = ['#pad', '#stop', '#camera-picker', '#selected-state'];
  const where = async () => Object.fromEntries(await Promise.all(watched.map(async (s) => [s, await box(page, s)])));
  const before = await where();

  await finger.down(await padPoint(page, 0.95, 0));
  await expect.poll(() => wire.actions(north)).toContain('right');
  // The state line now names the move, the full speed and the holder, the longest it gets.
  await expect(page.locator('#selected-state')).toContainText('held by');
  expect(await where()).toEqual(before);
  sockets[sockets.length - 1].send(JSON.stringify({
    type: 'error',
    camera: north.id,
    message: 'a message long enough to wrap over several lines of a phone held upright, as a gateway may send',
  }));
  await expect(page.locator('#error-list li')).toHaveCount(1);
  expect(await where()).toEqual(before);
  await finger.up();
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop']);
});

test('the knob follows the finger, to the rim and no farther, and goes back when let go', async ({ control: page, isMobile, wire }) => {
  const finger = await holder(page, isMobile);
  const knobCentre = async () => {
    const b = await box(page, '#pad-knob');
    return { x: (b.left + b.right) / 2, y: (b.top + b.bottom) / 2 };
  };
  const points = [[0.5, 0.3], [-0.4, -0.6], [0.1, 0.9], [1.6, 0], [0, -3]];
  await finger.down(await padPoint(page, ...points[0]));
  for (const [x, y] of points) {
    await finger.move(await padPoint(page, x, y));
    // Past the rim the knob stays on it, in the finger's direction.
    const reach = Math.min(1, 1 / Math.hypot(x, y));
    const expected = await padPoint(page, x * reach, y * reach);
    await expect.poll(async () => {
      const c = await knobCentre();
      return Math.hypot(c.x - expected.x, c.y - expected.y);
    }, { message: `knob under (${x}, ${y})` }).toBeLessThan(1.5);
  }
  await finger.up();
  const centre = await padPoint(page, 0, 0);
  await expect.poll(async () => {
    const c = await knobCentre();
    return Math.hypot(c.x - centre.x, c.y - centre.y);
  }).toBeLessThan(1.5);
  await wire.settled(north);
});
