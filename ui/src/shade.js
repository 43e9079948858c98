// The Late Night panel's inner shade, painted once. The style sheets give the panel an inset
// shadow with a 90 px blur. In the plug-in window the page renders in software, and every region
// that changes (the echo map, the meters and the transport line, 30 times a second) is repainted
// with everything under it, so the shadow was blurred again for each of those repaints: a third
// of the web view's CPU. Here the same shadow is drawn once on a canvas that lies under the
// panel's content, above its background (where an inset shadow paints), and is drawn again only
// when the panel's size or look changes; a repaint then only copies its pixels. (As a background
// image the picture cost as much as the blur: the software renderer redraws an image background
// through a fresh buffer on every repaint. A canvas's pixels are kept.)
// The style sheets keep the real shadow until the canvas is painted (the panel's data-shade
// attribute), and keep every other look to its own shadows. The shadow's colour comes from the
// panel's --shade property, so the negative look keeps its lighter shade.

const BLUR = 90; // px, as the CSS shadow; a canvas shadowBlur means the same (deviation blur / 2)

// Draws an inset shadow of `colour` and `blur` (CSS px) into the w × h (CSS px) padding box of a
// box whose inner corners have radius r, on a context scaled by `scale` device pixels per px.
export function paintInsetShade(ctx, w, h, r, colour, blur = BLUR, scale = 1) {
  // The shadow of a frame around the box, cast from far outside the canvas so that only the
  // shadow lands on it: the frame is drawn `away` px to the left and its shadow offset back.
  // Shadow blur and offset are in device pixels (the context's transform does not apply to them).
  const away = w + 4 * blur;
  const margin = 3 * blur;
  ctx.save();
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.beginPath();
  ctx.roundRect(0, 0, w, h, r);
  ctx.clip();
  ctx.shadowColor = colour;
  ctx.shadowBlur = blur * scale;
  ctx.shadowOffsetX = away * scale;
  ctx.beginPath();
  ctx.rect(-away - margin, -margin, w + 2 * margin, h + 2 * margin);
  ctx.roundRect(-away, 0, w, h, r);
  ctx.fillStyle = '#000';
  ctx.fill('evenodd');
  ctx.restore();
}

let panel = null;
let canvas = null;
let pending = 0;
let lastKey = '';

function refresh() {
  pending = 0;
  const cs = getComputedStyle(panel);
  const colour = cs.getPropertyValue('--shade').trim();
  const w = panel.clientWidth;
  const h = panel.clientHeight;
  const border = parseFloat(cs.borderTopWidth) || 0;
  const r = Math.max(0, (parseFloat(cs.borderTopLeftRadius) || 0) - border);
  if (!colour || w < 1 || h < 1) {
    delete panel.dataset.shade;
    lastKey = '';
    return;
  }
  const scale = Math.max(1, Math.min(2, window.devicePixelRatio || 1));
  const key = [colour, w, h, r, scale].join();
  if (key === lastKey) return;
  const ctx = canvas.getContext('2d');
  if (!ctx || typeof ctx.roundRect !== 'function') return; // the real shadow stays
  lastKey = key;
  canvas.width = Math.ceil(w * scale); // also clears it
  canvas.height = Math.ceil(h * scale);
  paintInsetShade(ctx, w, h, r, colour, BLUR, scale);
  panel.dataset.shade = '';
}

function schedule() {
  if (!pending) pending = requestAnimationFrame(refresh);
}

// Paints the shade now and again whenever the panel's size, the look or the negative mode changes.
export function startShade() {
  panel = document.querySelector('.unit');
  if (!panel || typeof ResizeObserver !== 'function') return;
  canvas = document.createElement('canvas');
  canvas.className = 'shade';
  canvas.setAttribute('aria-hidden', 'true');
  panel.prepend(canvas);
  new ResizeObserver(schedule).observe(panel);
  new MutationObserver(schedule).observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-skin', 'data-tone'] });
  refresh();
}
