// Knobs, toggles, chips, the sync rule and the ducking slider, worked in the page as a user
// would, checked against what the page shows and what it sends.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

let pg;
before(async () => {
  pg = await openPage();
});
after(closeAll);

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} is not ${b}`);
const kval = (key) => `#k-${key} ~ .kval`;

// Back to the plug-in's defaults, with the first state applied and an empty log.
async function reset(changes = {}) {
  await pg.page.evaluate(() => {
    document.getElementById('more').open = false;
  });
  await pg.state(changes);
  await pg.frames(2);
  await pg.clear();
}

// Sends whatever is queued and returns the params messages since the last reset.
async function params() {
  await pg.frames(2);
  return pg.sent('params');
}

// Clicks like a user; controls inside the More drawer need it open, the others need it closed
// (the open drawer covers the lower part of the panel).
async function click(selector) {
  await pg.page.evaluate((sel) => {
    const more = document.getElementById('more');
    more.open = !!document.querySelector(sel).closest('#more');
  }, selector);
  await pg.page.locator(selector).first().click();
}

async function typeInto(key, text, finish = 'Enter') {
  await click(kval(key));
  const input = pg.page.locator(`${kval(key)} input.kin`);
  await input.fill(text);
  await input.press(finish);
}

async function wheel(selector, deltaY, count = 1, shiftKey = false) {
  await pg.page.evaluate(([sel, dy, n, shift]) => {
    const target = document.querySelector(sel);
    for (let i = 0; i < n; i++) {
      target.dispatchEvent(new WheelEvent('wheel', { deltaY: dy, shiftKey: shift, bubbles: true, cancelable: true }));
    }
  }, [selector, deltaY, count, shiftKey]);
}

test('five knob moves within one frame give one params message with the last values', async () => {
  await reset();
  await wheel('#k-fb', -120, 5);
  const sent = await params();
  assert.equal(sent.length, 1);
  near(sent[0].fb, 0.13 + 5 * 0.025 * 1.1);
  assert.equal(await pg.text(kval('fb')), '27%');
});

test('a state push moves knobs and toggles but sends nothing back', async () => {
  await reset();
  await pg.state({ fb: 0.8, mix: 1, pan: -0.3, bypass: true, agc: true, mode: 'normal', satType: 'fuzz', sync: false, duck: 0.37 });
  await pg.frames(3);
  // The previous test's wheel gesture may still close late on a loaded machine; that close is
  // not an answer to this push.
  const answers = (await pg.log()).filter((e) => !(e.name === 'touch' && e.payload.on === false));
  assert.deepEqual(answers, []);
  assert.equal(await pg.text(kval('fb')), '80%');
  assert.equal(await pg.text(kval('mix')), 'WET');
  assert.equal(await pg.text(kval('pan')), 'L 30');
  assert.equal(await pg.text('#duckVal'), '37%');
  for (const [sel, on] of [['#bypass', true], ['#agc', true], ['#mNormal', true], ['#mPP', false], ['#stFuzz', true], ['#stTape', false], ['#sync', false]]) {
    assert.equal(await pg.pressed(sel), on, sel);
  }
});

test('state fields: absent booleans switch off, absent or odd names fall back, absent numbers stay', async () => {
  const rows = [
    [{ agc: true }, { agc: undefined }, '#agc', false],
    [{ satType: 'fuzz' }, { satType: undefined }, '#stTape', true],
    [{ satType: 'tape' }, { satType: 'TUBE' }, '#stTube', true],
    [{ mode: 'normal' }, { mode: 'pingpong' }, '#mPP', true],
    [{ mode: 'pp' }, { mode: 'normal' }, '#mNormal', true],
    [{ sat: true }, { sat: undefined }, '#satOn', false],
    [{ dryKill: true }, { dryKill: undefined }, '#dryKill', false],
  ];
  for (const [first, second, sel, want] of rows) {
    await reset(first);
    await pg.state(second);
    assert.equal(await pg.pressed(sel), want, `${JSON.stringify(second)} → ${sel}`);
  }
  await reset({ fb: 0.5, duck: 0.2 });
  await pg.state({ fb: undefined, duck: null, mix: null });
  assert.equal(await pg.text(kval('fb')), '50%');
  assert.equal(await pg.text(kval('mix')), '40% wet');
  assert.equal(await pg.text('#duckVal'), '20%');
  assert.deepEqual(await pg.log(), []);
});

