// The camera's picture beside the pad: the snapshot through the gateway, refreshed, with the
// encoder's password nowhere the browser can see it; a video page in a frame; and the bounds the
// gateway keeps on what an encoder sends (3 s, 4 MB, a JPEG and nothing else).
'use strict';

const fs = require('fs');
const { test, expect, CAMERAS, login, api, selectCamera } = require('./gate');

const ENCODER = JSON.parse(process.env.PTZGATE_ENCODER || '{}');
const encoderRequests = (path) => fs.readFileSync(ENCODER.log, 'utf8').split('\n').filter(Boolean).map(JSON.parse).filter((r) => r.path === path);

async function box(page, selector) {
  return page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON());
}

test('the snapshot shows beside the pad, comes again each second, and its password stays on the gateway', async ({ page, isMobile }) => {
  const seen = [];
  page.on('request', (request) => seen.push(request.url()));
  page.on('websocket', (ws) => ws.on('framereceived', (frame) => seen.push(String(frame.payload))));
  const before = encoderRequests('/snap.jpg').length;
  await login(page);
  const img = page.locator('#snapshot');
  await expect(img).toBeVisible();
  await expect.poll(() => img.evaluate((el) => el.naturalWidth)).toBe(160);
  // Refreshed: two more pictures asked of the encoder, each with its password.
  await expect.poll(() => encoderRequests('/snap.jpg').length, { timeout: 15000 }).toBeGreaterThanOrEqual(before + 2);
  expect(encoderRequests('/snap.jpg').every((r) => r.authorized)).toBe(true);
  const everything = `${seen.join('\n')}\n${await page.content()}`;
  for (const secret of [ENCODER.password, encodeURIComponent(ENCODER.password), ENCODER.at]) {
    expect(everything).not.toContain(secret);
  }
  const picture = await box(page, '#picture');
  const pad = await box(page, '#pad');
  if (isMobile) {
    // Above the pad, small: the pad and Stop still on the first screen.
    expect(picture.bottom).toBeLessThanOrEqual(pad.top);
    expect(picture.height).toBeLessThanOrEqual(160);
  } else {
    expect(picture.right).toBeLessThanOrEqual(pad.left);
  }
  expect((await box(page, '#stop')).bottom).toBeLessThanOrEqual(page.viewportSize().height);
});

test('a video page shows in a sandboxed frame, allowed by the page\'s policy for its origin only', async ({ control: page, request }) => {
  await selectCamera(page, CAMERAS.south);
  const frame = page.locator('#video');
  await expect(frame).toBeVisible();
  await expect(frame).toHaveAttribute('sandbox', /allow-scripts/);
  await expect(page.frameLocator('#video').locator('p')).toHaveText('live video');
  const policy = (await request.get('/')).headers()['content-security-policy'];
  expect(policy).toContain(`frame-src http://${ENCODER.at}`);
  await expect(page.locator('#snapshot')).toBeHidden();
});

// What an encoder may send the gateway, and what the page gets of it.
const bounds = [
  { camera: CAMERAS.spare5, status: 504, says: '3 s', within: 6000 },
  { camera: CAMERAS.spare6, status: 502, says: '4 MB' },
  { camera: CAMERAS.spare7, status: 502, says: 'not a JPEG' },
  { camera: CAMERAS.hostile, status: 404, says: 'no snapshot' },
];
for (const b of bounds) {
  test(`${b.camera.name}'s snapshot is answered ${b.status} (${b.says})`, async ({ request }) => {
    const started = Date.now();
    const response = await api(request).get(`/api/v1/cameras/${b.camera.id}/snapshot`);
    expect(response.status()).toBe(b.status);
    expect((await response.json()).error).toContain(b.says);
    if (b.within) expect(Date.now() - started).toBeLessThan(b.within);
  });
}

test('a snapshot needs a login, and goes out as a picture that can run nothing', async ({ request }) => {
  expect((await request.get(`/api/v1/cameras/${CAMERAS.north.id}/snapshot`)).status()).toBe(401);
  const response = await api(request, 'viewer').get(`/api/v1/cameras/${CAMERAS.north.id}/snapshot`);
  expect(response.status()).toBe(200);
  expect(response.headers()['content-type']).toBe('image/jpeg');
  expect(response.headers()['content-security-policy']).toContain('sandbox');
  expect((await response.body()).subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
});
