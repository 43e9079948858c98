// Toggle buttons, division chips and the sync rule, the ducking slider, and the echo map as a
// Time control. Each user action writes the store once (or in one batch) and redraws itself;
// the store's subscribers redraw the rest and send the change.

import { DIVS, TIME_MIN, TIME_MAX, divBeats, isSynced, syncTimeMs, pageValueOf } from './model.js';
import { params, set, batch } from './store.js';
import { $, el, setPressed, clamp } from './dom.js';
import { knobs } from './knob.js';
import { fmtDuck } from './format.js';
import { tapAt } from './tempotap.js';
import { gestureAround, inTypingField } from './gestures.js';

// ---- sync rule -------------------------------------------------------------------------------

// The Sync button shows params.sync; the chip row is dimmed while Sync is off (the remembered chip
// stays pressed); when synced, the Time knob follows the division at the page tempo.
export function applySync() {
  setPressed($('sync'), params.sync);
  const bpm = $('bpmVal');
  if (bpm) bpm.textContent = `${params.bpm} BPM`;
  const row = $('divs');
  if (row) {
    row.classList.toggle('off', !params.sync);
    for (const chip of row.querySelectorAll('.chip')) setPressed(chip, chip.dataset.div === params.div);
  }
  if (isSynced(params) && knobs.time) knobs.time.set(syncTimeMs(params.bpm, divBeats(params.div)), true);
}

export function clearDiv() {
  set({ div: null });
  const row = $('divs');
  if (row) for (const chip of row.querySelectorAll('.chip')) setPressed(chip, false);
}

// The Time knob's own user-change action: turning it by hand while Sync is lit frees the
// delay from the division but leaves the button lit.
export function onTimeTurned() {
  if (params.sync) clearDiv();
}

export function buildChips() {
  const row = $('divs');
  for (const [name] of DIVS) {
    const chip = el('button', { type: 'button', className: 'chip', 'aria-pressed': 'false', text: name }, row);
    chip.dataset.div = name;
    chip.addEventListener('click', () => batch(() => {
      set({ div: name, sync: true });
      applySync();
    }));
  }
}

// ---- toggles -----------------------------------------------------------------------------------
// The markup says what each button works: a switch button names its field (data-switch="agc")
// and is pressed while that field is on; a choice button names its field and value
// (data-choice="satType" data-value="tape") and is pressed while the field holds that value.
// Sync and the division chips have rules of their own (above).

const switchButtons = () => document.querySelectorAll('[data-switch]');
const choiceButtons = () => document.querySelectorAll('[data-choice]');

// Sets a choice (or a switch carried as two words) from any value, read as pageValueOf reads it.
export function setChoice(field, value) {
  set({ [field]: pageValueOf(field, value) });
  showChoices();
}

export function showChoices() {
  for (const b of choiceButtons()) setPressed(b, params[b.dataset.choice] === b.dataset.value);
}

export function showFlags() {
  for (const b of switchButtons()) setPressed(b, params[b.dataset.switch]);
}

// The division Sync chooses when it is lit with none chosen.
const SYNC_FALLBACK_DIV = '1/8';

export function attachToggles() {
  for (const b of choiceButtons()) b.addEventListener('click', () => setChoice(b.dataset.choice, b.dataset.value));
  // The Feedback knob shows the loop's cap, which some switches lift.
  for (const b of switchButtons()) {
    b.addEventListener('click', () => batch(() => {
      set({ [b.dataset.switch]: !params[b.dataset.switch] });
      showFlags();
      if (knobs.fb) knobs.fb.draw();
    }));
  }
  $('sync').addEventListener('click', () => batch(() => {
    const on = !params.sync;
    set(on && params.div == null ? { sync: on, div: SYNC_FALLBACK_DIV } : { sync: on });
    applySync();
  }));
  showChoices();
  showFlags();
}

// ---- ducking slider ------------------------------------------------------------------------------

export function setDuck(v, silent) {
  const x = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  const duck = clamp(x, 0, 1);
  const pct = Math.round(duck * 100);
  const s = $('duck');
  if (s) {
    s.value = String(pct);
    s.style.setProperty('--p', `${pct}%`);
  }
  const t = $('duckVal');
  if (t) t.textContent = fmtDuck(duck);
  set({ duck }, { send: !silent });
}

export function attachDuck() {
  const s = $('duck');
  s.addEventListener('input', () => setDuck(Number(s.value) / 100));
  s.addEventListener('dblclick', () => setDuck(0));
  setDuck(params.duck, true);
}

// ---- the echo map as a Time control ------------------------------------------------------------------

const MAP_DRAG = 0.006; // 115 px doubles the time
const MAP_DRAG_FINE = 0.0015;
const MAP_WHEEL = 0.05;

export function attachMapDrag() {
  const map = $('map');
  let drag = null;
  map.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      map.setPointerCapture(e.pointerId);
    } catch {
      /* synthetic or already released pointer */
    }
    drag = { x: e.clientX, t0: params.time };
    map.classList.add('dragging');
  });
  map.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x;
    const f = e.shiftKey ? MAP_DRAG_FINE : MAP_DRAG;
    knobs.time.set(clamp(drag.t0 * Math.exp(dx * f), TIME_MIN, TIME_MAX), false);
  });
  const end = () => {
    drag = null;
    map.classList.remove('dragging');
  };
  map.addEventListener('pointerup', end);
  map.addEventListener('pointercancel', end);
  map.addEventListener('lostpointercapture', end);
  map.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (!e.deltaY) return;
    knobs.time.set(clamp(params.time * Math.exp(-MAP_WHEEL * Math.sign(e.deltaY)), TIME_MIN, TIME_MAX), false);
  }, { passive: false });
}

// ---- tap tempo -------------------------------------------------------------------------------------
// The Tap button beside the time readout, and the T key while the page has the keyboard. Each tap
// that gives a time sets it with Sync off (the remembered division stays, as the Sync button
// leaves it), as one host gesture of Time, and of Sync when it was lit.

const TAP_KEY = 't';
const TAP_LIT_MS = 120;
let tapRun = [];
let tapLit = 0;

function tap(now) {
  const r = tapAt(tapRun, now);
  tapRun = r.run;
  const b = $('tap');
  if (b) {
    b.classList.add('tapped');
    clearTimeout(tapLit);
    tapLit = setTimeout(() => b.classList.remove('tapped'), TAP_LIT_MS);
  }
  if (r.ms === null) return;
  gestureAround(params.sync ? ['time', 'sync'] : ['time'], () => batch(() => {
    set({ sync: false });
    applySync();
    knobs.time.set(r.ms, false);
  }));
}

// A tap counts from the moment of the press (the event's time stamp, on the page clock), not from
// when its handler runs: a busy page runs handlers late and unevenly, and the taps' tempo must
// not wobble with it.
const pressedAt = (e) => (Number.isFinite(e.timeStamp) && e.timeStamp > 0 ? e.timeStamp : performance.now());

// A new window starts a new run of taps.
export function forgetTaps() {
  tapRun = [];
}

export function attachTap() {
  $('tap').addEventListener('pointerdown', (e) => {
    if (e.button === 0) tap(pressedAt(e));
  });
  document.addEventListener('keydown', (e) => {
    if (String(e.key || '').toLowerCase() !== TAP_KEY || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
    if (inTypingField(e.target)) return;
    e.preventDefault();
    tap(pressedAt(e));
  });
}
