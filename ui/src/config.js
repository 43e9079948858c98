// Build-time facts about the product, from the product table (contract/product.json). The build
// replaces __VENDOR_HOST__ (the --vendor-host it was given) and __EMBLEM_URL__; in Node (tests,
// the build script itself) the table's host and an empty emblem apply.

/* global __VENDOR_HOST__, __EMBLEM_URL__ */

import product from '../../contract/product.json' with { type: 'json' };

export const VERSION = product.version;

// The maker's name under the mark; the build writes it into the markup.
export const MAKER = product.company;

export const VENDOR_HOST = typeof __VENDOR_HOST__ !== 'undefined' ? __VENDOR_HOST__ : product.vendorHost;
export const SOLLAN_PATH = '/velmora-delay-sollan';
export const SOLLAN_URL = `https://${VENDOR_HOST}${SOLLAN_PATH}`;

// The Time knob's emblem as a data: URL (empty outside the assembled page).
export const EMBLEM_URL = typeof __EMBLEM_URL__ !== 'undefined' ? __EMBLEM_URL__ : '';
