// The bridge flow: update() after every change, one coalesced params message per animation
// frame, and the appliers of the state and meters pushes, which never echo anything back.

import { P, flags, storeMeter, paramsPayload, isDivName } from './state.js';
import { emit } from './bridge.js';
import { $ } from './dom.js';
import { knobs } from './knob.js';
import { applySync, clearDiv, setMode, setSat, showFlags, setDuck } from './controls.js';
import { drawFilter } from './filtercurve.js';
import { readouts, metersChanged } from './echomap.js';
import { setTint, setNeg, setSkinIndex, skinIndex } from './skins.js';

// Every control calls this after it changed P.
export function update() {
  drawFilter();
  readouts();
  if (!flags.APPLYING && flags.GOT_STATE) sendParams();
}

let queued = false;

// Any number of changes within one frame produce one message with the values of that frame.
export function sendParams() {
  if (queued) return;
  queued = true;
  requestAnimationFrame(() => {
    queued = false;
    emit('params', paramsPayload(P));
  });
}

const KNOB_KEYS = ['time', 'fb', 'hp', 'lp', 'res', 'drive', 'wob', 'mix', 'width', 'pan', 'crazy'];
const FLAG_KEYS = ['sat', 'agc', 'dryKill', 'bypass'];

const present = (s, k) => s[k] !== undefined && s[k] !== null;

// A host tempo as the page keeps it: a whole number of beats per minute, or null when the
// value is absent, zero or unusable.
function tempoOf(v) {
  const b = Math.round(Number(v));
  return Number.isFinite(b) && b >= 1 ? b : null;
}

export function applyState(s) {
  flags.APPLYING = true;
  try {
    const bpm = tempoOf(s.bpm);
    if (bpm !== null) P.bpm = bpm;

    for (const k of KNOB_KEYS) if (present(s, k) && knobs[k]) knobs[k].set(Number(s[k]), true);

    for (const k of FLAG_KEYS) P[k] = !!s[k];
    showFlags();

    P.sync = !!s.sync;
    if (P.sync) {
      if (typeof s.div === 'string' && isDivName(s.div)) P.div = s.div;
    } else {
      clearDiv();
    }

    setSat(typeof s.satType === 'string' ? s.satType.toLowerCase() : 'tape');
    setMode(s.mode === 'normal' ? 'normal' : 'pp');

    applySync();

    if (knobs.fb) knobs.fb.draw();
    update();

    if (present(s, 'duck')) setDuck(Number(s.duck), true);
    if (present(s, 'tint')) setTint(Number(s.tint), false);
    if (present(s, 'version') && String(s.version) !== '') $('ver').textContent = `v${s.version}`;
    if (present(s, 'neg')) setNeg(!!s.neg, false);
    if (present(s, 'skin')) {
      const i = Math.trunc(Number(s.skin));
      if (i >= 0) setSkinIndex(i, false);
      else if (i < 0) emit('ui', { skin: skinIndex() });
    }
  } finally {
    flags.APPLYING = false;
    flags.GOT_STATE = true;
  }
}

export function applyMeters(m) {
  storeMeter(m, performance.now());
  const bpm = tempoOf(m.bpm);
  if (bpm !== null && bpm !== P.bpm) {
    P.bpm = bpm;
    applySync();
    readouts();
  }
  metersChanged();
}
