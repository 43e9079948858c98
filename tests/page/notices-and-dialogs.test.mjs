// The update bar, the "Get Sollan" links, the More drawer and the skin window, worked in the
// page and checked against what it shows and what it sends.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeAll } from './harness.mjs';

let pg;
let dialogs = 0;
before(async () => {
  pg = await openPage();
  pg.page.on('dialog', (d) => {
    dialogs++;
    d.dismiss().catch(() => {});
  });
  await pg.state();
});
after(closeAll);

const NOTICE = { name: 'Velmora Delay', version: '1.3.0', url: 'https://velmora.example/get/1.3.0', notes: 'Faster meters' };
const barShown = () => pg.page.isVisible('#updBar');
const moreOpen = (open) => pg.page.evaluate((o) => { document.getElementById('more').open = o; }, open);

test('the update bar: nothing before a notice or without a version, then text, tooltip and link', async () => {
  await pg.clear();
  assert.equal(await barShown(), false);
  // Its buttons do nothing before a notice was shown.
  await pg.page.evaluate(() => {
    document.getElementById('updGet').click();
    document.getElementById('updX').click();
  });
  await pg.push('update', { name: 'Velmora Delay', url: 'https://velmora.example/x', notes: 'n' });
  await pg.push('update', { name: 'Velmora Delay', version: '', url: 'https://velmora.example/x' });
  assert.equal(await barShown(), false);
  assert.deepEqual(await pg.log(), []);

  await pg.push('update', NOTICE);
  assert.equal(await barShown(), true);
  assert.equal(await pg.text('#updText'), 'Update 1.3.0 is out');
  assert.equal(await pg.attr('#updBar', 'title'), 'Faster meters');
  assert.equal(await pg.attr('#updBar', 'role'), 'status');

  await pg.push('update', { version: '1.4.0', url: 'https://velmora.example/get/1.4.0' });
  assert.equal(await pg.text('#updText'), 'Update 1.4.0 is out');
  assert.equal(await pg.attr('#updBar', 'title'), '', 'no notes, no tooltip');
  await pg.page.click('#updGet');
  assert.deepEqual(await pg.sent('openUrl'), [{ url: 'https://velmora.example/get/1.4.0' }]);
  assert.equal(await pg.attr('#updX', 'aria-label'), 'Hide this update notice');
});

test('the update bar hides while More is open and comes back when it closes', async () => {
  await pg.push('update', NOTICE);
  await moreOpen(true);
  await pg.frames(2);
  assert.equal(await barShown(), false);
  await pg.page.click('#moreClose');
  await pg.frames(2);
  assert.equal(await barShown(), true);
});

test('dismissing hides the bar and sends the version; window.showUpdate is the same hook', async () => {
  await pg.push('update', NOTICE);
  await pg.clear();
  await pg.page.click('#updX');
  assert.equal(await barShown(), false);
  assert.deepEqual(await pg.sent('updateDismiss'), [{ version: '1.3.0' }]);
  await moreOpen(true);
  await moreOpen(false);
  await pg.frames(2);
  assert.equal(await barShown(), false, 'a dismissed bar stays hidden after More closes');
  await pg.page.evaluate(() => window.showUpdate({ version: '2.0.0', url: 'https://velmora.example/2' }));
  assert.equal(await pg.text('#updText'), 'Update 2.0.0 is out');
});

test('notice texts from outside are shown as text only', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  await pg.push('update', { version: evil, url: 'https://velmora.example/x', notes: `<b>${evil}</b>` });
  assert.equal(await pg.text('#updText'), `Update ${evil} is out`);
  assert.equal(await pg.attr('#updBar', 'title'), `<b>${evil}</b>`);
  assert.equal(await pg.page.locator('#updBar img, #updBar b').count(), 0);
  await pg.frames(3);
  assert.equal(dialogs, 0);
  assert.deepEqual(pg.errors, []);
});

test('both "Get Sollan" links send openUrl and never navigate the page', async () => {
  const url = pg.page.url();
  for (const id of ['getSollan', 'getSollan2']) {
    await pg.clear();
    assert.equal(await pg.attr(`#${id}`, 'title'), 'Velmora Delay Sollan: the new version with more features');
    await pg.page.evaluate((i) => {
      // Whichever link the skin shows; a click anywhere inside counts.
      const a = document.getElementById(i);
      const inner = document.createElement('span');
      inner.textContent = '';
      a.appendChild(inner);
      inner.click();
      inner.remove();
    }, id);
    assert.deepEqual(await pg.sent('openUrl'), [{ url: 'https://velmora.example/velmora-delay-sollan' }], id);
  }
  await pg.clear();
  await pg.page.click('#getSollan2');
  assert.deepEqual(await pg.sent('openUrl'), [{ url: 'https://velmora.example/velmora-delay-sollan' }]);
  await pg.page.click('#getSollan2', { button: 'middle' });
  await pg.frames(2);
  assert.equal(pg.page.url(), url);
  assert.equal(pg.page.context().pages().length, 1);
});

