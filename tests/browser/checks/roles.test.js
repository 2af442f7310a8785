// Roles: a viewer watches and may stop, an operator moves but keeps the presets as they are, an
// admin also takes over a camera someone else holds. The page hides what a role cannot do, the
// gateway refuses it (403), and the cameras show which got through.
'use strict';

const { test, expect, CAMERAS, login, api, padPoint } = require('./gate');

const north = CAMERAS.north;

test('a viewer sees the cameras and Stop only; its keys move nothing, its Stop stops', async ({ page, request, wire }) => {
  await login(page, 'viewer');
  await expect(page.getByRole('button', { name: 'Stop', exact: true })).toBeVisible();
  for (const hidden of ['#pad', 'fieldset.lens', 'fieldset.presets', 'fieldset.tour', '#take']) {
    await expect(page.locator(hidden), hidden).toBeHidden();
  }
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.up('ArrowLeft');
  expect((await api(request, 'viewer').post(`/api/v1/cameras/${north.id}/commands`, { command: 'left' })).status()).toBe(403);
  // Moving by someone else's hand: the viewer's Stop still stops it.
  expect((await api(request).post(`/api/v1/cameras/${north.id}/commands`, { command: 'right' })).status()).toBe(200);
  await expect.poll(() => wire.actions(north)).toEqual(['right']);
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop']);
});

test('an operator moves and goes to presets, but stores, names and removes none', async ({ page, request, wire }) => {
  await login(page, 'operator');
  await expect(page.locator('#pad')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Go to', exact: true })).toBeVisible();
  for (const name of ['Set here', 'Name it', 'Remove']) {
    await expect(page.getByRole('button', { name, exact: true })).toBeHidden();
  }
  const operator = api(request, 'operator');
  expect((await operator.post(`/api/v1/cameras/${north.id}/presets/7`, {})).status()).toBe(403);
  expect((await operator.put(`/api/v1/cameras/${north.id}/presets/7`, { name: 'x' })).status()).toBe(403);
  expect((await operator.delete(`/api/v1/cameras/${north.id}/presets/20`)).status()).toBe(403);
  await page.getByRole('button', { name: 'Go to preset 2' }).click();
  await expect.poll(() => wire.frames(north).map((f) => [f.action, f.preset])).toEqual([['goto', 2]]);
});

test('an admin takes over a held camera: the holder stops, and its page says who has it', async ({ page, browser, wire }) => {
  await login(page, 'operator');
  const context = await browser.newContext();
  const admin = await context.newPage();
  await login(admin);

  const at = await padPoint(page, 0.9, 0);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await expect.poll(() => wire.actions(north)).toContain('right');
  const take = admin.getByRole('button', { name: 'Take over' });
  await expect(take).toBeVisible();
  await take.click();
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['right', 'stop']);
  // The operator's page lets go at its next re-send and names the new holder.
  await expect(page.locator('#error-list li').first()).toContainText(`now held by ${process.env.PTZGATE_USER}`);
  await expect(page.locator('#pad-readout')).toHaveText('still');
  await page.mouse.up();
  expect(wire.frames(north).map((f) => f.action)).toEqual(['right', 'stop']);
  await context.close();
});
