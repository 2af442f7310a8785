// Logging in, the session cookie, and server text shown as text.
'use strict';

const { test, expect, CAMERAS, login } = require('./gate');

test('a wrong token is refused and shows no camera', async ({ page }) => {
  await page.goto('/');
  await page.getByLabel('Access token').fill('not-the-token');
  await page.getByRole('button', { name: 'Log in' }).click();
  await expect(page.locator('#login-error')).toHaveText('That token is not valid.');
  await expect(page.locator('#app')).toBeHidden();
  await expect(page.getByLabel('Access token')).toHaveValue('');
});

test('a login holds across a reload, the token kept nowhere the page can read, until logout', async ({ page }) => {
  await login(page);
  await expect(page.getByLabel('Access token')).toHaveValue('');
  const stored = await page.evaluate(() => ({
    cookie: document.cookie,
    local: JSON.stringify(localStorage),
    session: JSON.stringify(sessionStorage),
  }));
  for (const text of Object.values(stored)) expect(text).not.toContain(process.env.PTZGATE_TOKEN);
  expect(stored.cookie).not.toContain('ptzgate_session');

  await page.reload();
  await expect(page.locator('#connection')).toHaveText('Connected');
  await expect(page.locator('#login')).toBeHidden();

  await page.getByRole('button', { name: 'Log out' }).click();
  await expect(page.locator('#login')).toBeVisible();
  await page.reload();
  await expect(page.locator('#login')).toBeVisible();
  await expect(page.locator('#app')).toBeHidden();
});

test('camera and user names from the configuration are shown as text, never run as markup', async ({ page }) => {
  await login(page);
  await expect(page.locator('.camera[data-camera="1"] .camera-where')).toContainText(
    /ONVIF http:\/\/127\.0\.0\.1:\d+\/onvif\/device_service$/);
  await expect(page.locator('.camera[data-camera="2"] .camera-where')).not.toContainText('ONVIF');
  await expect(page.locator('#user')).toHaveText(`Signed in as ${process.env.PTZGATE_USER}`);
  await expect(page.locator('header img')).toHaveCount(0);
  const list = page.locator('#camera-list');
  for (const camera of Object.values(CAMERAS)) {
    await expect(list.locator('.camera-name', { hasText: camera.name })).toHaveCount(1);
  }
  await expect(list.locator('img, b')).toHaveCount(0);
  await page.locator('button.camera', { hasText: 'dock' }).click();
  await expect(page.locator('#selected-name')).toHaveText(CAMERAS.hostile.name);
  expect(await page.evaluate(() => window.__injected)).toBeUndefined();
});
