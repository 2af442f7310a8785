// Two operators: the camera one of them holds shows who holds it to the other, whose moves are
// refused with a message until it is let go.
'use strict';

const { test, expect, CAMERAS, padPoint, login } = require('./gate');

const north = CAMERAS.north;

test('a camera held by one operator refuses the other, who is told who holds it', async ({ control: first, browser, wire }) => {
  const context = await browser.newContext();
  const second = await context.newPage();
  await login(second);

  const at = await padPoint(first, 0.9, 0);
  await first.mouse.move(at.x, at.y);
  await first.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('right');
  const state = second.locator('#selected-state');
  await expect(state).toContainText(`held by ${process.env.PTZGATE_USER}`);

  await second.locator('#pad').focus();
  await second.keyboard.down('ArrowLeft');
  await expect(second.locator('#error-list li').first()).toContainText(`held by ${process.env.PTZGATE_USER}`);
  await expect(second.locator('img:not(#snapshot)')).toHaveCount(0);
  expect(await second.evaluate(() => window.__injected)).toBeUndefined();
  await second.keyboard.up('ArrowLeft');

  await first.mouse.up();
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop']);
  await expect(state).not.toContainText('held by');
  await context.close();
});
