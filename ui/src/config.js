// Build-time facts about the product. The build replaces __VENDOR_HOST__ and __EMBLEM_URL__;
// in Node (tests, the build script itself) the fallbacks apply.

/* global __VENDOR_HOST__, __EMBLEM_URL__ */

export const VERSION = '1.2.0';

// The maker's name under the mark. Kept here only; the build writes it into the markup.
export const MAKER = 'Quillfern Audio';

export const VENDOR_HOST = typeof __VENDOR_HOST__ !== 'undefined' ? __VENDOR_HOST__ : 'velmora.example';
export const SOLLAN_PATH = '/velmora-delay-sollan';
export const SOLLAN_URL = `https://${VENDOR_HOST}${SOLLAN_PATH}`;

// The Time knob's emblem as a data: URL (empty outside the assembled page).
export const EMBLEM_URL = typeof __EMBLEM_URL__ !== 'undefined' ? __EMBLEM_URL__ : '';
