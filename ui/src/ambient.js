// The Time knob's breath. The page renders in software inside the plug-in window, where a running
// CSS animation costs a style pass and a repaint on every display frame, 60 times a second. So it
// stays declared in the style sheet (reduced motion removes it there, and every look keeps its
// own), and this module holds it paused and moves it itself: its opacity (a change of 0.15 over
// 2 s, on a soft glow) is set 2.5 times a second, in steps of at most 0.05: each step repaints
// the big knob with its filters, which costs the software renderer about 3 % of a core per step
// a second. Nothing moves while the page is hidden. Where the browser offers no getAnimations(),
// the animation simply runs as the style sheet says.
// (The tracking band and the portal ring step in the style sheets themselves.)

const TICK_MS = 400;
const BREATH = { name: 'kvBreathe', cycle: 4000 };

function steer(now) {
  if (document.hidden || typeof document.getAnimations !== 'function') return;
  for (const a of document.getAnimations()) {
    if (a.animationName !== BREATH.name) continue;
    if (a.playState !== 'paused') a.pause();
    a.currentTime = now % BREATH.cycle;
  }
}

let timer = 0;

export function startAmbient() {
  if (timer) return;
  steer(performance.now());
  timer = setInterval(() => steer(performance.now()), TICK_MS);
}
