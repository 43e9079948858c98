// Start-up. The order matters: every handler of a pushed message exists before `ready` goes
// out, and the remembered skin and tint are on screen before the first `state` arrives.

import { findBridge, hasBridge, on, emit } from './bridge.js';
import { $ } from './dom.js';
import { fmtPct, fmtTime, fmtFreq, fmtMix, fmtPan, fmtRes, fmtCrazy, fmtWidth } from './format.js';
import { makeKnob } from './knob.js';
import { attachDuck, buildChips, attachToggles, attachMapDrag, attachTap, forgetTaps, applySync, onTimeTurned, setDuck } from './controls.js';
import { DEF, RANGES } from './model.js';
import { subscribe, setLook } from './store.js';
import { startSendingParams } from './paramsender.js';
import { startSendingLook } from './looksender.js';
import { applyState, applyMeters } from './pushes.js';
import { restoreSkin, restoreTint, showLooks, attachNegButton, attachTintGesture } from './skins.js';
import { fillPresets, attachPresetWindow, attachPresetStepping, registerPresetHandlers } from './presets.js';
import { installUpdateHook, installSollanLinks, attachMore, attachSkinWindow, showUpdate } from './notices.js';
import { attachStop, startTransport, transportResting } from './transport.js';
import { startRest } from './rest.js';
import { startAmbient } from './ambient.js';
import { startShade } from './shade.js';
import { attachFilterDrag, drawFilter } from './filtercurve.js';
import { startMap, readouts } from './echomap.js';
import { installSelectionGuards, installGestures } from './gestures.js';
import { installDialogKeys, topmostDialog, unfocus } from './dialogs.js';
import { installScaling, reportFit } from './scaling.js';

function platformIsMac() {
  const p = navigator.platform || navigator.userAgent || '';
  return p.includes('Mac');
}

function whenFontsLoaded(fn) {
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fn, fn);
  else fn();
}

// The knobs: what they show and where is the page's own; range and default come from the model.
// Creation order fixes the order on screen.
const KNOBS = [
  ['kVelmora', { key: 'time', label: 'TIME', log: true, fmt: fmtTime, on: onTimeTurned, big: true }],
  ['kMain', { key: 'fb', label: 'Feedback', fmt: fmtPct, warn: (v) => v > 1 }],
  ['kMain', { key: 'mix', label: 'Mix', fmt: fmtMix }],
  ['kMain', { key: 'pan', label: 'Pan', fmt: fmtPan }],
  ['kHidden', { key: 'hp', label: 'Low cut', log: true, fmt: fmtFreq }],
  ['kHidden', { key: 'lp', label: 'High cut', log: true, fmt: fmtFreq }],
  ['kMore', { key: 'res', label: 'Resonance', fmt: fmtRes }],
  ['kMain', { key: 'drive', label: 'Heat', fmt: fmtPct }],
  ['kMain', { key: 'crazy', label: 'Go Crazy', fmt: fmtCrazy }],
  ['kMore', { key: 'wob', label: 'Wobble', fmt: fmtPct }],
  ['kMore', { key: 'width', label: 'Width', fmt: fmtWidth }],
];

function buildKnobs() {
  for (const [holder, o] of KNOBS) makeKnob($(holder), { ...RANGES[o.key], def: DEF[o.key], ...o });
}

// What every change of params redraws besides the control that made it: the filter curve and the
// readouts (the echo map follows the readouts on its next frame).
function redraw() {
  drawFilter();
  readouts();
}

// The page's functions on window, for the native side and tools that drive the page by script.
// The look ones write the store's look slice; with save set the change is the user's, and is
// sent and remembered.
function exposeOnWindow() {
  window.showUpdate = showUpdate;
  window.setDuck = setDuck;
  window.setNeg = (on, save) => setLook({ neg: on }, { send: !!save });
  window.setSkin = (id, save) => setLook({ skin: id }, { send: !!save });
}

function start() {
  // 1. Bridge, notice and link hooks, platform classes; every change of params redraws, every change
  // of the look shows, and the user's changes go to the native side.
  findBridge();
  installUpdateHook();
  exposeOnWindow();
  installSollanLinks();
  const root = document.documentElement;
  if (hasBridge()) root.classList.add('in-plugin');
  if (platformIsMac()) root.classList.add('mac');
  subscribe(redraw);
  showLooks();
  startSendingParams();
  startSendingLook();

  // 2. params starts as a copy of the defaults (store.js); the knobs.
  buildKnobs();

  // 3. Ducking slider, division chips, toggles.
  attachDuck();
  buildChips();
  attachToggles();
  attachNegButton();

  // 4. Factory presets and the preset window.
  fillPresets();
  attachPresetWindow();

  // 5. Echo-map drag and tap tempo, remembered skin, preset stepping and the preset pushes.
  attachMapDrag();
  attachTap();
  restoreSkin();
  attachSkinWindow();
  attachMore();
  attachPresetStepping();
  registerPresetHandlers();

  // 6. Stop-all-echoes on the transport word.
  attachStop();

  // 7. Filter-curve drag, selection guards, tint gesture and remembered tint.
  attachFilterDrag();
  installSelectionGuards();
  attachTintGesture();
  restoreTint();

  // 8. Fit the page to the window.
  installScaling();

  // 9. Transport display.
  startTransport();
  startAmbient();
  startShade();
  startRest(transportResting);

  // 10. First sync, first readouts, the echo-map loop, the filter curve with its fonts.
  applySync();
  redraw();
  startMap();
  whenFontsLoaded(drawFilter);

  // 11. Pushed-message handlers, gestures and keys, then ready, then the height reports.
  on('state', applyState);
  on('meters', applyMeters);
  on('reopen', reopened);
  installGestures();
  installDialogKeys();
  emit('ready', {});
  whenFontsLoaded(reportFit);
  setTimeout(reportFit, 300);
}

// The page, kept loaded while its window was closed, is shown in a new one: that window's side
// knows nothing yet, so the page starts over with it as a page that just loaded would (the
// instance's state comes in answer), says whether a dialog is still open, and reports its height.
// Taps made in the last window start no tempo in this one.
function reopened() {
  forgetTaps();
  emit('ready', {});
  if (topmostDialog()) unfocus();
  reportFit(true);
}

start();
