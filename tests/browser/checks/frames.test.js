// The frames view: what the gateway wrote, newest first, as the camera received it, and no
// longer than its bound however much goes by; it and the device paths only behind "Details".
'use strict';

const { test, expect, CAMERAS, openDetails } = require('./gate');

const north = CAMERAS.north;
const DEVICES = Object.values(JSON.parse(process.env.PTZGATE_LINES || '{}'));

test('the frames and the device paths are behind "Details", closed until it is opened', async ({ control: page }) => {
  const toggle = page.getByRole('button', { name: 'Details' });
  await expect(toggle).toHaveAttribute('aria-expanded', 'false');
  await expect(page.locator('#details-panel')).toBeHidden();
  await page.getByRole('button', { name: 'Go to preset 1' }).click();
  // What the operator sees, as text: no device path, no frame's bytes.
  const shown = () => page.evaluate(() => document.body.innerText);
  await expect(page.locator('#frame-log li')).toHaveCount(1);
  expect(DEVICES.length).toBeGreaterThan(0);
  for (const device of DEVICES) expect(await shown()).not.toContain(device);
  expect(await shown()).not.toMatch(/FF 01 00 07/);

  await openDetails(page);
  await expect(page.locator('#details-panel')).toBeVisible();
  for (const device of DEVICES) expect(await shown()).toContain(device);
  await expect(page.locator('#frame-log li').first().locator('code')).toBeVisible();
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-expanded', 'false');
  await expect(page.locator('#details-panel')).toBeHidden();
});

test('the log shows each frame as the camera got it, newest first', async ({ control: page, wire }) => {
  await openDetails(page);
  await page.getByRole('button', { name: 'Go to preset 1' }).click();
  await page.getByRole('button', { name: 'Go to preset 2' }).click();
  await expect.poll(() => wire.frames(north).length).toBe(2);
  const [first, second] = wire.frames(north);
  const log = page.locator('#frame-log li');
  await expect(log.nth(0).locator('code')).toHaveText(second.hex);
  await expect(log.nth(1).locator('code')).toHaveText(first.hex);
  await expect(log.nth(0)).toContainText(north.name);
});

test('the log keeps its newest 200 entries', async ({ control: page, request, wire }) => {
  await openDetails(page);
  const count = 230;
  // In batches the line can take: the gateway refuses a camera more than a few dozen frames
  // waiting for its line.
  for (let sent = 0; sent < count; sent += 10) {
    for (let i = sent; i < sent + 10; ++i) {
      const response = await request.post(`/api/v1/cameras/${north.id}/commands`, {
        headers: { Authorization: `Bearer ${process.env.PTZGATE_TOKEN}` },
        data: { command: `goto ${i % 250}` },
      });
      expect(response.status()).toBe(200);
    }
    await expect.poll(() => wire.frames(north).length).toBe(sent + 10);
  }
  const last = wire.frames(north)[count - 1];
  await expect(page.locator('#frame-log li').first().locator('code')).toHaveText(last.hex);
  await expect(page.locator('#frame-log li')).toHaveCount(200);
});
