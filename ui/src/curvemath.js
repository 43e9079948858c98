// The maths behind the filter curve: its axes, the response of the loop's two filters, and the
// limits a dragged cut-off dot obeys. Pure functions, imported by Node's tests.

import { DEF, RANGES } from './model.js';

const LN1000 = Math.log(1000);

// Frequency axis: logarithmic, 20 Hz at the left edge to 20 kHz at the right.
export const freqAtX = (x, W) => 20 * Math.pow(1000, x / W);
export const xOfFreq = (f, W) => (Math.log(f / 20) / LN1000) * W;

// Level axis: 0 dB at 18 % of the height, −30 dB at 96 %.
export const yOfDb = (db, H) => 0.18 * H + (-db / 30) * 0.78 * H;

// Response in dB of the low-pass at `lp` and the high-pass at `hp` (both second order; the
// high-pass gets 60 % of the resonance) at frequency f.
export function responseDb(f, p) {
  const q = Math.pow(10, p.res / 20);
  const qh = Math.pow(10, (0.6 * p.res) / 20);
  const rl = f / p.lp;
  const rh = p.hp / f;
  const gl = 1 / Math.sqrt((1 - rl * rl) ** 2 + (rl / q) ** 2);
  const gh = 1 / Math.sqrt((1 - rh * rh) ** 2 + (rh / qh) ** 2);
  return 20 * Math.log10(gl * gh);
}

// Curve height at f, cut off just below the bottom edge and at the top edge.
export const curveY = (f, p, H) => Math.min(H + 2, Math.max(0, yOfDb(responseDb(f, p), H)));

// A dot sits on the curve, kept 7 px inside the canvas.
export const dotY = (f, p, H) => Math.min(H - 7, Math.max(7, curveY(f, p, H)));

// The frequency under a pointer at fraction `frac` of the canvas width.
export const freqAtFraction = (frac) => 20 * Math.pow(1000, Math.min(1, Math.max(0, frac)));

// The dot a gesture acts on: whichever lies horizontally nearer the pointer.
export function nearestDot(x, W, p) {
  return Math.abs(x - xOfFreq(p.hp, W)) <= Math.abs(x - xOfFreq(p.lp, W)) ? 'LC' : 'HC';
}

// Setting a cut-off by its dot keeps the two at least a ratio of 1.25 apart.
export function dotValue(which, f, p) {
  if (which === 'LC') return Math.min(Math.min(RANGES.hp.max, 0.8 * p.lp), Math.max(RANGES.hp.min, f));
  return Math.min(RANGES.lp.max, Math.max(Math.max(RANGES.lp.min, 1.25 * p.hp), f));
}

export const DOT_RESET = Object.freeze({ LC: DEF.hp, HC: DEF.lp });
