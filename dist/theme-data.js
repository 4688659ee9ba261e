// Theme data and the rules for theme values, without a DOM.

// The thirteen variables every built-in theme sets, in this order.
export const THEME_VARIABLES = Object.freeze([
  '--bg-primary',
  '--bg-secondary',
  '--bg-input',
  '--bg-hover',
  '--text-primary',
  '--text-muted',
  '--accent',
  '--accent-hover',
  '--border',
  '--connected',
  '--disconnected',
  '--danger',
  '--danger-hover',
]);

export const VAR_LABELS = Object.freeze({
  '--bg-primary': 'Background',
  '--bg-secondary': 'Secondary BG',
  '--bg-input': 'Input BG',
  '--bg-hover': 'Hover BG',
  '--text-primary': 'Text',
  '--text-muted': 'Muted Text',
  '--accent': 'Accent',
  '--accent-hover': 'Accent Hover',
  '--border': 'Border',
  '--connected': 'Connected',
  '--disconnected': 'Disconnected',
  '--danger': 'Danger',
  '--danger-hover': 'Danger Hover',
  '--text-on-accent': 'Text on Accent',
  '--text-on-color': 'Text on Color',
  '--border-hover': 'Border Hover',
  '--color-link': 'Link',
  '--color-link-hover': 'Link Hover',
  '--color-error': 'Error',
  '--color-success': 'Success',
  '--color-warning': 'Warning',
  '--color-amber': 'Tip/Amber',
  '--color-gold': 'Featured Gold',
  '--color-blue': 'Info Blue',
  '--color-violet': 'Role Violet',
  '--color-slate': 'Role Slate',
  '--color-online': 'Online Green',
  '--color-online-hover': 'Online Green Hover',
  '--banner-update-bg': 'Update Banner BG',
  '--banner-update-text': 'Update Banner Text',
  '--banner-plugin-bg': 'Plugin Banner BG',
  '--banner-plugin-text': 'Plugin Banner Text',
});

const PALETTES = [
  ['midnight', 'Midnight', '#1a1a2e #16213e #0f0f1a #1e2a4a #c8c8c8 #666 #e0943a #f0a84a #2a2a4a #44cc44 #cc4444 #cc4444 #dd5555'],
  ['solarized-dark', 'Solarized Dark', '#002b36 #073642 #00212b #0a4050 #839496 #586e75 #b58900 #cb9b00 #094959 #859900 #dc322f #dc322f #e64040'],
  ['light', 'Light', '#f5f5f0 #e8e8e0 #ffffff #d8d8d0 #2c2c2c #888888 #c07020 #d08030 #ccccbb #339933 #cc3333 #cc3333 #dd4444'],
  ['ombrelund-green', 'Ombrelund Green', '#0a0a0a #111111 #050505 #1a1a1a #33cc33 #227722 #44ff44 #66ff66 #1a331a #44ff44 #cc4444 #cc4444 #dd5555'],
  ['nord', 'Nord', '#2e3440 #3b4252 #272c36 #434c5e #d8dee9 #7b88a1 #88c0d0 #8fbcbb #4c566a #a3be8c #bf616a #bf616a #d08770'],
  ['dracula', 'Dracula', '#282a36 #2d2f3d #21222c #383a4a #f8f8f2 #6272a4 #bd93f9 #caa4fa #44475a #50fa7b #ff5555 #ff5555 #ff6e6e'],
  ['monokai', 'Monokai', '#272822 #2e2f28 #1e1f1a #3e3d32 #f8f8f2 #75715e #f92672 #fa4688 #49483e #a6e22e #f92672 #f92672 #fa4688'],
  ['gruvbox-dark', 'Gruvbox Dark', '#282828 #3c3836 #1d2021 #504945 #ebdbb2 #928374 #fabd2f #fbc94a #504945 #b8bb26 #fb4934 #fb4934 #fc6b57'],
  ['catppuccin-mocha', 'Catppuccin Mocha', '#1e1e2e #252536 #181825 #313244 #cdd6f4 #6c7086 #cba6f7 #d4b6fa #45475a #a6e3a1 #f38ba8 #f38ba8 #f5a0b8'],
  ['tokyo-night', 'Tokyo Night', '#1a1b26 #1f2335 #15161e #292e42 #a9b1d6 #565f89 #7aa2f7 #89b4fa #3b4261 #9ece6a #f7768e #f7768e #f8919f'],
  ['one-dark', 'One Dark', '#282c34 #2c313a #21252b #353b45 #abb2bf #636d83 #61afef #74baff #3e4452 #98c379 #e06c75 #e06c75 #e88088'],
  ['rosepine', 'Rose Pine', '#191724 #1f1d2e #16141f #26233a #e0def4 #6e6a86 #ebbcba #f0ccc9 #393552 #9ccfd8 #eb6f92 #eb6f92 #f085a4'],
  ['solarized-light', 'Solarized Light', '#fdf6e3 #eee8d5 #fefbf2 #e4dcc8 #586e75 #93a1a1 #b58900 #cb9b00 #d3cbb7 #859900 #dc322f #dc322f #e64040'],
  ['amber-terminal', 'Amber Terminal', '#0a0800 #120f05 #060500 #1a1508 #ffb000 #8a6000 #ff8c00 #ffa030 #2a2008 #ffb000 #cc4444 #cc4444 #dd5555'],
  ['high-contrast', 'High Contrast', '#000000 #0a0a0a #000000 #1a1a1a #ffffff #999999 #ffff00 #ffff66 #444444 #00ff00 #ff0000 #ff0000 #ff4444'],
  ['ocean-breeze', 'Ocean Breeze', '#0b1929 #0f2035 #081420 #162a42 #b8d4e3 #5a7d95 #36c5c0 #4dd4d0 #1a3550 #36c5a0 #e06070 #e06070 #e87888'],
  ['lavender-dusk', 'Lavender Dusk', '#1c1726 #231e30 #16121f #2e2840 #d4cce8 #7a6f96 #c792ea #d4a6f0 #3a3350 #a8e6a3 #f07178 #f07178 #f28a90'],
  ['copper', 'Copper', '#1a1410 #231c16 #12100c #302620 #d4c4b0 #8a7a6a #d4855a #e09570 #3a3028 #8abf6a #c75050 #c75050 #d46666'],
  ['parchment', 'Parchment', '#f1e7cf #f9f1de #fffaef #e9dcbb #2c2417 #6f6048 #9a6d0a #b5810f #d8c6a0 #4f7a2a #a8342a #a8342a #bf4434'],
  ['parchment-dark', 'Parchment Dark', '#1a130b #241a0f #2c2113 #362815 #f0e3c6 #b59a6b #d9a838 #efbd4c #473518 #8fae4d #df6248 #df6248 #ed7559'],
  ['greyscale', 'Greyscale', '#1c1c1c #2b2b2b #121212 #383838 #e8e8e8 #909090 #c4c4c4 #dcdcdc #3c3c3c #46b450 #cc4444 #cc4444 #dd5555'],];

