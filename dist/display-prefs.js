// Display and input preferences: applied once at start-up from the stored settings,
// and changed for the running page through the window functions a plugin's settings
// panel calls. Nothing here stores a setting.

export const DEFAULT_ECHO_COLOR = '#888888';
const LINE_HEIGHT_STYLE_ID = 'app-line-height-style';

// The stored scale, or 1 when it is missing, not a number or outside 0.7-1.6.
export function uiScaleFrom(v) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v === 0) return 1;
  return v < 0.7 || v > 1.6 ? 1 : v;
}

// Like the scale, a size outside what keeps the output usable gives the default.
const GAME_FONT_SIZE_RANGE = [8, 32];
export function gameFontSizeFrom(v) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v === 0) return 14;
  return v < GAME_FONT_SIZE_RANGE[0] || v > GAME_FONT_SIZE_RANGE[1] ? 14 : v;
}

// How many characters and lines fit in a box of that inner size.
export function gridSize(clientWidth, clientHeight, padX, padY, charWidth, lineHeight) {
  return {
    cols: charWidth > 0 ? Math.floor((clientWidth - padX) / charWidth) : 0,
    rows: lineHeight > 0 ? Math.floor((clientHeight - padY) / lineHeight) : 0,
  };
}

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

export function applyUiScale(scale, doc = document) {
  doc.documentElement.style.setProperty('--ui-scale', String(scale));
}

// `prefs`: the page's {keepLastCommand, commandEcho}; `outputView`: holds the echo colour;
// `read` answers the settings (by default a read of its own).
export async function loadScaleSettings({ invoke, prefs, outputView, doc = document, read = () => invoke('get_settings') }) {
  let s;
  try {
    s = await read();
  } catch {
    return; // the defaults stay
  }
  if (!s || typeof s !== 'object') return;
  const root = doc.documentElement.style;
  applyUiScale(uiScaleFrom(s.ui_scale), doc);
  root.setProperty('--game-font-size', gameFontSizeFrom(s.game_font_size) + 'px');
  if (nonEmptyText(s.game_font_family)) root.setProperty('--game-font-family', '"' + s.game_font_family + '", monospace');
  if (nonEmptyText(s.ui_font_family)) root.setProperty('--ui-font-family', '"' + s.ui_font_family + '", sans-serif');
  if (nonEmptyText(s.chat_font_family)) root.setProperty('--chat-font-family', '"' + s.chat_font_family + '", sans-serif');
  if (s.panel_shadows === false) doc.body.classList.add('no-panel-shadows');
  const lh = s.line_height;
  if (typeof lh === 'number' && Number.isFinite(lh) && lh > 0) {
    const out = doc.getElementById('game-output');
    if (out) out.style.lineHeight = String(lh);
    let style = doc.getElementById(LINE_HEIGHT_STYLE_ID);
    if (!style) {
      style = doc.createElement('style');
      style.id = LINE_HEIGHT_STYLE_ID;
      doc.head.appendChild(style);
    }
    style.textContent = '.game-line { min-height: ' + lh + 'em !important; }';
  }
  prefs.keepLastCommand = s.keep_last_command === true;
  prefs.commandEcho = s.command_echo === true;
  if (nonEmptyText(s.command_echo_color)) outputView.commandEchoColor = s.command_echo_color;
}

export function measureGameSize(doc = document) {
  const out = doc.getElementById('game-output');
  if (!out) return { cols: 0, rows: 0 };
  const probe = doc.createElement('span');
  probe.textContent = '0'.repeat(100);
  probe.style.visibility = 'hidden';
  probe.style.whiteSpace = 'pre';
  out.appendChild(probe);
  const box = probe.getBoundingClientRect();
  probe.remove();
  const cs = doc.defaultView.getComputedStyle(out);
  const px = (v) => parseFloat(v) || 0;
  return gridSize(
    out.clientWidth,
    out.clientHeight,
    px(cs.paddingLeft) + px(cs.paddingRight),
    px(cs.paddingTop) + px(cs.paddingBottom),
    box.width / 100,
    box.height,
  );
}

// The functions on `window` for a plugin's settings panel.
export function publishPreferenceApi({ win = window, prefs, outputView, layout }) {
  win.__brimbleApplyUiScale = (scale) => applyUiScale(scale, win.document);
  win.__brimbleMeasureGameSize = () => measureGameSize(win.document);
  win.__brimbleSetKeepLastCommand = (value) => {
    prefs.keepLastCommand = !!value;
  };
  win.__brimbleGetKeepLastCommand = () => prefs.keepLastCommand;
  win.__brimbleSetCommandEcho = (value) => {
    prefs.commandEcho = !!value;
  };
  win.__brimbleGetCommandEcho = () => prefs.commandEcho;
  win.__brimbleSetCommandEchoColor = (colour) => {
    outputView.commandEchoColor = colour ? String(colour) : DEFAULT_ECHO_COLOR;
  };
  win.__brimbleGetCommandEchoColor = () => outputView.commandEchoColor;
  win.__brimbleGetPresets = layout.getPresets;
  win.__brimbleLoadPreset = layout.loadPreset;
  win.__brimbleSaveCustomPreset = layout.saveCustomPreset;
  win.__brimbleDeleteCustomPreset = layout.deleteCustomPreset;
  // The four theme functions are the theme selector's (publishThemeFunctions).
}
