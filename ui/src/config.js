// Build-time facts the page's script needs. The build replaces __EMBLEM_URL__; in Node (tests,
// the build script itself) the emblem is empty. The product's name, version, maker and web site
// reach the markup through the build (ui/build.mjs); the layout facts below come from the same
// product table (contract/product.json), which the native window sizing and the web view read too.

/* global __EMBLEM_URL__ */

import product from '../../contract/product.json' with { type: 'json' };

// The page is laid out this many CSS pixels wide and scaled as a whole between these scales.
export const DESIGN_W = product.designWidth;
export const MIN_SCALE = product.minScale;
export const MAX_SCALE = product.maxScale;

// The colour every native surface shows under the page, as [r, g, b]: the page's darkest
// background matches it, so nothing changes colour when the page appears.
export const BACKGROUND_RGB = [0, 2, 4].map((i) => parseInt(product.background.slice(i, i + 2), 16));

// Where the "Get Sollan" links point on the maker's site.
export const SOLLAN_PATH = '/velmora-delay-sollan';

// The Time knob's emblem as a data: URL (empty outside the assembled page).
export const EMBLEM_URL = typeof __EMBLEM_URL__ !== 'undefined' ? __EMBLEM_URL__ : '';
