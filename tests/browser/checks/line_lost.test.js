// A line that goes away (here its simulated camera ends, taking the pseudo-terminal with it):
// the page shows it, and a move for its camera is refused with the reason. Run after all the
// others (playwright.config.js), since the line stays lost.
'use strict';

const { test, expect, CAMERAS, selectCamera } = require('./gate');

const { mast, north } = CAMERAS;
const PIDS = JSON.parse(process.env.PTZSIM_PIDS || '{}');

test('a lost line shows on its camera, and moving that camera says why it cannot', async ({ control: page, wire }) => {
  await selectCamera(page, mast);
  process.kill(PIDS[mast.line], 'SIGTERM');
  // Gone before anything is sent, so that no move reaches a camera that could not be stopped.
  await expect.poll(() => {
    try {
      process.kill(PIDS[mast.line], 0);
      return 'running';
    } catch (e) {
      return e.code;
    }
  }).toBe('ESRCH');
  const state = page.locator('#selected-state');
  // The gateway finds the line gone when it next writes to it, or sooner.
  await expect(async () => {
    await page.keyboard.down('ArrowRight');
    await page.keyboard.up('ArrowRight');
    await expect(state).toContainText('line down', { timeout: 1000 });
  }).toPass({ timeout: 20000 });
  await page.keyboard.down('ArrowLeft');
  await expect(page.locator('#error-list li').first()).toContainText('down');
  await page.keyboard.up('ArrowLeft');
  // The other lines go on.
  await selectCamera(page, north);
  await page.getByRole('button', { name: 'Go to preset 6' }).click();
  await expect.poll(() => wire.frames(north).map((f) => f.preset)).toEqual([6]);
  expect(wire.frames(mast)).toEqual([]);
});
