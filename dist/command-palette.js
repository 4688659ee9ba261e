// Command palette. Not built yet: the operations exist so that start-up and the
// palette command can call them.
let visible = false;

export function initCommandPalette() {}

export function show() {
  visible = true;
}

export function hide() {
  visible = false;
}

export function toggle() {
  if (visible) hide();
  else show();
}

export function isVisible() {
  return visible;
}
