// Value texts of the knobs and readouts. Pure functions.

export const fmtPct = (v) => `${Math.round(v * 100)}%`;

// Decided on the rounded milliseconds, so no value reads "1000 ms": the Time knob's value follows
// from its travel and lands a hair below 1000 when 1 s is set or synced.
export function fmtTime(ms) {
  const whole = Math.round(ms);
  return whole < 1000 ? `${whole} ms` : `${(ms / 1000).toFixed(2)} s`;
}

export function fmtFreq(hz) {
  if (hz < 1000) return `${Math.round(hz)} Hz`;
  return hz < 10000 ? `${(hz / 1000).toFixed(2)} kHz` : `${(hz / 1000).toFixed(1)} kHz`;
}

export function fmtMix(v) {
  if (v < 0.005) return 'DRY';
  if (v > 0.995) return 'WET';
  return `${Math.round(v * 100)}% wet`;
}

export function fmtPan(v) {
  const m = Math.abs(v);
  if (m < 0.02) return 'C';
  return `${v < 0 ? 'L' : 'R'} ${Math.round(m * 100)}`;
}

export function fmtRes(db) {
  return `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`;
}

export const fmtCrazy = (v) => (v < 0.005 ? 'OFF' : fmtPct(v));

export const fmtWidth = (v) => (v < 0.02 ? 'MONO' : fmtPct(v));

export const fmtDuck = (v) => (v < 0.005 ? 'OFF' : `${Math.round(v * 100)}%`);
