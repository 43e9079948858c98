// Assembles the plug-in's interface into one self-contained index.html: the markup template,
// every style sheet inline, the fonts and the emblem as data: URLs, and one script (an IIFE
// bundled by esbuild) that runs once. The page must need no other file and no network, because
// the editor serves exactly this one resource to its web view.
//
//   node ui/build.mjs --out <path> [--vendor-host <host>]

import { build } from 'esbuild';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

import product from '../contract/product.json' with { type: 'json' };

const UI = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(UI, '..', 'package.json'));

// Fonts in the formats the design names. Each entry is one @font-face.
const FONTS = [
  { family: 'Hanken Grotesk', weight: 400, file: '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-400-normal.woff', format: 'woff' },
  { family: 'Hanken Grotesk', weight: 500, file: '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-500-normal.woff', format: 'woff' },
  { family: 'Hanken Grotesk', weight: 600, file: '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-600-normal.woff', format: 'woff' },
  { family: 'VT323', weight: 400, file: '@fontsource/vt323/files/vt323-latin-400-normal.woff', format: 'woff' },
  { family: 'Lilita One', weight: 400, file: '@fontsource/lilita-one/files/lilita-one-latin-400-normal.woff2', format: 'woff2' },
  { family: 'Nunito', weight: 700, file: '@fontsource/nunito/files/nunito-latin-700-normal.woff2', format: 'woff2' },
  { family: 'Nunito', weight: 800, file: '@fontsource/nunito/files/nunito-latin-800-normal.woff2', format: 'woff2' },
];

const MIME = { woff: 'font/woff', woff2: 'font/woff2', webp: 'image/webp' };

function parseArgs(argv) {
  const opts = { out: null, vendorHost: product.vendorHost };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--out') opts.out = argv[++i];
    else if (a === '--vendor-host') opts.vendorHost = argv[++i];
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!opts.out) throw new Error('usage: node ui/build.mjs --out <path> [--vendor-host <host>]');
  // The host ends up in markup attributes and in the script: allow only a plain host name.
  if (!/^[A-Za-z0-9.-]+(:[0-9]+)?$/.test(opts.vendorHost || '')) {
    throw new Error(`--vendor-host must be a plain host name, got "${opts.vendorHost}"`);
  }
  return opts;
}

function dataUrl(bytes, mime) {
  return `data:${mime};base64,${Buffer.from(bytes).toString('base64')}`;
}

// The script imports the product table for its layout facts; the bundle carries only those, so
// no other address or identity of the product ends up in the page.
const PAGE_PRODUCT_FACTS = ['designWidth', 'minScale', 'maxScale', 'background'];
const productFactsOnly = {
  name: 'product-facts-only',
  setup(b) {
    b.onLoad({ filter: /[\\/]contract[\\/]product\.json$/ }, () => ({
      contents: JSON.stringify(Object.fromEntries(PAGE_PRODUCT_FACTS.map((k) => [k, product[k]]))),
      loader: 'json',
    }));
  },
};

// Layout facts of the product table as CSS variables: the stage's width and the darkest page
// colour, which is the background every native surface shows before and under the page.
function productRules() {
  return `:root { --design-w: ${product.designWidth}px; --pg2: #${product.background}; }`;
}

function fontFaces() {
  return FONTS.map((f) => {
    const url = dataUrl(readFileSync(require.resolve(f.file)), MIME[f.format]);
    return `@font-face{font-family:'${f.family}';font-style:normal;font-weight:${f.weight};` +
      `font-display:block;src:url(${url}) format('${f.format}')}`;
  }).join('\n');
}

// style.css first, then ui/css/*.css in file-name order: a later sheet can add to or override
// an earlier one, and a new sheet needs no change here (name it so it sorts where it belongs).
export function styleSheets(uiDir = UI) {
  const files = [join(uiDir, 'style.css')];
  const cssDir = join(uiDir, 'css');
  if (existsSync(cssDir)) {
    for (const f of readdirSync(cssDir).filter((n) => n.endsWith('.css')).sort()) files.push(join(cssDir, f));
  }
  return files;
}

// Text that goes into a <script> or <style> element must not be able to close it early.
function guardRawText(text, tag) {
  return text.replace(new RegExp(`</(${tag})`, 'gi'), '<\\/$1');
}

function escapeAttr(s) {
  return String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export async function assemble({ vendorHost = product.vendorHost } = {}) {
  const { SOLLAN_PATH } = await import('./src/config.js');
  const emblem = dataUrl(readFileSync(join(UI, 'assets', 'emblem.webp')), MIME.webp);

  const bundle = await build({
    entryPoints: [join(UI, 'src', 'main.js')],
    bundle: true,
    format: 'iife',
    write: false,
    target: 'es2020',
    legalComments: 'none',
    minify: false,
    define: {
      __EMBLEM_URL__: JSON.stringify(emblem),
    },
    plugins: [productFactsOnly],
    logLevel: 'silent',
  });
  const script = bundle.outputFiles[0].text;

  const css = [fontFaces(), productRules(), ...styleSheets().map((f) => readFileSync(f, 'utf8'))].join('\n');

  const vendorUrl = `https://${vendorHost}`;
  const fills = {
    '{{NAME}}': escapeAttr(product.name),
    '{{VERSION}}': escapeAttr(product.version),
    '{{MAKER}}': escapeAttr(product.company),
    '{{SOLLAN_URL}}': escapeAttr(vendorUrl + SOLLAN_PATH),
  };
  let html = readFileSync(join(UI, 'index.html'), 'utf8');
  for (const [k, v] of Object.entries(fills)) html = html.split(k).join(v);
  // Replacement functions, so that "$" sequences in the inlined text are taken literally.
  html = html.replace('/*@STYLE@*/', () => guardRawText(css, 'style'));
  html = html.replace('/*@SCRIPT@*/', () => guardRawText(script, 'script'));
  return html;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const html = await assemble({ vendorHost: opts.vendorHost });
  const out = resolve(opts.out);
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, html);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`ui/build.mjs: ${e.message}`);
    process.exit(1);
  });
}
