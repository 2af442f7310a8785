// The page as axe-core judges it: no violation of any of its rules, logged out and in, with the
// details open, a message shown and a camera moving, in light and dark, at each size. With
// PTZGATE_SCREENSHOTS=DIR the logged-in first screen of each is saved there, as the README shows
// it.
'use strict';

const fs = require('fs');
const path = require('path');
const { test, expect, CAMERAS, login, openDetails } = require('./gate');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const north = CAMERAS.north;

// The violations as "rule: element, element", so that a failure names what to fix.
async function violations(page) {
  // Through the browser's debugging protocol, which the page's security policy does not govern:
  // the page itself never runs anything but its own files.
  await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

for (const colorScheme of ['light', 'dark']) {
  test.describe(`${colorScheme}`, () => {
    test.use({ colorScheme });

    test('logged out, the login page has no accessibility violation', async ({ page }) => {
      await page.goto('/');
      await expect(page.getByLabel('Access token')).toBeVisible();
      expect(await violations(page)).toEqual([]);
      // A refused token shows its message, which must be as readable.
      await page.getByLabel('Access token').fill('not-the-token');
      await page.getByRole('button', { name: 'Log in' }).click();
      await expect(page.locator('#login-error')).not.toBeEmpty();
      expect(await violations(page)).toEqual([]);
    });

    test('logged in, the controls have no accessibility violation, nor have the details', async ({ page, wire }, info) => {
      await login(page);
      expect(await violations(page)).toEqual([]);
      if (process.env.PTZGATE_SCREENSHOTS) {
        fs.mkdirSync(process.env.PTZGATE_SCREENSHOTS, { recursive: true });
        await page.screenshot({ path: path.join(process.env.PTZGATE_SCREENSHOTS, `${info.project.name}-${colorScheme}.png`) });
      }
      // A camera moving (its state in the moving colour), a message, the details with frames.
      await page.locator('#pad').focus();
      await page.keyboard.down('ArrowLeft');
      await expect(page.locator('#selected-state')).toContainText('held by');
      await page.getByLabel('Preset number').fill('256');
      await page.getByRole('button', { name: 'Go to', exact: true }).click();
      await expect(page.locator('#error-list li')).toHaveCount(1);
      await openDetails(page);
      await expect(page.locator('#frame-log li').first()).toBeVisible();
      expect(await violations(page)).toEqual([]);
      await page.keyboard.up('ArrowLeft');
      await wire.settled(north);
    });
  });
}
