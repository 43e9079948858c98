// Renders the Time knob's emblem from emblem.svg: Chromium draws the SVG on a transparent
// page, cwebp (Debian's "webp") turns the PNG into a 560 x 560 WEBP with alpha.
//
//   node ui/assets/make-emblem.mjs      (writes ui/assets/emblem.webp)
//
// Run it after changing emblem.svg and commit both files; the page build only inlines the WEBP.

import { chromium } from 'playwright-core';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const SIZE = 560;

const svg = readFileSync(join(HERE, 'emblem.svg'), 'utf8');
const tmp = mkdtempSync(join(tmpdir(), 'emblem-'));
const png = join(tmp, 'emblem.png');

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-color-profile=srgb'],
});
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE }, deviceScaleFactor: 1 });
  await page.setContent(`<!doctype html><html><body style="margin:0;background:transparent">${svg}</body></html>`);
  await page.locator('svg').first().screenshot({ path: png, omitBackground: true });
} finally {
  await browser.close();
}
execFileSync('cwebp', ['-quiet', '-q', '90', '-alpha_q', '100', '-m', '6', '-metadata', 'none', png, '-o', join(HERE, 'emblem.webp')]);
rmSync(tmp, { recursive: true, force: true });
