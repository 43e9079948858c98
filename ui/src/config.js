// Build-time facts the page's script needs. The build replaces __EMBLEM_URL__; in Node (tests,
// the build script itself) the emblem is empty. The product's name, version, maker and web site
// reach the markup through the build (ui/build.mjs, from contract/product.json), so the script
// does not carry the product table.

/* global __EMBLEM_URL__ */

// Where the "Get Sollan" links point on the maker's site.
export const SOLLAN_PATH = '/velmora-delay-sollan';

// The Time knob's emblem as a data: URL (empty outside the assembled page).
export const EMBLEM_URL = typeof __EMBLEM_URL__ !== 'undefined' ? __EMBLEM_URL__ : '';
