// Knob travel, arc geometry and typed-value parsing. Pure functions, tested in Node.

const clamp01 = (n) => Math.min(1, Math.max(0, n));

// Normalised position of a value; the value always follows from the position, so a value read
// back from a knob lies exactly on its curve. Logarithmic knobs move in equal ratios.
export function toNorm(v, { min, max, log = false }) {
  if (!Number.isFinite(v)) return 0;
  if (log) {
    if (v <= min) return 0;
    return clamp01(Math.log(v / min) / Math.log(max / min));
  }
  return clamp01((v - min) / (max - min));
}

export function fromNorm(n, { min, max, log = false }) {
  const c = clamp01(n);
  return log ? min * Math.pow(max / min, c) : min + (max - min) * c;
}

// The travel runs clockwise from 135° to 405° (screen coordinates, y down): lower left, over
// the top, to lower right.
export const ARC_START = 135;
export const ARC_SWEEP = 270;

export function pointAt(cx, cy, r, deg) {
  const a = (deg * Math.PI) / 180;
  return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}

// One SVG path for the arc from the start of the travel to position n (the whole travel when
// n is 1). Empty below 0.2 % of the travel, so a knob at its minimum shows no value arc.
export function arcPath(cx, cy, r, n, { always = false } = {}) {
  const c = clamp01(n);
  if (!always && c <= 0.002) return '';
  const sweep = c * ARC_SWEEP;
  const [x0, y0] = pointAt(cx, cy, r, ARC_START);
  const [x1, y1] = pointAt(cx, cy, r, ARC_START + sweep);
  const large = sweep > 180 ? 1 : 0;
  const f = (v) => v.toFixed(3);
  return `M${f(x0)} ${f(y0)} A${r} ${r} 0 ${large} 1 ${f(x1)} ${f(y1)}`;
}

// Rotation of the pointer (and of the Time knob's turning group) in degrees.
export const pointerDeg = (n) => clamp01(n) * ARC_SWEEP - 135;

// Reads a typed value for a knob; null when the text holds no number. `o` is the knob's
// options (key, min, max).
export function parseEntry(text, o) {
  const t = String(text ?? '').trim().toLowerCase().replace(',', '.');
  let v = parseFloat(t.replace(/[^0-9.+-]/g, ''));
  if (!Number.isFinite(v)) return null;
  if (o.key === 'time') {
    if (/\d\s*s$/.test(t) && !/ms$/.test(t)) v *= 1000;
  } else if (o.key === 'hp' || o.key === 'lp') {
    if (t.includes('k')) v *= 1000;
  } else if (o.max <= 1.2) {
    // A percentage was typed: "50", "50 %" or "105" on a 0..1.1 knob.
    if (t.includes('%') || v > o.max) v /= 100;
  }
  if (o.key === 'pan' && t.startsWith('l')) v = -Math.abs(v);
  return Math.min(o.max, Math.max(o.min, v));
}
