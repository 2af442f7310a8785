// The pad and the lens buttons: hold to move, let go to stop, judged by what the camera saw.
'use strict';

const { test, expect, CAMERAS, padPoint, isMoving, expectPaced } = require('./gate');

const north = CAMERAS.north;

test('holding the pad for a second moves the camera until let go, without a stop on the way', async ({ control: page, wire, sent }) => {
  // Pressed in the dead zone first: that sends nothing, so the first frame is the move.
  const centre = await padPoint(page, 0, 0);
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  const edge = await padPoint(page, 0.95, 0);
  await page.mouse.move(edge.x, edge.y, { steps: 4 });
  await expect.poll(() => wire.actions(north)).toContain('right');
  // Twice the gateway's deadman: only the page's repeats keep the move going this long.
  await page.waitForTimeout(1000);
  await page.mouse.up();

  const frames = await wire.settled(north);
  expect(frames.slice(0, -1).every((f) => f.action === 'right')).toBe(true);
  // Speeding up on the way out; at the rim, full speed.
  expect(frames[frames.length - 2].pan_speed).toBe(63);
  expect(frames[frames.length - 1].action).toBe('stop');
  expect(frames[frames.length - 1].t - frames[0].t).toBeGreaterThan(0.9);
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

test('a finger sliding round the pad turns the move', async ({ control: page, wire }) => {
  const right = await padPoint(page, 0.8, 0);
  const up = await padPoint(page, 0, 0.8);
  await page.mouse.move(right.x, right.y);
  await page.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('right');
  await page.mouse.move(up.x, up.y, { steps: 3 });
  await expect.poll(() => wire.actions(north)).toContain('up');
  await page.mouse.up();
  const actions = (await wire.settled(north)).map((f) => f.action);
  expect(actions[0]).toBe('right');
  expect(actions).not.toContain('down');
  expect(actions.filter((a) => a === 'stop')).toEqual(['stop']);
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
