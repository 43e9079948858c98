// Host keyboard, focus and gesture handling: `touch` around every grab of a control, `unfocus`
// so keys reach the host again, and the selection guards.

export function installSelectionGuards() {}

// Installed at the end of start-up, just before `ready`.
export function installGestures() {}
