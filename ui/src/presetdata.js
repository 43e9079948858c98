// Preset logic without the DOM: the factory presets, the preset data written on save, the merge
// applied on load, name cleaning, list order and stepping. Node's tests import this directly.

import { DEF, isDivName } from './model.js';
import FACTORY from '../../contract/presets.json' with { type: 'json' };

// The factory presets come from the table the offline renderer also reads. Each names only what
// it changes; loading fills the rest from the defaults, so every one of them has feedback 0.13
// and Sync lit unless it says otherwise.
export const PRESETS = Object.freeze(FACTORY.factory);

export const factoryPreset = (name) => {
  const p = PRESETS.find((x) => x.name === name);
  return p ? p.data : null;
};

// The members of a stored preset, in the order they are written. Bypass is never part of one.
export const PRESET_KEYS = Object.freeze([
  'agc', 'mode', 'time', 'fb', 'hp', 'lp', 'res', 'sat', 'satType', 'drive', 'wob', 'mix', 'width',
  'pan', 'duck', 'crazy', 'sync', 'bpm', 'div', 'dryKill',
]);

export const round4 = (v) => Math.round(v * 1e4) / 1e4;

// The current sound as preset data. `sync` is the raw button (it may be lit with no division);
// `div` is null when no division is chosen.
export function presetData(p) {
  const out = {};
  for (const k of PRESET_KEYS) {
    let v = p[k];
    if (k === 'div') v = v != null && isDivName(v) ? v : null;
    else if (typeof v === 'number') v = Number.isFinite(v) ? round4(v) : 0;
    else if (v === undefined) v = DEF[k] === undefined ? null : DEF[k];
    out[k] = v;
  }
  return out;
}

// What loading a preset gives, before the controls are set from it: the defaults, then the
// current Kill dry state, then the preset's own fields, then Bypass released.
//
// The tempo is the host's: a stored `bpm` only records the tempo at saving time and must not
// replace the current one, or a synced preset would take its time from a stale tempo.
// Only the page's own fields are taken over; anything else a hand-made file carries has no
// meaning here (and a field such as "__proto__" must never reach the parameter object).
// A division that names none of the eight loads as no division.
export function mergePreset(current, preset) {
  const src = preset && typeof preset === 'object' ? preset : {};
  const out = {};
  for (const k of Object.keys(DEF)) {
    if (k === 'bypass' || k === 'bpm') continue;
    let v = DEF[k];
    if (k === 'dryKill' && current && 'dryKill' in current) v = current.dryKill;
    if (Object.prototype.hasOwnProperty.call(src, k)) v = src[k];
    out[k] = v;
  }
  out.bpm = current && typeof current.bpm === 'number' ? current.bpm : DEF.bpm;
  out.bypass = false;
  out.div = typeof out.div === 'string' && isDivName(out.div) ? out.div : null;
  return out;
}

// A knob value from preset data: anything that is not a finite number counts as 0.
export function knobValue(v) {
  const x = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : 0;
  return Number.isFinite(x) ? x : 0;
}

export const NAME_MAX = 40;

// A preset name as typed, made fit to be a file name: trimmed, without the characters file
// names must not hold, at most 40 characters. Trimmed again at the end, because the native side
// trims the file name too, and the page's entry must carry the name the file will have.
export function cleanName(text) {
  return String(text ?? '').trim().replace(/[\\/:*?"<>|]/g, '').slice(0, NAME_MAX).trim();
}

export const byName = (a, b) => a.localeCompare(b);

// The user presets of a presetList push: items with a non-empty name and data, in a map (a
// plain object would let a preset named "__proto__" or "constructor" misbehave).
export function userPresetMap(items) {
  const m = new Map();
  if (!Array.isArray(items)) return m;
  for (const it of items) {
    if (!it || typeof it !== 'object') continue;
    const { name, data } = it;
    if (typeof name !== 'string' || name === '' || !data || typeof data !== 'object') continue;
    m.set(name, data);
  }
  return m;
}

// The list's options in display order: the factory group, then the user presets sorted.
export function listValues(userNames) {
  return [...PRESETS.map((p) => p.name), ...[...userNames].sort(byName).map((n) => `u:${n}`)];
}

// The index one step away, wrapping at both ends; -1 for an empty list. From no selection,
// forward lands on the first option and back on the last.
export function stepIndex(i, d, n) {
  if (n <= 0) return -1;
  if (i < 0 || i >= n) return d > 0 ? 0 : n - 1;
  return (((i + d) % n) + n) % n;
}
