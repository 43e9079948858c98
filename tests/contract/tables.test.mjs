// The contract tables and the header generated from them: the committed tables pass their
// checks and say what the bridge and hosts rely on; a broken table stops the generator.

import test from 'node:test';
import assert from 'node:assert/strict';
import { loadTables, checkTables, expandFields, pageForm, generate } from '../../contract/generate.mjs';

const tables = () => structuredClone(loadTables());

test('the committed tables pass and carry the bridge forms hosts and the page rely on', () => {
  const t = tables();
  checkTables(t);
  const params = t.parameters.parameters;
  assert.equal(params.length, 20);
  const names = (list) => list.map((m) => m.name);
  assert.deepEqual(names(t.messages.toNative), ['ready', 'params', 'panic', 'unfocus', 'touch', 'ui', 'openUrl', 'fit',
    'resize', 'presetSave', 'presetLoad', 'presetDelete', 'updateDismiss']);
  for (const m of ['state', 'meters', 'presetList', 'presetLoaded', 'update']) assert.ok(names(t.messages.toPage).includes(m), m);

  const byId = Object.fromEntries(params.map((p) => [p.id, p]));
  assert.deepEqual(pageForm(byId.pingpong), { field: 'mode', kind: 'word', on: 'pp', off: 'normal' });
  assert.deepEqual(pageForm(byId.satType), { field: 'satType', kind: 'name', case: 'lower', unknown: 'first' });
  assert.deepEqual(pageForm(byId.div), { field: 'div', kind: 'name', case: 'exact', unknown: 'keep' });
  assert.deepEqual(pageForm(byId.sync), { field: 'sync', kind: 'truth' });

  const state = t.messages.toPage.find((m) => m.name === 'state');
  assert.deepEqual(expandFields(state, params).map((f) => f.name), [
    'time', 'fb', 'hp', 'lp', 'res', 'drive', 'wob', 'mix', 'width', 'pan', 'duck', 'crazy', 'mode', 'sat',
    'satType', 'agc', 'dryKill', 'bypass', 'sync', 'div', 'bpm', 'version', 'tint', 'neg', 'skin']);
});

test('a broken table is refused with what is wrong', () => {
  const param = (t, id) => t.parameters.parameters.find((p) => p.id === id);
  const cases = [
    ['a gap in the host indices', (t) => { param(t, 'div').index = 20; }, /host indices/],
    ['an id given twice', (t) => { param(t, 'fb').id = 'time'; }, /given twice/],
    ['two parameters on one bridge field', (t) => { param(t, 'sat').page = { field: 'mode' }; }, /page field "mode"/],
    ['a default outside the range', (t) => { param(t, 'hp').default = 5; }, /default outside/],
    ['a centre outside the range', (t) => { param(t, 'lp').centre = 20000; }, /centre outside/],
    ['a choice default past the last name', (t) => { param(t, 'div').default = 8; }, /not a choice index/],
    ['beats that do not match the choices', (t) => { param(t, 'div').beats.pop(); }, /one length in beats/],
    ['a switch with one word', (t) => { param(t, 'pingpong').page.off = ''; }, /two different words/],
    ['a message given twice', (t) => { t.messages.toPage.push({ name: 'ready', fields: [] }); }, /message "ready" given twice/],
    ['a field a message carries twice', (t) => { t.messages.toPage[0].fields.push({ name: 'div', type: 'text' }); }, /carries "div" twice/],
    ['a version that is not three numbers', (t) => { t.product.version = '1.2'; }, /three numbers/],
  ];
  for (const [what, breakIt, message] of cases) {
    const t = tables();
    breakIt(t);
    assert.throws(() => checkTables(t), message, what);
  }
});

test('the header lists parameters by host index and keeps every number as the table has it', () => {
  const h = generate({ vendorHost: 'example.test' });
  assert.match(h, /crazy = 10,\n\s+duck = 11,/);
  assert.match(h, /vendorHost = "example\.test"/);
  assert.match(h, /updateFeed = "https:\/\/example\.test\/updates\/velmora-delay\.json"/);
  assert.match(h, /backgroundArgb = 0xff0e061c;/);

  // Every float literal reads back as the single-precision value of the table's number.
  const time = h.match(/\{ Param::fb, "fb", "Feedback", ParamType::floating, ([^,]+), ([^,]+), \w+, [^,]+, ([^,]+),/);
  assert.deepEqual(time.slice(1).map((s) => Math.fround(parseFloat(s))), [0, 1.1, 0.13].map(Math.fround));
  const beats = h.match(/divBeats \{ ([^}]+) \}/)[1].split(', ').map((s) => Math.fround(parseFloat(s)));
  assert.deepEqual(beats, [0.25, 1 / 3, 0.5, 2 / 3, 0.75, 1, 1.5, 2].map(Math.fround));
});