test('state clamps pushed values to the knob ranges and shows the pushed version', async () => {
  await reset();
  await pg.state({ time: 5000, fb: -2, version: '1.3.0' });
  await pg.state({ sync: false, time: 5000, fb: -2, version: '' });
  assert.equal(await pg.text(kval('time')), '2.00 s');
  assert.equal(await pg.text(kval('fb')), '0%');
  assert.equal(await pg.text('#ver'), 'v1.3.0');
});

test('sync false in a state clears the division; pressing Sync then selects 1/8', async () => {
  await reset({ div: '1/4' });
  assert.equal(await pg.pressed('#divs .chip[data-div="1/4"]'), true);
  await pg.state({ sync: false, div: '1/4' });
  assert.equal(await pg.page.locator('#divs .chip[aria-pressed="true"]').count(), 0);
  await click('#sync');
  assert.equal(await pg.pressed('#sync'), true);
  assert.equal(await pg.pressed('#divs .chip[data-div="1/8"]'), true);
  assert.equal(await pg.text(kval('time')), '250 ms');
  const sent = await params();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].sync, true);
  assert.equal(sent[0].div, '1/8');
  near(sent[0].time, 250, 1e-9);
});

test('synced time follows the division at the host tempo, whatever time the state says', async () => {
  const rows = [
    [{ sync: true, div: '1/4', bpm: 100, time: 1234 }, '600 ms'],
    [{ sync: true, div: '1/2', bpm: 40, time: 100 }, '2.00 s'],
    [{ sync: true, div: '', bpm: 120, time: 400 }, '250 ms'], // empty division: the page keeps 1/8
    [{ sync: false, div: '1/4', bpm: 100, time: 1234 }, '1.23 s'],
  ];
  for (const [s, want] of rows) {
    await reset();
    await pg.state(s);
    assert.equal(await pg.text(kval('time')), want, JSON.stringify(s));
  }
  assert.deepEqual(await pg.log(), []);
});

test('a meters push with a new tempo retimes a synced Time without sending params', async () => {
  await reset();
  await pg.push('meters', { l: 0.1, r: 0.2, gr: 0, playing: true, time: 3, bpm: 90.4, wl: [], wr: [] });
  await pg.frames(3);
  assert.equal(await pg.text(kval('time')), '333 ms');
  assert.deepEqual(await pg.log(), []);
  // The next change carries the page tempo's time.
  await click('#bypass');
  const sent = await params();
  near(sent[0].time, 60 / 90 * 0.5 * 1000, 1e-6);
  // A zero or missing tempo changes nothing.
  await pg.push('meters', { bpm: 0 });
  await pg.push('meters', {});
  assert.equal(await pg.text(kval('time')), '333 ms');
});

test('a state with skin -1 is answered by one ui message with the skin on screen', async () => {
  await reset();
  await pg.state({ skin: -1 });
  await pg.frames(2);
  assert.deepEqual(await pg.log().then((l) => l.map((m) => [m.name, m.payload])), [['ui', { skin: 0 }]]);
  const other = await openPage({ storage: { 'velmora.skin': 'tessaly2' } });
  await other.state({ skin: -1 });
  assert.deepEqual(await other.sent('ui'), [{ skin: 2 }]);
  await other.close();
});

test('Time knob drag: up 50 px reads 995 ms, up 100 px ends at 2000 ms', async () => {
  for (const [dy, want] of [[-50, '995 ms'], [-100, '2.00 s']]) {
    await reset({ sync: false });
    await pg.drag('#k-time', 0, dy, { steps: 7 });
    assert.equal(await pg.text(kval('time')), want);
  }
  // Fine drag: Shift moves a fifth as far.
  await reset({ sync: false });
  await pg.drag('#k-time', 0, -50, { steps: 5, shift: true });
  assert.equal(await pg.text(kval('time')), '330 ms');
});

test('turning Time while synced clears the chips, keeps Sync lit and sends sync false', async () => {
  await reset();
  await pg.drag('#k-time', 0, -20);
  assert.equal(await pg.page.locator('#divs .chip[aria-pressed="true"]').count(), 0);
  assert.equal(await pg.pressed('#sync'), true);
  let sent = await params();
  assert.ok(sent.length >= 1);
  assert.equal(sent.at(-1).sync, false);
  assert.equal(sent.at(-1).div, '');
  await click('#sync');
  assert.equal(await pg.pressed('#sync'), false);
  await click('#sync');
  assert.equal(await pg.pressed('#divs .chip[data-div="1/8"]'), true);
  assert.equal(await pg.text(kval('time')), '250 ms');
  sent = await params();
  assert.equal(sent.at(-1).sync, true);
  assert.equal(sent.at(-1).div, '1/8');
});

