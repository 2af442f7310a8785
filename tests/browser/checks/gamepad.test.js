// A gamepad through the Gamepad API, stubbed: the page polls navigator.getGamepads, and a stick
// or d-pad held past the dead zone holds that direction until it is back in the centre.
'use strict';

const { test, expect, CAMERAS, login, expectPaced } = require('./gate');

const north = CAMERAS.north;

test.beforeEach(async ({ page, sent }) => { // eslint-disable-line no-unused-vars
  await page.addInitScript(() => {
    const pad = {
      id: 'stub pad', index: 0, connected: true, mapping: 'standard', timestamp: 0,
      axes: [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    };
    window.stubPad = pad;
    navigator.getGamepads = () => [pad, null, null, null];
  });
  await login(page);
});

// Sticks report y downwards; the d-pad is buttons 12..15 in the standard layout.
const inputs = [
  { what: 'the stick right', set: (p) => { p.axes[0] = 0.9; }, action: 'right' },
  { what: 'the stick up and left', set: (p) => { p.axes[0] = -0.7; p.axes[1] = -0.7; }, action: 'up-left' },
  { what: 'the d-pad down', set: (p) => { p.buttons[13].pressed = true; }, action: 'down' },
];
for (const input of inputs) {
  test(`${input.what} holds ${input.action} until back in the centre`, async ({ page, wire, sent }) => {
    await page.evaluate(`(${input.set.toString()})(window.stubPad)`);
    await expect.poll(() => wire.actions(north)).toContain(input.action);
    // Held past the deadman, polled once a frame all the while.
    await page.waitForTimeout(700);
    // A little off centre is still the centre.
    await page.evaluate(() => {
      window.stubPad.axes = [0.1, -0.1, 0, 0];
      for (const b of window.stubPad.buttons) b.pressed = false;
    });
    expect((await wire.settled(north)).map((f) => f.action)).toEqual([input.action, 'stop']);
    expectPaced(sent);
  });
}

// Any way the page lets go by itself (here the window losing focus): a stick left pushed over
// moves nothing until it has been back in the centre, as a finger must be lifted from the pad.
test('a stick left pushed over when the page let go moves nothing until it is centred', async ({ page, wire }) => {
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => { window.stubPad.axes[0] = 1; });
  await expect.poll(() => wire.actions(north)).toContain('right');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop']);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await frame();
  // Centred, seen by the page, then pushed the other way: left is the next thing on the wire.
  await page.evaluate(() => { window.stubPad.axes[0] = 0; });
  await frame();
  await page.evaluate(() => { window.stubPad.axes[0] = -1; });
  await expect.poll(() => wire.actions(north)).toContain('left');
  await page.evaluate(() => { window.stubPad.axes[0] = 0; });
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop', 'left', 'stop']);
});
