// The echo map (#map): every repeat of the current settings over a live trace of the wet
// signal, the output meters and the Echo limit bar; and the readout row under it.

// Refreshes #rMode, #rTime, #rRep and #rTail; called by update() and after a tempo change.
export function readouts() {}

// Starts the per-frame drawing loop (runs for the life of the page).
export function startMap() {}