test('Sync off keeps the chosen chip remembered but dim; on again brings it back', async () => {
  await reset();
  await click('#divs .chip[data-div="1/4D"]');
  assert.equal(await pg.text(kval('time')), '750 ms');
  await click('#sync');
  assert.equal(await pg.pressed('#divs .chip[data-div="1/4D"]'), true);
  assert.equal(await pg.attr('#divs', 'class'), 'divs off');
  const dim = await pg.page.evaluate(() => {
    const c = (sel) => getComputedStyle(document.querySelector(sel)).color;
    return [c('#divs .chip[data-div="1/4D"]'), c('#divs .chip[data-div="1/2"]')];
  });
  assert.equal(dim[0], dim[1]);
  let sent = await params();
  assert.equal(sent.at(-1).sync, false);
  assert.equal(sent.at(-1).div, '1/4D');
  await click('#sync');
  assert.equal(await pg.attr('#divs', 'class'), 'divs');
  sent = await params();
  assert.equal(sent.at(-1).sync, true);
  assert.equal(sent.at(-1).div, '1/4D');
});

test('Sync lit without a division sends sync false and an empty division', async () => {
  await reset();
  await pg.state({ sync: true, div: '1/8', time: 250 });
  await typeInto('time', '400');
  const sent = await params();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].sync, false);
  assert.equal(sent[0].div, '');
  near(sent[0].time, 400, 1e-9);
  assert.equal(await pg.pressed('#sync'), true);
});

test('typed values: seconds, clamping, percentages, warning arc above 100 %', async () => {
  const rows = [
    ['time', '1.5s', '1.50 s', { sync: false }],
    ['time', '1.5 ms', '20 ms', { sync: false }],
    ['mix', '50', '50% wet', {}],
    ['fb', '1.05', '105%', {}],
    ['fb', '105', '105%', {}],
    ['fb', '0.5', '50%', {}],
    ['pan', 'R 30', 'R 30', {}],
    ['res', '+6', '+6.0 dB', {}],
    ['crazy', 'abc', 'OFF', {}],
  ];
  for (const [key, text, want, state] of rows) {
    await reset(state);
    await typeInto(key, text);
    assert.equal(await pg.text(kval(key)), want, `${key} "${text}"`);
  }
  await reset();
  const arc = async () => pg.page.evaluate(() => getComputedStyle(document.querySelector('#k-fb .val')).stroke);
  const normal = await arc();
  await typeInto('fb', '105');
  assert.equal(await arc(), 'rgb(255, 61, 127)');
  await typeInto('fb', '100');
  assert.equal(await arc(), normal);
});

test('value entry: Enter on an unchanged pan keeps -0.30; Escape cancels; Enter sends unfocus', async () => {
  await reset({ pan: -0.3 });
  await click(kval('pan'));
  const input = pg.page.locator(`${kval('pan')} input.kin`);
  assert.equal(await input.inputValue(), 'L 30');
  assert.equal(await input.getAttribute('aria-label'), 'Pan value');
  await input.press('Enter');
  assert.equal(await pg.text(kval('pan')), 'L 30');
  let sent = await params();
  if (sent.length) near(sent.at(-1).pan, -0.3, 1e-12);
  assert.equal((await pg.sent('unfocus')).length, 1);

  await reset();
  await typeInto('mix', '90', 'Escape');
  assert.equal(await pg.text(kval('mix')), '40% wet');
  assert.equal((await pg.sent('unfocus')).length, 1);
  sent = await params();
  assert.equal(sent.length, 0);
  // Typing in the entry moves no knob and reaches no page shortcut.
  await click(kval('mix'));
  await pg.page.keyboard.type('70');
  await pg.page.locator('#mPP').click(); // losing the focus applies
  assert.equal(await pg.text(kval('mix')), '70% wet');
});

