// The page's dialogs (the preset window, the skin window, the More drawer) as far as the keyboard
// is concerned: Escape closes the topmost one, wherever the keyboard is.
//
// The page hands the keyboard back to the host after almost every click (`unfocus`), so while a
// dialog is open the Escape key usually reaches the host, not the page. Every `unfocus` therefore
// says whether a dialog is open; while one is, the native side keeps Escape for the page and
// passes it on as an `escape` message, and every other key still goes to the host.

import { emit, on } from './bridge.js';

// { layer, modal, isOpen(), close() }, highest layer first.
const dialogs = [];

// Registers a dialog. Modal ones take Escape before anything else on the page; the others only
// when no control on the way (a knob's value entry) has kept it for itself.
export function addDialog(d) {
  dialogs.push(d);
  dialogs.sort((a, b) => b.layer - a.layer);
}

export const topmostDialog = () => dialogs.find((d) => d.isOpen()) || null;

// Hands the keyboard back to the host, telling it whether a dialog now wants Escape.
export function unfocus() {
  emit('unfocus', topmostDialog() ? { dialog: true } : {});
}

// The topmost dialog closes; the host hears whether another is still open. Dialogs whose own
// closing already hands the keys back are not told twice.
function closeTopmost() {
  const d = topmostDialog();
  if (!d) return false;
  d.close();
  if (!d.handsBackKeys) unfocus();
  return true;
}

export function installDialogKeys() {
  const isEscape = (e) => e.key === 'Escape' || e.key === 'Esc';
  document.addEventListener('keydown', (e) => {
    const d = topmostDialog();
    if (!isEscape(e) || !d || !d.modal) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    closeTopmost();
  }, true);
  // Bubble phase: a knob's value entry inside the drawer keeps Escape for itself.
  document.addEventListener('keydown', (e) => {
    const d = topmostDialog();
    if (!isEscape(e) || !d || d.modal) return;
    e.preventDefault();
    closeTopmost();
  });
  // Escape pressed while the host had the keyboard.
  on('escape', () => {
    if (!closeTopmost()) unfocus();
  });
}
