// The slow animations of the looks drawn in steps, and pictures of the page that show the steps
// draw what the animations drew before.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

after(closeAll);

// Largest difference of any colour channel between two PNG pictures of the same size, decoded by
// the page itself; skip: [{ r0, r1 }] leaves out the pixels that far from the picture's centre.
async function maxDiff(page, a, b, skip = []) {
  return page.evaluate(async ([x, y, rings]) => {
    const pixels = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    const [p, q] = [await pixels(x), await pixels(y)];
    const img = new Image();
    img.src = `data:image/png;base64,${x}`;
    await img.decode();
    const w = img.width;
    const h = img.height;
    let m = 0;
    for (let i = 0; i < p.length; i++) {
      const r = Math.hypot(((i >> 2) % w) + 0.5 - w / 2, Math.floor((i >> 2) / w) + 0.5 - h / 2);
      if (rings.some((g) => r >= g.r0 && r <= g.r1)) continue;
      m = Math.max(m, Math.abs(p[i] - q[i]));
    }
    return m;
  }, [a.toString('base64'), b.toString('base64'), skip]);
}

const around = async (p, selector, margin) => {
  const box = await p.page.locator(selector).boundingBox();
  return { x: Math.floor(box.x - margin), y: Math.floor(box.y - margin), width: Math.ceil(box.width + 2 * margin), height: Math.ceil(box.height + 2 * margin) };
};

test('the tracking band holds still while parked, then sweeps in its steps', async () => {
  const p = await openPage({ reducedMotion: 'no-preference' });
  const tops = await p.page.evaluate(() => {
    const unit = document.querySelector('.unit');
    const band = document.getAnimations().find((a) => a.animationName === 'vhsTracking');
    band.pause();
    const at = (ms) => {
      band.currentTime = ms;
      return parseFloat(getComputedStyle(unit, '::before').top);
    };
    return { parked: [0, 3000, 6299].map(at), sweep: [6300, 6300 + 2700 / 81, 8999].map(at), height: unit.clientHeight };
  });
  assert.deepEqual(tops.parked, [-60, -60, -60]);
  const step = (1.05 * tops.height + 60) / 81;
  assert.ok(Math.abs(tops.sweep[0] + 60) < 0.01, `${tops.sweep}`);
  assert.ok(Math.abs(tops.sweep[1] - (-60 + step)) < 0.5, `${tops.sweep}`);
  assert.ok(Math.abs(tops.sweep[2] - (-60 + 80 * step)) < 0.5, `${tops.sweep}`);
  await p.close();
});

test('the portal ring turns its gradient, drawing what the turned ring drew', async () => {
  const p = await openPage({ reducedMotion: 'no-preference' });
  const { page } = p;
  await p.state({ skin: 1 });
  await p.frames(2);
  await page.evaluate(() => {
    for (const a of document.getAnimations()) a.pause();
  });
  const clip = await around(p, '#k-time', 20);
  // A turned element's edges (its round outline and the mask's sharp inner edge at 92 % of the
  // radius) are smoothed on a turned pixel grid, a little differently from the still one's; the
  // ring's colours must match everywhere else.
  const outer = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('k-time'), '::before').width) / 2);
  const edges = [{ r0: outer - 2.5, r1: outer + 2.5 }, { r0: 0.92 * outer - 2.5, r1: 0.92 * outer + 2.5 }];
  // The same pictures as the ring turned as an element; an extra style sheet stands in for the old
  // rule, and the animation is paused at the same step.
  const shot = async (turn, turnElement) => {
    await page.evaluate(([ms, el]) => {
      let s = document.getElementById('ringCheck');
      if (!s) {
        s = document.createElement('style');
        s.id = 'ringCheck';
        document.head.appendChild(s);
      }
      s.textContent = '';
      const ring = document.getAnimations().find((a) => a.animationName === 'portalTurn');
      ring.pause();
      ring.currentTime = ms;
      if (el) s.textContent = `#k-time::before { animation: none !important; transform: rotate(${getComputedStyle(document.getElementById('k-time'), '::before').getPropertyValue('--portal-turn')}); }`;
    }, [turn, turnElement]);
    await p.frames(2);
    return page.screenshot({ clip });
  };
  let moved = 0;
  const first = await shot(0, false);
  for (const ms of [0, 50, 2025, 5000, 11975]) {
    const a = await shot(ms, false);
    const b = await shot(ms, true);
    const d = await maxDiff(page, a, b, edges);
    assert.ok(d <= 2, `at ${ms} ms the pictures differ by ${d} levels`);
    moved = Math.max(moved, await maxDiff(page, first, a));
  }
  assert.ok(moved > 30, 'the ring turns');
  assert.deepEqual(p.errors, []);
  await p.close();
});
