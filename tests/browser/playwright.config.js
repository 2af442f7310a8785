// Playwright against Debian's Chromium: browsers cannot be downloaded here, so the one on PATH
// (or PTZGATE_CHROMIUM) is used. Started by run.js, which provides the gateway and the cameras.
'use strict';

const { defineConfig } = require('@playwright/test');
const { execFileSync } = require('child_process');

function chromium() {
  if (process.env.PTZGATE_CHROMIUM) return process.env.PTZGATE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch (e) {
      // not this one
    }
  }
  throw new Error('no Chromium on PATH; set PTZGATE_CHROMIUM or run scripts/setup.sh test');
}

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
const DESKTOP = { viewport: { width: 1280, height: 800 }, hasTouch: false, isMobile: false };

module.exports = defineConfig({
  testDir: 'checks',
  outputDir: process.env.PTZGATE_OUTPUT_DIR || undefined,
  // The browser checks share the gateway and the cameras, and each judges the frames its own
  // actions caused: one at a time.
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 60000,
  expect: { timeout: 10000 },
  reporter: [['list']],
  // Every check on a phone (touch, the width of a common one) and on a desktop. Losing a line is
  // for good: that check runs once all the others are done.
  projects: [
    { name: 'phone', testIgnore: /line_lost\.test\.js$/, use: { ...PHONE } },
    { name: 'desktop', testIgnore: /line_lost\.test\.js$/, use: { ...DESKTOP } },
    { name: 'lost line', testMatch: /line_lost\.test\.js$/, dependencies: ['phone', 'desktop'], use: { ...PHONE } },
  ],
  use: {
    baseURL: process.env.PTZGATE_URL,
    browserName: 'chromium',
    trace: 'retain-on-failure',
    launchOptions: {
      executablePath: chromium(),
      // Playwright gives each launch a fresh profile directory of its own (and --no-sandbox);
      // the rest keeps the browser from reaching out or doing work of its own during a test.
      args: [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
