// The Time knob's breath, drawn with no frame more than it needs.
//
// The page renders in software inside the plug-in window, where every frame an animation asks
// for costs a repaint of the area it covers (about 14 ms for the knob's glow), whether or not
// one pixel differs. A smooth breath asks for every display frame, yet opacity is drawn in
// 8-bit steps: its change of 0.15 has only 39 distinct pictures each way. So the breath's
// keyframes, as the style sheet declares them (values and easing), are replaced at start-up by
// held steps, each switched when the smooth breath is half-way to the next: every frame is within
// BREATH_TOLERANCE opacity steps of the smooth breath's frame at the same moment. Four steps
// (0.016 of opacity, a few levels of the glow's colour) give 2.5 frames a second, what the
// editor's budget for an idle window allows; the slow swell and its easing are the design's.
// The browser wakes only at each step and keeps the animation's own clock: no timer of ours, no
// drift, nothing while the page is hidden, and reduced motion still removes the animation in the
// style sheet.
// (The tracking band and the portal ring step in the style sheets themselves.)

import { parseEasing, stepsFor, steppedKeyframes } from './stepmath.js';

// Opacity as drawn: 8 bits.
const OPACITY_STEPS = 255;
// How far (in opacity steps) a held frame may be from the smooth breath at the same moment.
export const BREATH_TOLERANCE = 4;
const BREATH = { name: 'kvBreathe', property: 'opacity' };

function keyframesRule(name) {
  for (const sheet of document.styleSheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const r of rules) if (r instanceof CSSKeyframesRule && r.name === name) return r;
  }
  return null;
}

const offsetOf = (text) => {
  const t = text.trim();
  if (t === 'from') return 0;
  if (t === 'to') return 1;
  return parseFloat(t) / 100;
};

// The smooth animation as declared: [{ offset, value, easing }], or null if it is not one of
// plain numbers and cubic timing functions.
function readKeys(rule, property) {
  const keys = [];
  for (const k of rule.cssRules) {
    const value = parseFloat(k.style.getPropertyValue(property));
    const easing = parseEasing(k.style.getPropertyValue('animation-timing-function') || 'ease');
    if (!Number.isFinite(value) || !easing) return null;
    for (const t of k.keyText.split(',')) keys.push({ offset: offsetOf(t), value, easing });
  }
  keys.sort((a, b) => a.offset - b.offset);
  if (keys.length < 2 || keys[0].offset !== 0 || keys[keys.length - 1].offset !== 1) return null;
  return keys;
}

function writeFrames(rule, property, frames) {
  while (rule.cssRules.length) rule.deleteRule(rule.cssRules[0].keyText);
  for (const f of frames) {
    const at = `${(f.offset * 100).toFixed(4)}%`;
    rule.appendRule(`${at} { ${property}: ${f.value.toFixed(5)}; animation-timing-function: step-end; }`);
  }
}

// Steps the breath; each frame within BREATH_TOLERANCE opacity steps of the smooth one.
export function startAmbient() {
  const rule = keyframesRule(BREATH.name);
  const keys = rule && readKeys(rule, BREATH.property);
  if (!keys) return;
  writeFrames(rule, BREATH.property, steppedKeyframes(keys, (a, b) => stepsFor(OPACITY_STEPS * Math.abs(b - a), BREATH_TOLERANCE)));
}