function builtin(id, name, values) {
  const variables = {};
  values.split(' ').forEach((v, i) => {
    variables[THEME_VARIABLES[i]] = v;
    if (id === 'greyscale' && THEME_VARIABLES[i] === '--border') variables['--border-hover'] = '#4a4a4a';
  });
  return { name, builtin: true, variables };
}

export const BUILTIN_THEMES = Object.freeze(Object.fromEntries(PALETTES.map(([id, name, values]) => [id, builtin(id, name, values)])));

export const DEFAULT_THEME = 'midnight';
export const CUSTOM_PREFIX = 'custom-';

export function labelFor(variable) {
  return Object.prototype.hasOwnProperty.call(VAR_LABELS, variable) ? VAR_LABELS[variable] : variable;
}

// The name a custom theme is saved under and its id.
export function customThemeId(rawName) {
  const trimmed = String(rawName ?? '').trim();
  const name = trimmed === '' ? 'Custom' : trimmed;
  return { name, id: CUSTOM_PREFIX + name.toLowerCase().replace(/[^a-z0-9]+/g, '-') };
}

// Properties a theme may never set: the display preferences own them.
const RESERVED = new Set(['--ui-scale', '--game-font-size', '--font-mono', '--game-font-family', '--ui-font-family', '--chat-font-family']);
const NAME_RE = /^--[A-Za-z0-9_-]+$/;
const HEX_RE = /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const FUNC_RE = /^(?:rgb|rgba|hsl|hsla)\(\s*[-+0-9.%\s,/degturnad]*\)$/i;
const WORD_RE = /^[A-Za-z]{3,30}$/;

export function isColourValue(v) {
  if (typeof v !== 'string') return false;
  const s = v.trim();
  return HEX_RE.test(s) || FUNC_RE.test(s) || WORD_RE.test(s);
}

export function isThemeVariable(name) {
  return typeof name === 'string' && NAME_RE.test(name) && !RESERVED.has(name);
}

// The entries of a theme's variables that may be applied, in their order.
export function safeEntries(variables) {
  if (!variables || typeof variables !== 'object' || Array.isArray(variables)) return [];
  return Object.entries(variables).filter(([k, v]) => isThemeVariable(k) && isColourValue(v));
}

// Stored custom themes: the usable ones, and the entries skipped for their shape.
export function readCustomThemes(stored) {
  const themes = {};
  const skipped = {};
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { themes, skipped, foreign: stored ?? null };
  for (const [id, t] of Object.entries(stored)) {
    const ok = id.startsWith(CUSTOM_PREFIX) && t && typeof t === 'object' && !Array.isArray(t) && t.variables && typeof t.variables === 'object' && !Array.isArray(t.variables);
    if (!ok) {
      skipped[id] = t;
      continue;
    }
    themes[id] = { name: typeof t.name === 'string' && t.name !== '' ? t.name : id, builtin: false, variables: { ...t.variables } };
  }
  return { themes, skipped, foreign: null };
}

// A colour picker takes only #rrggbb.
export function pickerValue(v) {
  const s = typeof v === 'string' ? v.trim() : '';
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])[0-9a-f]?$/i.exec(s);
  if (m) return ('#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toLowerCase();
  m = /^#([0-9a-f]{6})(?:[0-9a-f]{2})?$/i.exec(s);
  if (m) return '#' + m[1].toLowerCase();
  m = /^rgba?\(\s*(\d{1,3})[\s,]+(\d{1,3})[\s,]+(\d{1,3})/i.exec(s);
  if (m) return '#' + [m[1], m[2], m[3]].map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('');
  return '#000000';
}