test('More: close button closes and names itself, Escape closes, summary marks open and closed', async () => {
  await moreOpen(false);
  assert.equal(await pg.page.evaluate(() => getComputedStyle(document.querySelector('#moreSum'), '::after').content), '" +"');
  await pg.page.click('#moreSum');
  assert.equal(await pg.page.evaluate(() => document.getElementById('more').open), true);
  assert.equal(await pg.page.evaluate(() => getComputedStyle(document.querySelector('#moreSum'), '::after').content), '" −"');
  assert.equal(await pg.attr('#moreClose', 'aria-label'), 'Close more controls');
  const before = await pg.page.locator('#unit').boundingBox();
  await pg.page.click('#moreClose');
  assert.equal(await pg.page.evaluate(() => document.getElementById('more').open), false);
  await pg.page.click('#moreSum');
  const during = await pg.page.locator('#unit').boundingBox();
  assert.equal(during.height, before.height, 'the open drawer does not change the panel height');
  await pg.page.keyboard.press('Escape');
  assert.equal(await pg.page.evaluate(() => document.getElementById('more').open), false);
});

test('a knob value entry in the drawer keeps Escape for itself', async () => {
  await moreOpen(true);
  await pg.page.click('#k-res ~ .kval');
  await pg.page.locator('#k-res ~ .kval input').press('Escape');
  assert.equal(await pg.page.evaluate(() => document.getElementById('more').open), true);
  await moreOpen(false);
});

// Inside a host the keyboard is handed back after every click, so Escape reaches the host; the
// page tells it (unfocus) whether a dialog is open, and the host passes Escape back (escape).
test('Escape from the host closes the topmost dialog; every unfocus says whether one is open', async () => {
  await moreOpen(false);
  // The page hands the keys back from a zero-delay timer after the release; one queued after it
  // runs later.
  const lastUnfocus = async () => {
    await pg.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    return (await pg.sent('unfocus')).at(-1);
  };
  const shown = () => pg.page.evaluate(() => ({
    pwin: !document.getElementById('pwin').hidden,
    swin: !document.getElementById('swin').hidden,
    more: document.getElementById('more').open,
  }));
  await pg.clear();
  await pg.page.click('#moreSum');
  assert.deepEqual(await lastUnfocus(), { dialog: true }, 'the drawer opened by a click');
  await pg.page.click('#psOpen');
  await pg.page.click('#pwTitle');
  assert.deepEqual(await lastUnfocus(), { dialog: true }, 'a click inside the preset window');
  assert.deepEqual(await shown(), { pwin: true, swin: false, more: true });

  await pg.push('escape', {});
  assert.deepEqual(await shown(), { pwin: false, swin: false, more: true }, 'only the window over the drawer closes');
  assert.deepEqual(await lastUnfocus(), { dialog: true });
  await pg.push('escape', {});
  assert.deepEqual(await shown(), { pwin: false, swin: false, more: false });
  assert.deepEqual(await lastUnfocus(), {});

  // The skin window; and a stale Escape with nothing open only tells the host so.
  await pg.page.click('#skinBtn');
  assert.deepEqual(await lastUnfocus(), { dialog: true });
  await pg.push('escape', {});
  assert.deepEqual(await shown(), { pwin: false, swin: false, more: false });
  assert.deepEqual(await lastUnfocus(), {});
  await pg.clear();
  await pg.push('escape', {});
  assert.deepEqual(await pg.sent('unfocus'), [{}]);
  assert.deepEqual(pg.errors, []);
});

test('the skin window: cards, pick without closing, and the three ways to close', async () => {
  await pg.page.evaluate(() => localStorage.removeItem('velmora.skin'));
  await pg.state({ skin: 0 });
  await pg.clear();
  await pg.page.click('#skinBtn');
  assert.equal(await pg.page.isVisible('#swin'), true);
  const cards = await pg.page.evaluate(() => [...document.querySelectorAll('#swCards .scard')].map((c) => [
    c.dataset.skin, c.querySelector('.sname').textContent, c.querySelector('.sdesc').textContent, c.getAttribute('aria-pressed')]));
  assert.deepEqual(cards, [
    ['vhs', 'Late Night', 'Violet VHS screen', 'true'],
    ['tessaly', 'Cartoon 1', 'Cream cartoon', 'false'],
    ['tessaly2', 'Dark Violet', 'Dark glass cartoon', 'false'],
  ]);
  await pg.page.click('#swCards [data-skin="tessaly2"]');
  assert.equal(await pg.page.isVisible('#swin'), true, 'the window stays open');
  assert.deepEqual(await pg.sent('ui'), [{ skin: 2 }]);
  assert.equal(await pg.page.evaluate(() => localStorage.getItem('velmora.skin')), 'tessaly2');
  assert.deepEqual(await pg.page.evaluate(() => [...document.querySelectorAll('#swCards [aria-pressed="true"]')].map((c) => c.dataset.skin)), ['tessaly2']);
  // A state push moves the pressed card too.
  await pg.state({ skin: 1 });
  assert.deepEqual(await pg.page.evaluate(() => [...document.querySelectorAll('#swCards [aria-pressed="true"]')].map((c) => c.dataset.skin)), ['tessaly']);

  // Let the card press's own messages land before counting what Escape sends.
  await pg.frames(3);
  await pg.clear();
  await pg.page.keyboard.press('Escape');
  assert.equal(await pg.page.isHidden('#swin'), true);
  assert.deepEqual(await pg.sent('unfocus'), [{}]);

  await pg.page.click('#skinBtn');
  const panel = await pg.page.locator('#unit').boundingBox();
  await pg.page.mouse.click(panel.x + 20, panel.y + 20);
  assert.equal(await pg.page.isHidden('#swin'), true, 'a press on the backdrop closes');

  await pg.page.click('#skinBtn');
  await pg.page.click('#swClose');
  assert.equal(await pg.page.isHidden('#swin'), true);
  assert.equal(await pg.attr('#swClose', 'aria-label'), 'Close skins');
  await pg.state({ skin: 0 });
});
