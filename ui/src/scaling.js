// Scaling and window fitting: the page is laid out at one size and scaled as a whole to the
// window the native side gives it; it reports the height its layout needs (fit) and asks for
// new scales (resize) through the grip.

// Scales and centres the stage in the viewport; runs at start-up and on window resizes.
export function fitPlugin() {}

// Next frame: sends `fit` when the layout height moved by more than 1 px, then refits.
export function reportFit() {}

// Sets up the stage, the resize listener and the grip.
export function installScaling() {}
