// The coaching tips and where their bubbles go, without a DOM.

// A panel on the screen: a docked window's title bar, else a floating window's.
export const PANEL_SELECTORS = Object.freeze(['.dock-window .dock-window-titlebar', '.floating-window .floating-titlebar', '.floating-window']);

// `aboutPanels`: the tip is shown only while a panel is on the screen.
export const TIPS = Object.freeze([
  {
    number: 1,
    title: 'Settings',
    text: 'Open Settings to manage plugins, browse Community, set up logging, and read Help.',
    side: 'bottom',
    anchor: { selectors: ['#settings-btn'] },
  },
  {
    number: 2,
    title: 'Move panels',
    text: 'Drag a panel by its titlebar to move it. Hold Shift to snap, Alt to free-position.',
    side: 'right',
    anchor: { selectors: PANEL_SELECTORS },
  },
  {
    number: 3,
    title: 'Dock panels',
    text: 'Drop a panel on a screen edge to dock it. Drop on another panel to stack.',
    side: 'right',
    anchor: { strip: 'left', at: 0.3 },
    aboutPanels: true,
  },
  {
    number: 4,
    title: 'Split docks',
    text: 'Drop on the edge of an already-docked panel to split that dock into a new column or row.',
    side: 'left',
    anchor: { strip: 'right', at: 0.75 },
    aboutPanels: true,
    diagram: ['┌────┬────┐', '│ A  │ B  │   left/right edge → column', '├────┴────┤', '│ C       │   top/bottom edge → row', '└─────────┘'],
  },
]);

export const BUBBLE_WIDTH = 280;
export const BUBBLE_HEIGHT = 80;
const MARGIN = 12;
const EDGE = 8;
const STRIP_WIDTH = 8;
const STRIP_HEIGHT = 40;

// The strip along one edge of the main row's rectangle that tips 3 and 4 point at.
export function stripRect(row, edge, at) {
  const mid = row.top + row.height * at;
  const left = edge === 'left' ? row.left : row.right - STRIP_WIDTH;
  return { left, right: left + STRIP_WIDTH, top: mid - STRIP_HEIGHT / 2, bottom: mid + STRIP_HEIGHT / 2, width: STRIP_WIDTH, height: STRIP_HEIGHT };
}

// Left and top of a bubble beside its anchor, kept 8 px inside the viewport.
export function placeBubble(side, a, width, height, viewW, viewH) {
  const w = width || BUBBLE_WIDTH;
  const h = height || BUBBLE_HEIGHT;
  const cx = a.left + (a.right - a.left) / 2;
  const cy = a.top + (a.bottom - a.top) / 2;
  let left;
  let top;
  if (side === 'bottom') {
    left = cx - w / 2;
    top = a.bottom + MARGIN;
  } else if (side === 'top') {
    left = cx - w / 2;
    top = a.top - MARGIN - h;
  } else if (side === 'left') {
    left = a.left - MARGIN - w;
    top = cy - h / 2;
  } else {
    left = a.right + MARGIN;
    top = cy - h / 2;
  }
  left = Math.max(EDGE, Math.min(left, viewW - w - EDGE));
  top = Math.max(EDGE, Math.min(top, viewH - h - EDGE));
  return { left, top };
}
