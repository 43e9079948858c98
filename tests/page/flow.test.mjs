// Bridge flow of the page: start-up, the coalesced params message, state and meters pushes.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

after(closeAll);

let pg;
before(async () => {
  pg = await openPage();
});

test('start-up sends one ready, after every push handler exists, and no params or ui', async () => {
  const p = await openPage();
  await p.frames(3);
  const log = await p.log();
  assert.equal(log[0].name, 'ready');
  assert.deepEqual(log[0].payload, {});
  assert.equal(log.filter((m) => m.name === 'ready').length, 1);
  assert.deepEqual(log.filter((m) => m.name === 'params' || m.name === 'ui'), []);
  const handlers = await p.page.evaluate(() => window.__fake.readyHandlers);
  for (const name of ['state', 'meters', 'presetList', 'presetLoaded', 'reopen']) assert.ok(handlers.includes(name), name);
  assert.deepEqual(p.errors, []);
  assert.equal(await p.page.title(), 'Velmora Delay');
  await p.close();
});

// A page kept loaded while its window was closed hears `reopen` when a new window shows it: that
// window knows nothing of it yet.
test('reopened in a new window the page says ready again, its height and its open dialog, and taps start over', async () => {
  const p = await openPage();
  await p.state();
  await p.frames(3);
  await p.page.click('#tap'); // the first tap of a run sets nothing yet
  await p.page.click('#moreSum');
  await p.frames(3);
  await p.clear();

  await p.push('reopen', {});
  await p.frames(3);
  const log = await p.log();
  assert.equal(log[0].name, 'ready');
  assert.deepEqual(log[0].payload, {});
  assert.deepEqual(log.filter((m) => m.name === 'unfocus').map((m) => m.payload), [{ dialog: true }]);
  const fits = log.filter((m) => m.name === 'fit');
  assert.equal(fits.length, 1, 'the height goes again, unchanged as it is');
  assert.ok(fits[0].payload.h > 0);

  // A tap in the new window is the first of its run: it sets no time with the last window's tap.
  await p.page.click('#moreClose');
  await p.clear();
  await p.page.click('#tap');
  await p.frames(3);
  assert.deepEqual((await p.sent('params')).filter((m) => 'time' in m), []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('turning a knob before the first state sends nothing; after it the next change is sent', async () => {
  const p = await openPage();
  await p.page.locator('#k-fb').hover();
  await p.page.mouse.wheel(0, -100);
  await p.frames(3);
  assert.equal((await p.sent('params')).length, 0);
  assert.equal(await p.text('#k-fb ~ .kval'), '16%');
  await p.state();
  await p.page.mouse.wheel(0, -100);
  await p.frames(3);
  const params = await p.sent('params');
  assert.equal(params.length, 1);
  assert.ok(Math.abs(params[0].fb - (0.13 + 0.025 * 1.1)) < 1e-9);
  await p.close();
});
