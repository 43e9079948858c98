// Canvas helpers shared by the echo map and the filter curve.

// Prepares a canvas for sharp drawing at any scale and returns { ctx, W, H } in layout pixels.
// The scale factor takes the stage's transform into account (a page enlarged to 150 % still
// draws at full resolution). The backing store is reallocated only when its pixel size changes,
// since that is costly and clears the canvas' state.
export function fit(canvas) {
  const W = canvas.clientWidth;
  const H = canvas.clientHeight;
  const shown = canvas.getBoundingClientRect().width;
  const dpr = window.devicePixelRatio || 1;
  const k = dpr * (W > 0 ? Math.max(1, shown / W) : 1);
  const bw = Math.max(1, Math.round(W * k));
  const bh = Math.max(1, Math.round(H * k));
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(k, 0, 0, k, 0, 0);
  return { ctx, W, H, k };
}

// The palette as the current skin defines it, read at drawing time; `fallback` stands in for a
// property the skin leaves undefined.
export function palette(el, names) {
  const cs = getComputedStyle(el);
  const out = {};
  for (const [name, fallback] of names) {
    const v = cs.getPropertyValue(name).trim();
    out[name] = v || fallback;
  }
  return out;
}
