// The pad and the lens buttons: hold to move, let go to stop, judged by what the camera saw.
'use strict';

const { test, expect, CAMERAS, api, padPoint, isMoving, expectPaced } = require('./gate');

const north = CAMERAS.north;

test('holding the pad for a second moves the camera until let go, without a stop on the way', async ({ control: page, wire, sent }) => {
  // Pressed in the dead zone first: that sends nothing, so the first frame is the move.
  const centre = await padPoint(page, 0, 0);
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  const rim = await padPoint(page, 0.95, 0);
  await page.mouse.move(rim.x, rim.y);
  await expect.poll(() => wire.actions(north)).toContain('right');
  // Twice the gateway's deadman: only the page's repeats keep the move going this long.
  await page.waitForTimeout(1000);
  await page.mouse.up();

  const frames = await wire.settled(north);
  expect(frames.map((f) => f.action)).toEqual(['right', 'stop']);
  expect(frames[0].pan_speed).toBe(63); // the rim is full speed
  expect(frames[1].t - frames[0].t).toBeGreaterThan(0.9);
  expectPaced(sent);
});

// Where the finger is decides the direction (y upwards).
const directions = [
  { x: 0, y: 0.9, action: 'up' },
  { x: -0.6, y: -0.6, action: 'down-left' },
  { x: 0.7, y: -0.2, action: 'right' },
  { x: -0.35, y: 0.3, action: 'up-left' },
  { x: 0.1, y: -0.5, action: 'down' },
];
for (const d of directions) {
  test(`the pad at (${d.x}, ${d.y}) holds ${d.action}`, async ({ control: page, wire }) => {
    const at = await padPoint(page, d.x, d.y);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await expect.poll(() => wire.actions(north)).toContain(d.action);
    await page.mouse.up();
    expect((await wire.settled(north)).map((f) => f.action)).toEqual([d.action, 'stop']);
  });
}

test('a press near the centre moves slower than one at the rim', async ({ control: page, wire }) => {
  const speeds = [];
  for (const x of [0.35, 1]) {
    const at = await padPoint(page, x * 0.99, 0);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await expect.poll(() => wire.frames(north).filter(isMoving).length).toBe(speeds.length + 1);
    await page.mouse.up();
    const frames = await wire.settled(north);
    speeds.push(frames.filter(isMoving).pop().pan_speed);
  }
  expect(speeds[0]).toBeLessThan(speeds[1]);
  expect(speeds[1]).toBe(63);
});

test('a finger sliding round the pad turns the move without stopping it', async ({ control: page, wire }) => {
  // A quarter circle at one distance, so at one speed: each new direction replaces the last.
  // The distance is halfway between two speed steps (at 0.6 and 0.8 of the radius), so that a
  // pixel's rounding cannot tip it into the next.
  const points = [];
  for (let degrees = 0; degrees <= 90; degrees += 10) {
    const a = (degrees * Math.PI) / 180;
    points.push(await padPoint(page, 0.7 * Math.cos(a), 0.7 * Math.sin(a)));
  }
  await page.mouse.move(points[0].x, points[0].y);
  await page.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('right');
  for (const p of points.slice(1)) await page.mouse.move(p.x, p.y);
  await expect.poll(() => wire.actions(north)).toContain('up');
  await page.mouse.up();
  const frames = await wire.settled(north);
  const actions = frames.map((f) => f.action);
  expect(actions[0]).toBe('right');
  expect(actions.slice(-2)).toEqual(['up', 'stop']);
  expect(actions.slice(0, -1).every((a) => ['right', 'up-right', 'up'].includes(a))).toBe(true);
  expect(new Set(frames.filter((f) => f.pan_dir || f.tilt_dir).map((f) => Math.max(f.pan_speed, f.tilt_speed))).size).toBe(1);
});

const lens = [
  { button: 'Zoom in', action: 'zoom-tele' },
  { button: 'Focus far', action: 'focus-far' },
  { button: 'Iris close', action: 'iris-close' },
];
for (const l of lens) {
  test(`holding "${l.button}" runs ${l.action} until let go`, async ({ control: page, wire }) => {
    const button = page.getByRole('button', { name: l.button });
    await button.scrollIntoViewIfNeeded();
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await expect.poll(() => wire.actions(north)).toContain(l.action);
    await page.mouse.up();
    expect((await wire.settled(north)).map((f) => f.action)).toEqual([l.action, 'stop']);
  });
}

// A finger on a touch screen, through the browser's own touch input: pointer events of type
// touch, which the browser may also cancel (a scroll or a system gesture taking over).
for (const end of ['touchEnd', 'touchCancel']) {
  test(`a finger held on the pad moves the camera, and ${end} stops it`, async ({ control: page, wire }) => {
    const at = await padPoint(page, -0.8, 0);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: at.x, y: at.y }] });
    await expect.poll(() => wire.actions(north)).toContain('left');
    await cdp.send('Input.dispatchTouchEvent', { type: end, touchPoints: [] });
    expect((await wire.settled(north)).map((f) => f.action)).toEqual(['left', 'stop']);
  });
}

test('a lens button held with the space bar runs until the key is let go', async ({ control: page, wire }) => {
  await page.getByRole('button', { name: 'Zoom out' }).focus();
  await page.keyboard.down(' ');
  await expect.poll(() => wire.actions(north)).toContain('zoom-wide');
  await page.keyboard.down(' '); // the key's own repeat
  await page.keyboard.up(' ');
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['zoom-wide', 'stop']);
});

// A hold's speed is that hold's only: what the camera has stored (the speed a move without one
// of its own uses, the arrow keys') stays as it was set on purpose.
test('a slow pad hold leaves the stored speed, and the arrow keys after it, as they were', async ({ control: page, request, wire }) => {
  const admin = api(request);
  expect((await admin.post(`/api/v1/cameras/${north.id}/commands`, { command: 'speed 60 60' })).status()).toBe(200);
  const stored = async () => (await (await admin.get(`/api/v1/cameras/${north.id}`)).json()).speed;
  const keyHold = async () => {
    await page.locator('#pad').focus();
    await page.keyboard.down('ArrowRight');
    await expect.poll(() => wire.frames(north).filter(isMoving).length).toBe(moves + 1);
    await page.keyboard.up('ArrowRight');
    await wire.settled(north);
    return wire.frames(north).filter(isMoving)[moves++].pan_speed;
  };
  let moves = 0;
  const before = await keyHold();
  const at = await padPoint(page, 0.3, 0);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await expect.poll(() => wire.frames(north).filter(isMoving).length).toBe(2);
  await page.mouse.up();
  await wire.settled(north);
  moves++;
  const slow = wire.frames(north).filter(isMoving)[1].pan_speed;
  expect(slow).toBeLessThan(before);
  expect(await keyHold()).toBe(before);
  expect(await stored()).toEqual({ pan: 60, tilt: 60 });
});
