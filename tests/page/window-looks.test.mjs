// How the page meets its window: the resize grip is there to drag, and negative mode restored
// with the instance shows from the first frame instead of fading in.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

after(closeAll);

// Filter transitions the root has started since the count was set up.
const countFades = (p) => p.page.evaluate(() => {
  window.__fades = 0;
  document.documentElement.addEventListener('transitionrun', (e) => {
    if (e.propertyName === 'filter') window.__fades++;
  });
});
const fades = (p) => p.page.evaluate(() => window.__fades);

test('negative mode restored by a state push shows at once; the Negative button fades', async () => {
  const p = await openPage({ reducedMotion: 'no-preference' });
  await countFades(p);
  await p.state({ neg: true });
  await p.frames(3);
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('neg')), true);
  assert.equal(await fades(p), 0, 'a restored negative must not fade in');

  await p.page.locator('#negBtn').click();
  await p.frames(3);
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('neg')), false);
  assert.equal(await fades(p), 1, 'the user\'s own switch fades');
  await p.close();
});

test('the resize grip is shown and sits in the panel\'s corner', async () => {
  const p = await openPage();
  await p.state();
  const grip = await p.page.locator('#grip').boundingBox();
  const panel = await p.page.locator('.unit').boundingBox();
  assert.ok(grip && grip.width > 0 && grip.height > 0, 'the grip is hidden');
  assert.ok(Math.abs(panel.x + panel.width - (grip.x + grip.width)) < 12 && Math.abs(panel.y + panel.height - (grip.y + grip.height)) < 12,
    `grip at ${JSON.stringify(grip)}, panel ${JSON.stringify(panel)}`);
  await p.close();
});

test('endless repeats ("∞", from a fallback font) move nothing below the readout row', async () => {
  for (const skin of [0, 1, 2]) {
    const p = await openPage();
    const layout = () => p.page.evaluate(() => ['.readouts', '#kMain', '#more', '#stage']
      .map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [s, r.top, r.height]; }));
    await p.state({ skin, fb: 0.5 });
    await p.frames(2);
    const before = await layout();
    await p.state({ skin, fb: 1.1 });
    await p.frames(2);
    assert.equal(await p.text('#rRep'), '∞');
    assert.deepEqual(await layout(), before, `skin ${skin}`);
    await p.close();
  }
});