test('a typed value applies when the pointer goes down anywhere else, and the keys go back', async () => {
  // A point of the panel itself, with nothing on it: inside its left padding, halfway down.
  const emptyPanel = () => pg.page.evaluate(() => {
    const r = document.getElementById('unit').getBoundingClientRect();
    const at = { x: r.left + 10, y: r.top + r.height / 2 };
    return document.elementFromPoint(at.x, at.y).id === 'unit' ? at : null;
  });
  const centre = async (selector) => {
    const b = await pg.page.locator(selector).first().boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const rows = [
    ['empty panel space', emptyPanel],
    ['the echo map', () => centre('#map')],
    ['the readout row', () => centre('.readouts')],
    ['another knob', () => centre('#k-mix')],
    ['the same knob', () => centre('#k-fb')],
  ];
  for (const [where, point] of rows) {
    await reset();
    await click(kval('fb'));
    await pg.page.locator(`${kval('fb')} input.kin`).fill('50');
    const at = await point();
    assert.ok(at, where);
    await pg.page.mouse.move(at.x, at.y);
    await pg.page.mouse.down();
    assert.equal(await pg.page.locator('input.kin').count(), 0, `${where}: the entry closes at the press`);
    await pg.page.mouse.up();
    assert.equal(await pg.text(kval('fb')), '50%', where);
    near((await params()).at(-1).fb, 0.5);
    assert.ok((await pg.sent('unfocus')).length >= 1, `${where}: the keys go back`);
    assert.equal(await pg.page.evaluate(() => document.activeElement === document.body), true, where);
    assert.equal(await pg.text(kval('mix')), '40% wet', `${where}: a press alone moves nothing`);
  }
});

test('a knob below 0.2 % of its travel shows no value arc', async () => {
  await reset({ drive: 0.001, mix: 0.5 });
  assert.equal(await pg.attr('#k-drive .val', 'd'), '');
  assert.notEqual(await pg.attr('#k-mix .val', 'd'), '');
  assert.equal(await pg.attr('#k-mix', 'aria-valuenow'), '0.500');
  assert.equal(await pg.attr('#k-mix', 'aria-valuetext'), '50% wet');
});

test('wheel: one fixed step per event against the delta, finer with Shift; double-click resets', async () => {
  await reset();
  await wheel('#k-mix', -3);
  assert.equal(await pg.text(kval('mix')), '43% wet');
  await wheel('#k-mix', 500, 2);
  assert.equal(await pg.text(kval('mix')), '38% wet');
  await wheel('#k-mix', -1, 2, true);
  assert.equal(await pg.text(kval('mix')), '39% wet');
  await pg.page.locator('#k-mix').dblclick();
  assert.equal(await pg.text(kval('mix')), '40% wet');
  await pg.page.locator('#k-fb').dblclick();
  assert.equal(await pg.text(kval('fb')), '13%');
});

test('toggles: modes and saturation types are exclusive; Fuzz leaves saturation off', async () => {
  await reset({ sat: false });
  await click('#stFuzz');
  assert.equal(await pg.pressed('#satOn'), false);
  assert.deepEqual(await Promise.all(['#stTape', '#stTube', '#stFuzz'].map((s) => pg.pressed(s))), [false, false, true]);
  await click('#mNormal');
  assert.deepEqual([await pg.pressed('#mNormal'), await pg.pressed('#mPP')], [true, false]);
  await click('#bypass');
  await click('#dryKill');
  const sent = await params();
  const last = sent.at(-1);
  assert.equal(last.sat, false);
  assert.equal(last.satType, 'fuzz');
  assert.equal(last.mode, 'normal');
  assert.equal(last.bypass, true);
  assert.equal(last.dryKill, true);
  assert.equal(last.agc, false);
});

test('ducking slider: moves send the amount, double-click resets to OFF', async () => {
  await reset();
  await pg.page.evaluate(() => {
    const s = document.getElementById('duck');
    s.value = '45';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await pg.text('#duckVal'), '45%');
  assert.equal(await pg.page.evaluate(() => document.getElementById('duck').style.getPropertyValue('--p')), '45%');
  let sent = await params();
  near(sent.at(-1).duck, 0.45, 1e-12);
  await pg.page.evaluate(() => document.getElementById('duck').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  assert.equal(await pg.text('#duckVal'), 'OFF');
  sent = await params();
  assert.equal(sent.at(-1).duck, 0);
  // window.setDuck: non-numbers count as 0, silent sets send nothing.
  await pg.clear();
  await pg.page.evaluate(() => window.setDuck(0.8, true));
  assert.equal(await pg.text('#duckVal'), '80%');
  await pg.page.evaluate(() => window.setDuck('x', true));
  assert.equal(await pg.text('#duckVal'), 'OFF');
  assert.equal((await params()).length, 0);
});

test('echo map drag: 115 px to the right doubles the time and frees it from the division', async () => {
  await reset();
  await pg.drag('#map', 115, 0, { steps: 4 });
  const sent = await params();
  const t = sent.at(-1).time;
  assert.ok(Math.abs(t - 250 * Math.exp(0.69)) < 0.5, `time ${t}`);
  assert.equal(sent.at(-1).sync, false);
  await wheel('#map', -100);
  const after = (await params()).at(-1).time;
  near(after, t * Math.exp(0.05), 1e-6);
});
