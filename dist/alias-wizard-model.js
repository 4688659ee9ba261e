// The alias wizard's record, sample line and regex warning, and the alias cookbook.
// No DOM here.

export const ALIAS_COOKBOOK = [
  { group: 'Combat', keyword: 'kb', expansion: 'kill bandits', description: 'Rename a long command' },
  { group: 'Combat', keyword: 'bs', expansion: 'backstab $1$', description: 'Backstab a target', usage: 'bs beggar' },
  { group: 'Combat', keyword: 'arm', expansion: 'get sword from scabbard;wield sword', description: 'Draw and wield in one step' },
  { group: 'Inventory', keyword: 'pp', expansion: 'put $*$ in pack', description: 'Put something in your pack', usage: 'pp gold coins' },
  { group: 'Inventory', keyword: 'tp', expansion: 'take $*$ from pack', description: 'Take something from your pack', usage: 'tp coins' },
  { group: 'General', keyword: 'gt', expansion: 'give $1$ to $2$', description: 'Give an item to someone', usage: 'gt sword bob' },
  { group: 'Magic', keyword: 'tcp', expansion: 'take $*$ from component pouch', description: 'Grab a spell component' },
  { group: 'Magic', keyword: 'pcp', expansion: 'put $*$ in component pouch', description: 'Stow a spell component' },
  {
    group: 'Magic',
    keyword: 'prot',
    expansion: 'perform major shield on ${1:me}',
    description: 'Shield yourself, or a named target',
    usage: 'prot   (or: prot bob)',
  },
  {
    group: 'Healing',
    keyword: 'patchup',
    expansion: 'get bandage from pack;apply bandage to me;put bandage in pack',
    description: 'Bandage yourself, then re-stow',
  },
  { group: 'Travel', keyword: 'gohome', expansion: 'n;n;ne;e;e', description: 'A speedwalk route \u2014 edit to your own path' },
];

export const TEXTS = {
  outputIdle: 'Type a sample above to see what gets sent',
  noKeyword: 'Set a keyword in step 1 first',
  noCommands: 'Add at least one command in step 2',
  nothingSent: '(nothing sent)',
  previewError: 'Preview error: ',
  warning:
    '\u26A0 Regex mode: $1, $2\u2026 are capture groups, and your pattern has none \u2014 so they come out empty. ' +
    'For arguments you type (like "mmbop one two"), use keyword mode instead.',
  switchMode: 'Switch to keyword mode',
};

export const created = (name) => 'Created alias "' + name + '".';
export const exists = (keyword) => 'Alias "' + keyword + '" already exists \u2014 open the Aliases tab to edit it.';
export const added = (keyword, expansion) => 'Added alias "' + keyword + '" \u2192 ' + expansion;

export const INSERT_TOKENS = [
  { token: '$1$', label: '$1$' },
  { token: '$2$', label: '$2$' },
  { token: '$*$', label: '$*$ all' },
  { token: '${1:default}', label: 'default' },
  { token: '${if1: $1$}', label: 'if arg' },
];

// The commands of the rows: trimmed, empty ones dropped, a semicolon inside a row kept
// as text.
export function wizardCommands(rows) {
  return rows.map((r) => String(r ?? '').trim()).filter((r) => r !== '');
}

export function buildExpansion(rows) {
  return wizardCommands(rows)
    .map((c) => c.split(';').join('\\;'))
    .join(';');
}

// w: {keyword, isRegex, rows, name, group}
export function buildAlias(w, id) {
  const keyword = String(w.keyword ?? '').trim();
  const name = String(w.name ?? '').trim();
  return {
    id,
    name: name === '' ? keyword : name,
    pattern: keyword,
    is_regex: !!w.isRegex,
    expansion: buildExpansion(w.rows),
    group: String(w.group ?? '').trim(),
    enabled: true,
    sort_order: 0,
  };
}

const NUMBER_WORDS = ['one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];

export function suggestedSample(keyword, rows) {
  const k = String(keyword ?? '').trim();
  const text = k + ' ' + wizardCommands(rows).join(';');
  let n = 0;
  for (const m of text.matchAll(/\$\{?(\d)/g)) n = Math.max(n, Number(m[1]));
  if (n === 0 && (text.includes('$*') || text.includes('${*'))) n = 2;
  return n === 0 ? k : k + ' ' + NUMBER_WORDS.slice(0, n).join(' ');
}

// Regex mode, a positional token in the expansion and no capturing group.
export function needsRegexWarning(isRegex, pattern, expansion) {
  if (!isRegex) return false;
  if (!/\$[1-9]|\$\{[1-9*]/.test(String(expansion))) return false;
  const groups = (String(pattern).match(/\((?!\?)/g) || []).length;
  return groups === 0;
}

// The cookbook with a heading wherever the group changes.
export function cookbookGroups(recipes = ALIAS_COOKBOOK) {
  const out = [];
  for (const r of recipes) {
    if (out.length === 0 || out[out.length - 1].group !== r.group) out.push({ group: r.group, recipes: [] });
    out[out.length - 1].recipes.push(r);
  }
  return out;
}

export function hasAliasFor(profile, keyword) {
  const k = String(keyword).toLowerCase();
  return !!(profile && Array.isArray(profile.aliases) && profile.aliases.some((a) => a && String(a.pattern).toLowerCase() === k));
}
