// The update bar (#updBar), the "Get Sollan" links, the More drawer and the skin window (#swin).

import { emit } from './bridge.js';

// window.showUpdate(notice) shows the update bar; the `update` push calls it.
export function installUpdateHook() {
  window.showUpdate = () => {};
}

// The links open in the system's browser through the native side; the web view itself must
// never navigate away from the page.
export function installSollanLinks() {
  document.addEventListener('click', (e) => {
    const a = e.target instanceof Element ? e.target.closest('.getsollan') : null;
    if (!a) return;
    e.preventDefault();
    emit('openUrl', { url: a.href });
  });
}

export function attachMore() {}

export function attachSkinWindow() {}
