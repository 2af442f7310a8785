// Logging in, the session cookie, and server text shown as text.
'use strict';

const { test, expect, CAMERAS, login, selectCamera, openDetails } = require('./gate');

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
  // The installer's table names each camera's ONVIF device, where it has one.
  await openDetails(page);
  await expect(page.locator('#camera-wiring tr[data-camera="1"] .camera-onvif')).toHaveText(
    /^http:\/\/127\.0\.0\.1:\d+\/onvif\/device_service$/);
  await expect(page.locator('#camera-wiring tr[data-camera="2"] .camera-onvif')).toHaveText('none');
  await expect(page.locator('#user')).toHaveText(`Signed in as ${process.env.PTZGATE_USER}`);
  await expect(page.locator('header img')).toHaveCount(0);
  const list = page.locator('#camera-list');
  const picker = page.locator('#camera-picker');
  for (const camera of Object.values(CAMERAS)) {
    await expect(list.locator('.camera-name', { hasText: camera.name })).toHaveCount(1);
    await expect(picker.locator(`option[value="${camera.id}"]`)).toHaveText(camera.name);
  }
  // The page's one picture is the camera's snapshot; no name brings one of its own.
  await expect(page.locator('#app img:not(#snapshot), #app b')).toHaveCount(0);
  await selectCamera(page, CAMERAS.hostile);
  expect(await page.evaluate(() => window.__injected)).toBeUndefined();
});
