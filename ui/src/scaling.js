// Scaling and window fitting: the page is laid out at one size and scaled as a whole to the
// window the native side gives it, never reflowed. It reports the height its layout needs (fit)
// and asks for new scales through the grip, as writes of the store's look slice that go out as
// `resize` (looksender.js); the native side owns the window size.

import { emit } from './bridge.js';
import { setLook } from './store.js';
import { $, el, clamp } from './dom.js';
import { drawFilter } from './filtercurve.js';
import { DESIGN_W, MIN_SCALE, MAX_SCALE } from './config.js';

export { DESIGN_W };
const FALLBACK_H = 878;
const MIN_S = 0.3;
export const GRIP_MIN = MIN_SCALE;
export const GRIP_MAX = MAX_SCALE;

// Scale and placement of the stage (design width DESIGN_W, layout height H) in a viewport: as large
// as fits, centred, never pushed off the top-left corner.
export function fitMath(vw, vh, H) {
  const fitted = Math.max(MIN_S, Math.min(vw / DESIGN_W, vh / H));
  return { scale: fitted, left: Math.max(0, (vw - DESIGN_W * fitted) / 2), top: Math.max(0, (vh - H * fitted) / 2) };
}

// The scale a grip drag asks for: the window's left edge stays put, so the scale follows the
// pointer one to one.
export const gripScale = (s0, dx) => clamp(s0 + dx / DESIGN_W, GRIP_MIN, GRIP_MAX);

let stageScale = 1;
let lastFit = 0;
let stage = null;

// The current scale (the tint gesture measures travel in design pixels).
export const scale = () => stageScale;

// The stage wraps the panel on first use.
function getStage() {
  if (stage) return stage;
  stage = $('stage');
  if (!stage) {
    const panel = document.querySelector('.unit');
    stage = el('div', { id: 'stage' });
    if (panel) {
      panel.parentNode.insertBefore(stage, panel);
      stage.appendChild(panel);
    } else {
      document.body.appendChild(stage);
    }
  }
  return stage;
}

function stageHeight() {
  const h = getStage().offsetHeight;
  return h > 0 ? h : lastFit || FALLBACK_H;
}

// Scales and centres the stage in the viewport; runs at start-up and on window resizes.
export function fitPlugin() {
  const st = getStage();
  const f = fitMath(window.innerWidth, window.innerHeight, stageHeight());
  stageScale = f.scale;
  st.style.transform = `scale(${stageScale.toFixed(4)})`;
  st.style.left = `${f.left}px`;
  st.style.top = `${f.top}px`;
  requestAnimationFrame(drawFilter);
}

// Next frame: sends `fit` when the layout height moved by more than 1 px, or with `always` true
// (a new window that has heard none yet), then refits. Used as a callback too, so only a real
// `true` counts.
export function reportFit(always) {
  requestAnimationFrame(() => {
    const h = Math.round(getStage().offsetHeight);
    if (h > 0 && (always === true || Math.abs(h - lastFit) > 1)) {
      lastFit = h;
      emit('fit', { h });
    }
    fitPlugin();
  });
}

function attachGrip() {
  const grip = $('grip');
  if (!grip) return;
  let drag = null;
  let pending = 0;
  const send = () => {
    pending = 0;
    if (drag && drag.req !== null) setLook({ scale: drag.req });
  };
  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    try {
      grip.setPointerCapture(e.pointerId);
    } catch {
      /* synthetic or already released pointer */
    }
    drag = { x: e.clientX, s0: window.innerWidth / DESIGN_W, req: null };
  });
  grip.addEventListener('pointermove', (e) => {
    if (!drag) return;
    drag.req = gripScale(drag.s0, e.clientX - drag.x);
    // At most one resize per frame, carrying the latest request.
    if (!pending) pending = requestAnimationFrame(send);
  });
  const end = () => {
    if (!drag) return;
    if (pending) cancelAnimationFrame(pending);
    pending = 0;
    // A press without movement asks for nothing.
    if (drag.req !== null) setLook({ scale: drag.req });
    drag = null;
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
  grip.addEventListener('lostpointercapture', end);
  // The window scale of the design size.
  grip.addEventListener('dblclick', () => setLook({ scale: 1 }));
}

// Sets up the stage, the resize listener and the grip.
export function installScaling() {
  getStage();
  fitPlugin();
  window.addEventListener('resize', fitPlugin);
  attachGrip();
}
