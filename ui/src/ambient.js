// The slow ambient animations of the looks: the Late Night tracking band and the Time knob's
// breath. The page renders in software inside the plug-in window, where a running CSS animation
// costs a style pass and a repaint on every display frame, 60 times a second, even while its
// picture stays the same. So they stay declared in the style sheets (reduced motion removes them
// there, and every look keeps its own), and this module holds them paused and moves them itself:
// - the tracking band is parked above the panel for the first 70 % of its cycle; it is paused
//   there and runs only through its sweep;
// - the breath (an opacity change of 0.15 over 2 s, on a soft glow) is set 2.5 times a second, in
//   steps of at most 0.05: each step repaints the big knob with its filters, which costs the
//   software renderer about 3 % of a core per step a second.
// Nothing moves while the page is hidden. Where the browser offers no getAnimations(), the
// animations simply run as the style sheets say.

const TICK_MS = 400;
const BAND = { name: 'vhsTracking', cycle: 9000, sweepFrom: 6300 };
const BREATH = { name: 'kvBreathe', cycle: 4000 };

function steer(now) {
  if (document.hidden || typeof document.getAnimations !== 'function') return;
  for (const a of document.getAnimations()) {
    const name = a.animationName;
    if (name === BREATH.name) {
      if (a.playState !== 'paused') a.pause();
      a.currentTime = now % BREATH.cycle;
    } else if (name === BAND.name) {
      const phase = now % BAND.cycle;
      // From one tick before the sweep, the band runs on its own (still parked until sweepFrom).
      const sweeping = phase >= BAND.sweepFrom - TICK_MS;
      if (sweeping && a.playState === 'paused') {
        a.currentTime = phase;
        a.play();
      } else if (!sweeping && a.playState !== 'paused') {
        a.pause();
        a.currentTime = phase;
      }
    }
  }
}

let timer = 0;

export function startAmbient() {
  if (timer) return;
  steer(performance.now());
  timer = setInterval(() => steer(performance.now()), TICK_MS);
}
