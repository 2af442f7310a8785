// Presets and tours: each button's frame on the wire, and bad numbers refused in the page.
'use strict';

const { test, expect, CAMERAS, api } = require('./gate');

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

// Names: kept by the gateway, shown on the buttons, and asked about before they are lost.
test('a named preset shows its name, and storing over it asks first: No stores nothing', async ({ control: page, request, wire }) => {
  expect((await api(request).put(`/api/v1/cameras/${north.id}/presets/4`, { name: 'dock' })).status()).toBe(200);
  await expect(page.getByRole('button', { name: 'Go to dock (4)' })).toHaveText('dock (4)');
  // The name the configuration seeds, too.
  await expect(page.getByRole('button', { name: 'Go to gate (20)' })).toBeVisible();
  await page.getByLabel('Preset number').fill('4');
  await expect(page.getByLabel('Name')).toHaveValue('dock');
  const answers = [false, true];
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    return answers.shift() ? dialog.accept() : dialog.dismiss();
  });
  await page.getByRole('button', { name: 'Set here' }).click();
  await expect.poll(() => asked.length).toBe(1);
  expect(asked[0]).toContain('"dock"');
  await page.getByRole('button', { name: 'Set here' }).click();
  await expect.poll(() => wire.frames(north).map((f) => [f.action, f.preset])).toEqual([['set-preset', 4]]);
  expect(asked.length).toBe(2);
  // Stored again, it keeps its name.
  await expect(page.getByRole('button', { name: 'Go to dock (4)' })).toBeVisible();
});

test('a preset is named, renamed and removed from the page, and none of it moves the camera', async ({ control: page, request, wire }) => {
  const listed = async () => (await (await api(request).get(`/api/v1/cameras/${north.id}/presets`)).json()).find((p) => p.number === 9);
  await page.getByLabel('Preset number').fill('9');
  await page.getByLabel('Name').fill('mast top');
  await page.getByRole('button', { name: 'Name it' }).click();
  await expect(page.getByRole('button', { name: 'Go to mast top (9)' })).toBeVisible();
  expect((await listed()).name).toBe('mast top');
  await page.getByLabel('Name').fill('mast foot');
  await page.getByRole('button', { name: 'Name it' }).click();
  await expect(page.getByRole('button', { name: 'Go to mast foot (9)' })).toBeVisible();
  page.once('dialog', (dialog) => dialog.accept());
  await page.getByRole('button', { name: 'Remove', exact: true }).click();
  await expect(page.getByRole('button', { name: /\(9\)/ })).toHaveCount(0);
  expect(await listed()).toBeUndefined();
  expect(wire.frames(north)).toEqual([]);
});

test('a number the camera keeps for itself is refused for storing and naming, never for go-to', async ({ control: page, wire }) => {
  await page.getByLabel('Preset number').fill('95');
  for (const name of ['Set here', 'Name it']) {
    await page.getByRole('button', { name }).click();
    await expect(page.locator('#error-list li').first()).toContainText('95');
  }
  await page.getByRole('button', { name: 'Go to', exact: true }).click();
  await expect.poll(() => wire.frames(north).map((f) => [f.action, f.preset])).toEqual([['goto', 95]]);
});
