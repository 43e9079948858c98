// The assembled document: self-contained, regions in order with their ids and texts, the
// layout before scaling, and the build's command line.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pathToFileURL } from 'node:url';
import { openPage, closeAll, buildPage, getBrowser } from './harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

let pg;
before(async () => {
  pg = await openPage();
});
after(closeAll);

test('one self-contained document: one script, inline fonts and emblem, no outside address', async () => {
  const html = readFileSync(await buildPage(), 'utf8');
  assert.equal((html.match(/<script\b/g) || []).length, 1);
  assert.equal((html.match(/<style\b/g) || []).length, 1);
  assert.doesNotMatch(html, /<link\b|<script[^>]+src=|@import/);
  for (const [family, mime] of [['Hanken Grotesk', 'font/woff'], ['VT323', 'font/woff'], ['Lilita One', 'font/woff2'], ['Nunito', 'font/woff2']]) {
    const re = new RegExp(`font-family:'${family}';[^}]*font-display:block;src:url\\(data:${mime};base64,`);
    assert.match(html, re, family);
  }
  assert.match(html, /data:image\/webp;base64,/);
  // The only outside addresses are the two links to the maker's site.
  const urls = html.match(/https?:\/\/[^"'\s)<]+/g) || [];
  assert.deepEqual([...new Set(urls.filter((u) => !u.startsWith('http://www.w3.org/') && !u.includes('${')))], ['https://velmora.example/velmora-delay-sollan']);
});

test('build command line: vendor host goes into the links; a host with markup in it is refused', () => {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-build-'));
  try {
    const out = join(dir, 'sub', 'index.html');
    execFileSync('node', [join(ROOT, 'ui', 'build.mjs'), '--out', out, '--vendor-host', 'shop.velmora.test'], { cwd: ROOT });
    const html = readFileSync(out, 'utf8');
    assert.equal((html.match(/href="https:\/\/shop\.velmora\.test\/velmora-delay-sollan"/g) || []).length, 2);
    assert.throws(() => execFileSync('node', [join(ROOT, 'ui', 'build.mjs'), '--out', out, '--vendor-host', 'x"><script>'], { cwd: ROOT, stdio: 'pipe' }));
    assert.throws(() => execFileSync('node', [join(ROOT, 'ui', 'build.mjs')], { cwd: ROOT, stdio: 'pipe' }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('regions in document order inside the panel, with their texts', async () => {
  const order = await pg.page.evaluate(() => {
    const ids = ['updBar', 'velmoraLook', 'velmoraLookNeg', 'osdL', 'psPrev', 'preset', 'psNext', 'psOpen', 'osdR', 'ver',
      'mNormal', 'mPP', 'bypass', 'negBtn', 'skinBtn', 'getSollan', 'kVelmora', 'divs', 'map', 'rMode', 'rTime', 'rRep',
      'rTail', 'kMain', 'kHidden', 'getSollan2', 'moreClose', 'kMore', 'fcurve', 'duck', 'satOn', 'stTape', 'stTube',
      'stFuzz', 'sync', 'agc', 'dryKill', 'grBar', 'pwin', 'swin', 'grip'];
    const unit = document.querySelector('.unit');
    const els = ids.map((id) => document.getElementById(id));
    const missing = ids.filter((id, i) => !els[i] || !unit.contains(els[i]));
    const inOrder = els.every((e, i) => i === 0 || (els[i - 1].compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING));
    return { missing, inOrder };
  });
  assert.deepEqual(order.missing, []);
  assert.ok(order.inOrder);

  const rows = [
    ['#osdL', 'text', '■ STOP'], ['#osdL', 'title', 'Click to stop all echoes'], ['#osdL', 'aria-label', 'Stop all echoes'],
    ['#osdL', 'role', 'button'],
    ['#psPrev', 'text', '◀'], ['#psNext', 'text', '▶'], ['#psOpen', 'text', 'Save / Load'],
    ['#psOpen', 'title', 'Save, load and manage presets'],
    ['.mark', 'text', 'VELMORA DELAY v1.2.0'], ['.mark .markd', 'text', 'DELAY'], ['#ver', 'title', 'Release'],
    ['#mNormal', 'text', 'Normal'], ['#mPP', 'text', 'Ping-pong'], ['#bypass', 'text', 'Bypass'],
    ['#negBtn', 'title', 'Negative colours'], ['#skinBtn', 'title', 'Change the look of the plugin'],
    ['#getSollan', 'text', 'Get Sollan'], ['#getSollan', 'href', 'https://velmora.example/velmora-delay-sollan'],
    ['#getSollan2', 'title', 'Velmora Delay Sollan: the new version with more features'],
    ['#map', 'aria-label', "Echo map showing each repeat's timing, level and stereo side"],
    ['#map', 'title', 'Drag left or right to change the delay time'],
    ['#rMode', 'text', 'PING-PONG'],
    ['#fcurve', 'aria-label', 'Loop filter response'], ['#more > summary', 'text', 'More'], ['#moreClose', 'text', '✕'],
    ['#duck', 'aria-label', 'Ducking amount'], ['#duckVal', 'text', 'OFF'],
    ['.duckrow', 'title', 'When your instrument plays, the echoes duck down and swell back in the gaps'],
    ['#agc', 'text', 'Auto gain'], ['#dryKill', 'text', 'Kill dry'], ['#grip', 'aria-label', 'Resize plugin'],
    ['#divs', 'aria-label', 'Note division'],
  ];
  for (const [sel, what, want] of rows) {
    const got = what === 'text' ? (await pg.text(sel)).replace(/[ \t\n]+/g, ' ').trim() : await pg.attr(sel, what);
    assert.equal(got, want, `${sel} ${what}`);
  }
  assert.match(await pg.text('.byline'), /^by \S.+/);
  assert.deepEqual(await pg.page.locator('#divs .chip').allTextContents(), ['1/16', '1/8T', '1/8', '1/4T', '1/8D', '1/4', '1/4D', '1/2']);
  assert.equal(await pg.pressed('#divs .chip[data-div="1/8"]'), true);
});

test('knobs in creation order, each dial named and valued for assistive technology', async () => {
  const cells = await pg.page.evaluate(() => ['kVelmora', 'kMain', 'kHidden', 'kMore'].map((id) =>
    [...document.getElementById(id).querySelectorAll('.knob')].map((k) => [k.id, k.getAttribute('aria-label'), k.getAttribute('aria-valuetext')])));
  assert.deepEqual(cells, [
    [['k-time', 'Time', '250 ms']],
    [['k-fb', 'Feedback', '13%'], ['k-mix', 'Mix', '40% wet'], ['k-pan', 'Pan', 'C'], ['k-drive', 'Heat', '0%'], ['k-crazy', 'Go Crazy', 'OFF']],
    [['k-hp', 'Low cut', '120 Hz'], ['k-lp', 'High cut', '6.00 kHz']],
    [['k-res', 'Resonance', '0.0 dB'], ['k-wob', 'Wobble', '20%'], ['k-width', 'Width', '100%']],
  ]);
  assert.equal(await pg.page.locator('#kHidden').isVisible(), false);
  // The Time knob's picture is the inline emblem, coloured through the look filter, turning with the value.
  assert.match(await pg.attr('#k-time image.emblem', 'href'), /^data:image\/webp;base64,/);
  assert.equal(await pg.attr('#k-time .kturn', 'transform'), await pg.page.evaluate(() => {
    const n = Math.log(250 / 20) / Math.log(100);
    return `rotate(${(n * 270 - 135).toFixed(2)} 100 100)`;
  }));
});

test('layout before scaling: 672 px panel, 27 px gaps, 84 px knob cells, 305 px Time knob', async () => {
  const m = await pg.page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const u = cs('.unit');
    return {
      unitWidth: box('.unit').width,
      unitLeft: box('.unit').left,
      gap: u.rowGap,
      padding: u.padding,
      radius: u.borderTopLeftRadius,
      overflow: u.overflow,
      cell: box('#kMain .kcell').width,
      knob: box('#k-fb').width,
      time: box('#k-time').width,
      bodyMargin: cs('body').margin,
      hiddenRule: (() => {
        const d = document.createElement('div');
        d.className = 'krow';
        d.hidden = true;
        document.body.appendChild(d);
        const v = getComputedStyle(d).display;
        d.remove();
        return v;
      })(),
    };
  });
  assert.deepEqual(m, {
    unitWidth: 672, unitLeft: (750 - 672) / 2, gap: '27px', padding: '18px 28px 20px', radius: '28px',
    overflow: 'hidden', cell: 84, knob: 52, time: 305, bodyMargin: '0px', hiddenRule: 'none',
  });
});

test('state applies tint, negative mode and skin without sending; an unknown skin index shows the default', async () => {
  const p = await openPage();
  await p.state({ skin: 1, neg: true, tint: 0.5 });
  const look = await p.page.evaluate(() => [document.documentElement.dataset.skin, document.documentElement.classList.contains('neg'),
    document.querySelector('.unit').style.getPropertyValue('--bg1')]);
  assert.deepEqual(look, ['tessaly', true, 'rgb(94, 45, 99)']);
  await p.state({ skin: 7, neg: false });
  assert.equal(await p.page.evaluate(() => document.documentElement.hasAttribute('data-skin')), false);
  assert.equal(await p.pressed('#negBtn'), false);
  assert.deepEqual((await p.log()).filter((m) => m.name === 'ui' || m.name === 'params'), []);
  await p.close();
});

test('in the plug-in the root is marked in-plugin; in a plain browser the page still works and sends nothing', async () => {
  assert.equal(await pg.page.evaluate(() => document.documentElement.classList.contains('in-plugin')), true);
  // The page adds exactly its four functions to window: the globals of a blank frame in the
  // same browser, with the same bridge, are everything else.
  const added = await pg.page.evaluate(async () => {
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    await new Promise((r) => setTimeout(r, 0));
    const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
    frame.remove();
    return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n) && !n.startsWith('__')).sort()
      .map((n) => [n, typeof window[n]]);
  });
  assert.deepEqual(added, [['setDuck', 'function'], ['setNeg', 'function'], ['setSkin', 'function'], ['showUpdate', 'function']]);
  const plain = await openPage({ bridge: false });
  assert.equal(await plain.page.evaluate(() => document.documentElement.classList.contains('in-plugin')), false);
  await plain.page.locator('#k-fb').hover();
  await plain.page.mouse.wheel(0, -100);
  assert.equal(await plain.text('#k-fb ~ .kval'), '16%');
  assert.deepEqual(plain.errors, []);
  await plain.close();
});

test('the mac class follows the platform string, or the user agent where that is empty', async () => {
  const rows = [['MacIntel', 'X11', true], ['Linux x86_64', 'Macintosh', false], ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', true], ['Win32', '', false]];
  const b = await getBrowser();
  const file = await buildPage();
  for (const [platform, ua, mac] of rows) {
    const context = await b.newContext();
    const page = await context.newPage();
    await page.addInitScript(([p, u]) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => p });
      Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => u });
    }, [platform, ua]);
    await page.goto(pathToFileURL(file).href);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mac')), mac, `${platform} / ${ua}`);
    await context.close();
  }
});
