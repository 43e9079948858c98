// Host gestures, keys and focus: the order and timing of touch, params and unfocus as the fake
// bridge records them, keyed controls, the wheel gesture, Space and Enter, selection guards.
//
// Timing tests run on the page's fake clock (frames every 16 ms of page time, timers fire only
// when the test advances it), so "400 ms after the last step" is measured, not waited for.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

after(closeAll);

let pg; // real clock
before(async () => {
  pg = await openPage();
  await pg.state();
  await pg.frames(2);
});

// A fresh page with the first state applied, on a paused fake clock.
async function clockedPage() {
  const p = await openPage();
  await p.state();
  await p.frames(2);
  await p.page.clock.install();
  await p.page.clock.pauseAt(Date.now() + 1000);
  await p.clear();
  return p;
}

const now = (p) => p.page.evaluate(() => performance.now());
const touches = (log) => log.filter((m) => m.name === 'touch').map((m) => `${m.payload.key}:${m.payload.on ? 'on' : 'off'}`);
const centre = async (p, selector, fx = 0.5) => {
  const b = await p.page.locator(selector).first().boundingBox();
  return [b.x + b.width * fx, b.y + b.height / 2];
};

// One wheel step on whatever lies under (x, y), as a real wheel event would arrive.
const wheelAt = (p, [x, y], deltaY = -100) => p.page.evaluate(([px, py, dy]) => {
  const t = document.elementFromPoint(px, py);
  t.dispatchEvent(new WheelEvent('wheel', { deltaY: dy, clientX: px, clientY: py, bubbles: true, cancelable: true }));
}, [x, y, deltaY]);

test('clicking Bypass: touch on at the press, unfocus, one params, touch off two frames after release', async () => {
  const p = await clockedPage();
  const [x, y] = await centre(p, '#bypass');
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  const pressed = (await p.log()).map((m) => m.name);
  assert.deepEqual(pressed, ['touch'], 'touch on goes out at once');
  await p.page.mouse.up();
  const released = await now(p);
  await p.page.clock.runFor(100);
  const log = await p.log();
  assert.deepEqual(log.map((m) => m.name), ['touch', 'unfocus', 'params', 'touch']);
  assert.deepEqual(touches(log), ['bypass:on', 'bypass:off']);
  assert.equal(log[2].payload.bypass, true);
  const off = log[3].t - released;
  assert.ok(off >= 16 && off <= 48, `touch off ${off} ms after the release`);
  assert.ok(log[2].t < log[3].t);
  assert.equal(await p.page.evaluate(() => document.activeElement === document.body), true, 'the button does not keep the focus');
  await p.close();
});

test('four wheel steps 100 ms apart are one gesture, closed 400 ms after the last step', async () => {
  const p = await clockedPage();
  const at = await centre(p, '#k-mix');
  let last = 0;
  for (let i = 0; i < 4; i++) {
    if (i) await p.page.clock.runFor(100);
    await wheelAt(p, at);
    last = await now(p);
  }
  await p.page.clock.runFor(390);
  assert.deepEqual(touches(await p.log()), ['mix:on'], 'still open just before 400 ms');
  await p.page.clock.runFor(80);
  const log = await p.log();
  assert.deepEqual(touches(log), ['mix:on', 'mix:off']);
  const off = log.find((m) => m.name === 'touch' && !m.payload.on).t - last;
  assert.ok(off >= 400 && off <= 450, `touch off ${off} ms after the fourth step`);
  const params = log.filter((m) => m.name === 'params');
  assert.equal(params.length, 4);
  assert.ok(params.at(-1).t < log.at(-1).t, 'the last value goes out before the gesture ends');
  await p.close();
});

test('pressing Heat during a Mix wheel gesture: drive on at once, mix off two frames later, no late off', async () => {
  const p = await clockedPage();
  await wheelAt(p, await centre(p, '#k-mix'));
  await p.page.clock.runFor(100);
  const [x, y] = await centre(p, '#k-drive');
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  const pressed = await now(p);
  assert.deepEqual(touches(await p.log()), ['mix:on', 'drive:on']);
  await p.page.clock.runFor(450);
  let log = await p.log();
  assert.deepEqual(touches(log), ['mix:on', 'drive:on', 'mix:off'], 'the wheel timer no longer fires');
  const mixOff = log.find((m) => m.name === 'touch' && m.payload.key === 'mix' && !m.payload.on).t - pressed;
  assert.ok(mixOff >= 16 && mixOff <= 48, `mix off ${mixOff} ms after the press`);
  await p.page.mouse.up();
  await p.page.clock.runFor(100);
  log = await p.log();
  assert.deepEqual(touches(log), ['mix:on', 'drive:on', 'mix:off', 'drive:off']);
  await p.close();
});

test('dragging Feedback: one touch on, params at most one per frame, one touch off', async () => {
  await pg.clear();
  await pg.drag('#k-fb', 0, -60, { steps: 12 });
  await pg.frames(4);
  const log = await pg.log();
  assert.deepEqual(touches(log), ['fb:on', 'fb:off']);
  assert.equal(log[0].name, 'touch');
  assert.equal(log.at(-1).name, 'touch');
  const params = log.filter((m) => m.name === 'params');
  assert.ok(params.length >= 1 && params.length <= 12, `${params.length} params`);
  assert.ok(Math.abs(params.at(-1).payload.fb - 0.13 - 60 * 0.006 * 1.1) < 1e-9);
});

