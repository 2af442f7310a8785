// The arrow keys: a key down holds, a key up releases, two keys make a diagonal, and the
// keyboard's own repeat adds nothing on the wire.
'use strict';

const { test, expect, CAMERAS, selectCamera, expectPaced } = require('./gate');

const { north, south } = CAMERAS;

test('arrow keys hold, combine into diagonals and release, the key repeat adding nothing', async ({ control: page, wire, sent }) => {
  await page.locator('#pad').focus();
  await page.keyboard.down('ArrowLeft');
  await expect.poll(() => wire.actions(north)).toContain('left');
  // A held key repeats; held past the gateway's deadman, only the page's own re-sending
  // keeps it going.
  for (let i = 0; i < 8; ++i) {
    await page.keyboard.down('ArrowLeft');
    await page.waitForTimeout(100);
  }
  await page.keyboard.down('ArrowUp');
  await expect.poll(() => wire.actions(north)).toContain('up-left');
  await page.keyboard.up('ArrowLeft');
  await expect.poll(() => wire.actions(north)).toContain('up');
  await page.keyboard.up('ArrowUp');
  const frames = await wire.settled(north);
  expect(frames.map((f) => f.action)).toEqual(['left', 'up-left', 'up', 'stop']);
  expect(frames[1].t - frames[0].t).toBeGreaterThan(0.7);
  expectPaced(sent);
});

test('the keys steer the selected camera only, on its own line', async ({ control: page, wire }) => {
  await selectCamera(page, south);
  await page.keyboard.down('ArrowRight');
  await expect.poll(() => wire.actions(south)).toContain('right');
  await page.keyboard.up('ArrowRight');
  expect((await wire.settled(south)).map((f) => f.action)).toEqual(['right', 'stop']);
  expect(wire.frames(north)).toEqual([]);
});

test('arrow keys in a number field edit the number, not the camera', async ({ control: page, wire }) => {
  const field = page.getByLabel('Preset number');
  await field.fill('5');
  await field.press('ArrowUp');
  await expect(field).toHaveValue('6');
  // Then a move, to show that the field's key sent nothing before it.
  await page.locator('#pad').focus();
  await page.keyboard.down('ArrowDown');
  await expect.poll(() => wire.actions(north)).toContain('down');
  await page.keyboard.up('ArrowDown');
  expect((await wire.settled(north)).map((f) => f.action)).toEqual(['down', 'stop']);
});

// A camera another program set moving (a REST "left" has no deadman) stops from the page.
const stoppers = [
  { what: 'Escape', act: (page) => page.keyboard.press('Escape') },
  { what: 'the Stop button', act: (page) => page.getByRole('button', { name: 'Stop', exact: true }).click() },
];
for (const s of stoppers) {
  test(`${s.what} stops a camera that something else set moving`, async ({ control: page, request, wire }) => {
    const response = await request.post(`/api/v1/cameras/${north.id}/commands`, {
      headers: { Authorization: `Bearer ${process.env.PTZGATE_TOKEN}` },
      data: { command: 'left' },
    });
    expect(response.status()).toBe(200);
    await expect.poll(() => wire.actions(north)).toEqual(['left']);
    await page.locator('#pad').focus();
    await s.act(page);
    expect((await wire.settled(north)).map((f) => f.action)).toEqual(['left', 'stop']);
  });
}
