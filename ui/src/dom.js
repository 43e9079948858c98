// Small DOM helpers shared by every page module.

export const $ = (id) => document.getElementById(id);

export const SVGNS = 'http://www.w3.org/2000/svg';

export function svg(tag, attrs = {}, parent = null) {
  const e = document.createElementNS(SVGNS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (parent) parent.appendChild(e);
  return e;
}

export function el(tag, attrs = {}, parent = null) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') e.textContent = v;
    else if (k === 'className') e.className = v;
    else e.setAttribute(k, String(v));
  }
  if (parent) parent.appendChild(e);
  return e;
}

export function setPressed(e, on) {
  if (e) e.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// Local storage can be missing or refuse access in a web view; a failure reads as absent.
export function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch {
    /* ignored: the value simply is not remembered */
  }
}

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
