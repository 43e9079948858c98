// The filter curve (#fcurve in the More drawer): the response of the loop's two filters, with
// draggable cut-off dots that work the hidden Low cut and High cut knobs.

// Redraws the curve; called by update(), after skin and scale changes, and once fonts load.
export function drawFilter() {}

// Pointer handling on the curve's dots.
export function attachFilterDrag() {}
