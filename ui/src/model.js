// The page's parameter model: the defaults, the division table, the saturation names and the
// params message built from a parameter object. Pure data and pure functions only, so Node's
// tests can import it; the live values are in store.js.

export const DEF = Object.freeze({
  mode: 'pp',
  time: 250,
  fb: 0.13,
  hp: 120,
  lp: 6000,
  res: 0,
  sat: true,
  satType: 'tape',
  drive: 0,
  wob: 0.2,
  mix: 0.4,
  width: 1,
  pan: 0,
  duck: 0,
  crazy: 0,
  sync: true,
  bpm: 120,
  div: '1/8',
  dryKill: false,
  bypass: false,
  agc: false,
});

// Division names in chip order with their length in beats; the same order as the plug-in's
// division choices, and carried by name on the bridge and in presets.
export const DIVS = Object.freeze([
  ['1/16', 0.25],
  ['1/8T', 1 / 3],
  ['1/8', 0.5],
  ['1/4T', 2 / 3],
  ['1/8D', 0.75],
  ['1/4', 1],
  ['1/4D', 1.5],
  ['1/2', 2],
]);

// The fields worked by knobs, in the order the pushes and presets set them.
export const KNOB_KEYS = Object.freeze(['time', 'fb', 'hp', 'lp', 'res', 'drive', 'wob', 'mix', 'width', 'pan', 'crazy']);

export const SAT_TYPES = Object.freeze(['tape', 'tube', 'fuzz']);

export const TIME_MIN = 20;
export const TIME_MAX = 2000;

export function divBeats(name) {
  const d = DIVS.find(([n]) => n === name);
  return d ? d[1] : null;
}

export function isDivName(name) {
  return divBeats(name) !== null;
}

// The delay time of a division at a tempo, clamped to the Time range. A tempo of 0 or less
// (never sent by a sane host) would divide by zero: it reads as the range's top.
export function syncTimeMs(bpm, beats) {
  const t = bpm > 0 ? (60 / bpm) * beats * 1000 : TIME_MAX;
  return Math.min(TIME_MAX, Math.max(TIME_MIN, t));
}

// The delay is synced only when the Sync button is lit and a division is chosen.
export function isSynced(p) {
  return !!p.sync && p.div != null && isDivName(p.div);
}

// The params message: all twenty fields, always. The tempo is not sent; it comes from the host.
export function paramsPayload(p) {
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    time: p.time,
    fb: p.fb,
    hp: p.hp,
    lp: p.lp,
    res: p.res,
    drive: p.drive,
    wob: p.wob,
    mix: p.mix,
    width: p.width,
    pan: num(p.pan),
    duck: num(p.duck),
    crazy: num(p.crazy),
    mode: p.mode === 'normal' ? 'normal' : 'pp',
    sat: !!p.sat,
    satType: SAT_TYPES.includes(p.satType) ? p.satType : 'tape',
    agc: !!p.agc,
    dryKill: !!p.dryKill,
    bypass: !!p.bypass,
    sync: isSynced(p),
    div: p.div != null && isDivName(p.div) ? p.div : '',
  };
}
