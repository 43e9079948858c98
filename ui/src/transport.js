// The OSD's transport word (#osdL, doubling as the stop-all-echoes control) and the tape
// counter (#osdR).

// Click, Enter or Space on the transport word empties the echoes.
export function attachStop() {}

// Refreshes the transport word and the counter every 250 ms.
export function startTransport() {}
