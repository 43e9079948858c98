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
  for (const name of ['state', 'meters', 'presetList', 'presetLoaded']) assert.ok(handlers.includes(name), name);
  assert.deepEqual(p.errors, []);
  assert.equal(await p.page.title(), 'Velmora Delay');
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
