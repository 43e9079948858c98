// Presets: the factory list, user presets mirrored from the native side, the preset bar and
// the preset window (#pwin).

export function fillPresets() {}

export function attachPresetWindow() {}

// "◀" / "▶" stepping through the list.
export function attachPresetStepping() {}

// presetList and presetLoaded handlers.
export function registerPresetHandlers() {}
