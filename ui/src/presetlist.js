// The preset list in the preset bar (#preset and its menu #presetMenu), drawn by the page so it
// wears the skin's typeface and colours; a system popup would be the same white menu in every
// skin. It behaves like a list box: the button shows the choice and opens the menu; in the open
// menu the arrows, Home, End, Page Up and Page Down move, Enter or Space chooses, Escape or a
// press elsewhere closes without a choice, and typing the start of a name jumps to it.
//
// While open, the menu keeps the keyboard (the page's key handling leaves a list box alone);
// closing it hands the keys back to the host. Names come from files: text only, never markup.

import { $, el } from './dom.js';
import { addDialog, unfocus } from './dialogs.js';

const TYPE_AHEAD_MS = 700;
const PAGE_STEP = 5;

let options = []; // [{ value, label, element }] in display order
let current = null; // the chosen value
let active = -1; // the highlighted option while the menu is open
let pick = () => {};
let typed = '';
let typedAt = -Infinity;

const button = () => $('preset');
const menu = () => $('presetMenu');

export const isListOpen = () => !menu().hidden;

// The values in display order (both groups together).
export const listValues = () => options.map((o) => o.value);

export const listValue = () => current;

// Shows a value as chosen, without choosing it; an unknown value changes nothing.
export function showValue(value) {
  const o = options.find((x) => x.value === value);
  if (!o) return;
  current = value;
  const b = button();
  b.textContent = o.label;
  b.dataset.value = value;
  for (const x of options) x.element.setAttribute('aria-selected', x.value === value ? 'true' : 'false');
}

// Rebuilds the options from groups [{ label, items: [{ value, label }] }] (empty groups are not
// shown). The choice stays when its value still exists; otherwise the first option shows.
export function setGroups(groups) {
  const m = menu();
  m.textContent = '';
  options = [];
  for (const g of groups) {
    if (!g.items.length) continue;
    const group = el('div', { role: 'group', className: 'plgroup', 'aria-label': g.label }, m);
    el('div', { className: 'plhead', 'aria-hidden': 'true', text: g.label }, group);
    for (const it of g.items) {
      const element = el('div', { role: 'option', className: 'plopt', id: `plopt${options.length}`, 'aria-selected': 'false', text: it.label }, group);
      element.dataset.value = it.value;
      options.push({ value: it.value, label: it.label, element });
    }
  }
  const keep = options.some((o) => o.value === current) ? current : options.length ? options[0].value : null;
  current = null;
  if (keep !== null) showValue(keep);
  if (isListOpen()) highlight(Math.max(0, listValues().indexOf(current)));
}

function highlight(i) {
  if (!options.length) return;
  active = Math.min(options.length - 1, Math.max(0, i));
  options.forEach((o, k) => o.element.classList.toggle('active', k === active));
  const e = options[active].element;
  menu().setAttribute('aria-activedescendant', e.id);
  if (typeof e.scrollIntoView === 'function') e.scrollIntoView({ block: 'nearest' });
}

function open() {
  if (isListOpen() || !options.length) return;
  menu().hidden = false;
  button().setAttribute('aria-expanded', 'true');
  highlight(Math.max(0, listValues().indexOf(current)));
  menu().focus();
}

// Closes the menu and hands the keys back to the host.
function close() {
  if (!isListOpen()) return;
  menu().hidden = true;
  button().setAttribute('aria-expanded', 'false');
  menu().removeAttribute('aria-activedescendant');
  if (document.activeElement === menu()) menu().blur();
  unfocus();
}

function choose(i) {
  const o = options[i];
  close();
  if (!o) return;
  showValue(o.value);
  pick(o.value);
}

// The next option whose name begins with what was typed, from the highlighted one on (after
// it, when the same letter is typed again, so repeated presses walk through the names).
function typeAhead(ch, now) {
  typed = now - typedAt > TYPE_AHEAD_MS ? ch : typed + ch;
  typedAt = now;
  const again = typed.length > 1 && [...typed].every((c) => c === typed[0]);
  const needle = (again ? typed[0] : typed).toLocaleLowerCase();
  const from = typed.length === 1 || again ? active + 1 : active;
  for (let k = 0; k < options.length; k++) {
    const i = (from + k) % options.length;
    if (options[i].label.toLocaleLowerCase().startsWith(needle)) return highlight(i);
  }
}

function onKey(e) {
  const keys = {
    ArrowDown: () => highlight(active + 1),
    ArrowUp: () => highlight(active - 1),
    Home: () => highlight(0),
    End: () => highlight(options.length - 1),
    PageDown: () => highlight(active + PAGE_STEP),
    PageUp: () => highlight(active - PAGE_STEP),
    Enter: () => choose(active),
    ' ': () => (typed && performance.now() - typedAt <= TYPE_AHEAD_MS ? typeAhead(' ', performance.now()) : choose(active)),
    Escape: close,
    Tab: close,
  };
  const act = keys[e.key];
  if (act) {
    if (e.key !== 'Tab') e.preventDefault();
    e.stopPropagation();
    act();
  } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    e.stopPropagation();
    typeAhead(e.key, performance.now());
  }
}

// onPick(value) runs when the user chooses an option (the same one again included).
export function attachPresetList(onPick) {
  pick = onPick;
  const b = button();
  const m = menu();
  b.addEventListener('click', () => (isListOpen() ? close() : open()));
  m.addEventListener('keydown', onKey);
  m.addEventListener('mousemove', (e) => {
    const o = e.target instanceof Element ? e.target.closest('[role="option"]') : null;
    if (o) highlight(options.findIndex((x) => x.element === o));
  });
  m.addEventListener('click', (e) => {
    const o = e.target instanceof Element ? e.target.closest('[role="option"]') : null;
    if (o) choose(options.findIndex((x) => x.element === o));
  });
  // A press anywhere outside the list closes it without a choice.
  document.addEventListener('pointerdown', (e) => {
    if (isListOpen() && !(e.target instanceof Element && e.target.closest('.plist'))) close();
  }, true);
  // Over everything else on the page while open; it closes itself with Escape.
  addDialog({ layer: 4, modal: false, handsBackKeys: true, isOpen: isListOpen, close });
}