test('the key a press begins a gesture for', async () => {
  await pg.page.evaluate(() => { document.getElementById('more').open = true; });
  await pg.frames(2);
  const curve = await pg.page.locator('#fcurve').boundingBox();
  const frac = (f) => Math.log(f / 20) / Math.log(1000);
  const rows = [
    ['the filter curve near its right dot', [curve.x + curve.width * (frac(6000) + 0.03), curve.y + curve.height / 2], 'lp'],
    ['the filter curve near its left dot', [curve.x + curve.width * (frac(120) - 0.03), curve.y + curve.height / 2], 'hp'],
    ['the Resonance knob', await centre(pg, '#k-res'), 'res'],
    ['saturation on', await centre(pg, '#satOn'), 'sat'],
    ['Tube', await centre(pg, '#stTube'), 'satType'],
    ['Sync', await centre(pg, '#sync'), 'sync'],
    ['Auto gain', await centre(pg, '#agc'), 'agc'],
    ['Kill dry', await centre(pg, '#dryKill'), 'dryKill'],
    ['the ducking slider', await centre(pg, '#duck'), 'duck'],
  ];
  const closed = [
    ['the echo map', () => centre(pg, '#map'), 'time'],
    ['a division chip', () => centre(pg, '#divs .chip:nth-child(4)'), 'div'],
    ['Normal', () => centre(pg, '#mNormal'), 'mode'],
    ['the Time knob', () => centre(pg, '#k-time'), 'time'],
    ['Pan', () => centre(pg, '#k-pan'), 'pan'],
    ['Negative', () => centre(pg, '#negBtn'), null],
    ['the value text of Mix', () => centre(pg, '#k-mix ~ .kval'), null],
    ['the tape counter', () => centre(pg, '#osdR'), null],
  ];
  const press = async (name, [x, y], key) => {
    await pg.clear();
    await pg.page.mouse.move(x, y);
    await pg.page.mouse.down();
    const log = await pg.log();
    await pg.page.mouse.up();
    assert.deepEqual(touches(log), key ? [`${key}:on`] : [], name);
    // A value entry that opened is closed again.
    if (await pg.page.locator('input.kin').count()) await pg.page.keyboard.press('Escape');
    await pg.frames(3);
  };
  for (const [name, at, key] of rows) await press(name, at, key);
  await pg.page.evaluate(() => { document.getElementById('more').open = false; });
  await pg.frames(2);
  for (const [name, at, key] of closed) await press(name, await at(), key);
  await pg.state();
});

test('Space and Enter with no text field focused hand the keys back and press nothing', async () => {
  const p = await clockedPage();
  for (const key of ['Space', 'Enter']) {
    await p.clear();
    // Focus on a button: the focus drop-out timer has not run yet on the paused clock.
    await p.page.evaluate(() => document.getElementById('bypass').focus());
    await p.page.keyboard.press(key);
    await p.page.clock.runFor(100);
    assert.equal(await p.pressed('#bypass'), false, key);
    const log = await p.log();
    assert.deepEqual(log.map((m) => m.name), ['unfocus'], key);
    assert.equal(await p.page.evaluate(() => document.activeElement === document.body), true, key);
  }
  await p.clear();
  await p.page.keyboard.press('Space');
  assert.deepEqual(await p.sent('unfocus'), [{}], 'also with nothing focused');
  await p.close();
});

test('typing a preset name with spaces works; Enter in the field saves', async () => {
  await pg.page.click('#psOpen');
  await pg.page.click('#pwName');
  await pg.clear();
  await pg.page.keyboard.type('Late Bus 2');
  assert.equal(await pg.page.inputValue('#pwName'), 'Late Bus 2');
  await pg.page.keyboard.press('Enter');
  const saves = await pg.sent('presetSave');
  assert.deepEqual(saves.map((s) => s.name), ['Late Bus 2']);
  await pg.frames(2);
  assert.deepEqual(await pg.sent('unfocus'), [], 'keys in the name field stay with the page');
  assert.equal(await pg.page.evaluate(() => document.activeElement.id), 'pwName');
  await pg.page.click('#pwClose');
});

test('the preset list keeps the focus until a choice; focusable controls do not', async () => {
  await pg.page.click('#preset');
  await pg.frames(3);
  assert.equal(await pg.page.evaluate(() => document.activeElement.id), 'presetMenu');
  await pg.page.keyboard.press('Escape');
  for (const sel of ['#moreSum', '#k-fb', '#osdL', '#psNext', '#preset']) {
    await pg.page.focus(sel);
    await pg.frames(3);
    assert.equal(await pg.page.evaluate(() => document.activeElement === document.body), true, sel);
  }
});

test('double and triple clicks select no text outside text fields', async () => {
  for (const sel of ['#osdR', '.byline', '.readouts', '#k-fb ~ .klabel']) {
    await pg.page.evaluate(() => window.getSelection().removeAllRanges());
    await pg.page.dblclick(sel);
    await pg.page.click(sel, { clickCount: 3 });
    assert.equal(await pg.page.evaluate(() => window.getSelection().toString()), '', sel);
  }
  await pg.page.click('#psOpen');
  await pg.page.fill('#pwName', 'word select');
  await pg.page.dblclick('#pwName');
  assert.notEqual(await pg.page.evaluate(() => {
    const i = document.getElementById('pwName');
    return i.selectionEnd - i.selectionStart;
  }), 0, 'the name field still selects');
  await pg.page.keyboard.press('Escape');
});
