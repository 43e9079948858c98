// Stepped keyframes (pure): the fewest frames that draw an eased animation of one number, each
// frame within a given tolerance of the smooth animation at the same moment.
//
// A segment from value a to b is drawn as holds of n + 1 evenly spaced values; the animation
// switches to the next value when the smooth curve is half-way between the two, so every hold
// is centred on the curve and never further than half a step from it. The moments follow the
// segment's own easing, so the path, period, extremes and easing are the smooth animation's.

// The style sheets' named timing functions as cubic Bézier control points (x1, y1, x2, y2).
const NAMED = {
  linear: [0, 0, 1, 1],
  ease: [0.25, 0.1, 0.25, 1],
  'ease-in': [0.42, 0, 1, 1],
  'ease-out': [0, 0, 0.58, 1],
  'ease-in-out': [0.42, 0, 0.58, 1],
};

// A timing function's text as the browser serialises it, or null for one this cannot step
// (steps(), linear() with stops, anything unknown).
export function parseEasing(text) {
  const t = String(text || '').trim().toLowerCase();
  if (Object.hasOwn(NAMED, t)) return NAMED[t];
  const m = /^cubic-bezier\(([^)]*)\)$/.exec(t);
  if (!m) return null;
  const p = m[1].split(',').map(Number);
  if (p.length !== 4 || !p.every(Number.isFinite) || p[0] < 0 || p[0] > 1 || p[2] < 0 || p[2] > 1) return null;
  return p;
}

const bezier = (p1, p2, s) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;

// The eased progress at time fraction x (0..1).
export function easedProgress([x1, y1, x2, y2], x) {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 50; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return bezier(y1, y2, (lo + hi) / 2);
}

// The time fraction (0..1) at which the eased progress first reaches y (0..1).
export function timeForProgress([x1, y1, x2, y2], y) {
  // Control points within 0..1 keep the progress rising with the curve's parameter.
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 50; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(y1, y2, mid) < y) lo = mid;
    else hi = mid;
  }
  return bezier(x1, x2, (lo + hi) / 2);
}

// How many steps a segment needs so that no frame is more than `tolerance` away from the smooth
// curve, when its whole change spans `span` (same unit as the tolerance, e.g. 8-bit levels).
export function stepsFor(span, tolerance) {
  return Math.max(1, Math.ceil(Math.abs(span) / (2 * tolerance)));
}

// keys: [{ offset (0..1, rising), value, easing: control points }], the smooth animation.
// steps(a, b): how many steps the segment from value a to b takes.
// Returns [{ offset, value }]: each value holds until the next offset; the last is the end.
export function steppedKeyframes(keys, steps) {
  const out = [{ offset: keys[0].offset, value: keys[0].value }];
  for (let i = 0; i + 1 < keys.length; i++) {
    const { offset: t0, value: a, easing } = keys[i];
    const { offset: t1, value: b } = keys[i + 1];
    if (a === b || t1 <= t0) continue;
    const n = steps(a, b);
    for (let k = 0; k < n; k++) {
      out.push({ offset: t0 + (t1 - t0) * timeForProgress(easing, (k + 0.5) / n), value: a + ((b - a) * (k + 1)) / n });
    }
  }
  const last = keys[keys.length - 1];
  out.push({ offset: last.offset, value: last.value });
  return out;
}

// The value a stepped animation shows at time fraction x (for checking).
export function steppedValueAt(frames, x) {
  let v = frames[0].value;
  for (const f of frames) {
    if (f.offset <= x) v = f.value;
    else break;
  }
  return v;
}
