// Presets and tours: each button's frame on the wire, and bad numbers refused in the page.
'use strict';

const { test, expect, CAMERAS } = require('./gate');

const north = CAMERAS.north;

const presetActions = [
  { what: 'the quick button 3', act: (page) => page.getByRole('button', { name: 'Go to preset 3' }).click(), action: 'goto', preset: 3 },
  {
    what: 'Go to 200',
    act: async (page) => {
      await page.getByLabel('Preset number').fill('200');
      await page.getByRole('button', { name: 'Go to', exact: true }).click();
    },
    action: 'goto',
    preset: 200,
  },
  {
    what: 'Set here 7',
    act: async (page) => {
      await page.getByLabel('Preset number').fill('7');
      await page.getByRole('button', { name: 'Set here' }).click();
    },
    action: 'set-preset',
    preset: 7,
  },
];
for (const p of presetActions) {
  test(`${p.what} sends ${p.action} ${p.preset}`, async ({ control: page, wire }) => {
    await p.act(page);
    await expect.poll(() => wire.frames(north).length).toBe(1);
    const [frame] = wire.frames(north);
    expect([frame.action, frame.preset]).toEqual([p.action, p.preset]);
  });
}

test('a preset outside 0..255 is refused on the page and sends nothing', async ({ control: page, wire }) => {
  const field = page.getByLabel('Preset number');
  for (const bad of ['256', '-1', '1.5', '1e2']) {
    await field.fill(bad);
    await page.getByRole('button', { name: 'Go to', exact: true }).click();
    await expect(page.locator('#error-list li').first()).toContainText('0 to 255');
    await expect(field).toHaveAttribute('aria-invalid', 'true');
  }
  // The next good one is the first frame: nothing went before it.
  await page.getByRole('button', { name: 'Go to preset 1' }).click();
  await expect.poll(() => wire.frames(north).length).toBe(1);
  expect(wire.frames(north)[0].preset).toBe(1);
});

test('the tour editor starts a tour of its stops and stops it', async ({ control: page, wire }) => {
  const rows = page.locator('#tour-stops tr');
  await expect(rows).toHaveCount(2);
  for (const [i, preset] of [[0, 4], [1, 5]]) {
    await rows.nth(i).getByLabel('Preset').fill(String(preset));
    await rows.nth(i).getByLabel('Dwell in seconds').fill('1');
  }
  await page.getByRole('button', { name: 'Start tour' }).click();
  const state = page.locator('#selected-state');
  await expect(state).toContainText('touring');
  await expect.poll(() => wire.frames(north).map((f) => f.preset)).toEqual(expect.arrayContaining([4, 5]));
  await page.getByRole('button', { name: 'Stop tour' }).click();
  await expect(state).not.toContainText('touring');
  const tour = wire.frames(north);
  expect(tour.every((f) => f.action === 'goto')).toBe(true);
});

test('a tour stop out of range is named and nothing is sent', async ({ control: page, wire }) => {
  const row = page.locator('#tour-stops tr').nth(1);
  await row.getByLabel('Pan speed').fill('101');
  await page.getByRole('button', { name: 'Start tour' }).click();
  await expect(page.locator('#error-list li').first()).toContainText('Tour stop 2');
  await page.getByRole('button', { name: 'Remove this stop' }).nth(1).click();
  await page.getByRole('button', { name: 'Go to preset 2' }).click();
  await expect.poll(() => wire.frames(north).length).toBe(1);
  expect(wire.frames(north)[0].preset).toBe(2);
});
