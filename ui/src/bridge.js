// The page's side of the web view's event bridge. The native layer installs
// window.__JUCE__.backend before any page script runs; outside the plug-in (a plain browser)
// there is none, and every send becomes a no-op so the page still works on screen.

let JB = null;

export function findBridge() {
  JB = (window.__JUCE__ && window.__JUCE__.backend) || null;
  return JB;
}

export function hasBridge() {
  return JB !== null;
}

// Sends one message; a failing bridge must never break the control that sent it.
export function emit(name, payload = {}) {
  if (!JB || typeof JB.emitEvent !== 'function') return;
  try {
    JB.emitEvent(name, payload);
  } catch {
    /* ignored */
  }
}

// Registers a handler for a pushed message. Handlers receive plain objects; anything else
// (a missing or broken payload) reaches them as an empty object.
export function on(name, handler) {
  if (!JB || typeof JB.addEventListener !== 'function') return;
  JB.addEventListener(name, (payload) => {
    handler(payload && typeof payload === 'object' ? payload : {});
  });
}
