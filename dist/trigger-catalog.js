// The built-in trigger catalogue: ready-made highlights for well-known lines of the
// game, by category. Rows marked `provisional` await the game's exact wording.

const PROMPT = '^(?:> )?';
const NOUN = '(?:(?:\\w+\\b\\W*?){1,8})';
const OTHER = '(?:(?!You )(?:\\w+\\b\\W*?){1,8})';

// A whole-line highlight.
const hl = (fg, bg = null, bold = false) => [{ type: 'Highlight', fg, bg, bold, italic: false, highlight_entire_line: true }];
const row = (name, pattern, actions, extra = {}) => ({ name, pattern, is_regex: true, actions, ...extra });
const P = { provisional: true };

export const TRIGGER_CATALOG = [
  {
    name: 'Kill Tracking',
    icon: '\u2620\uFE0F',
    rows: [
      row('Your Kill', PROMPT + 'You kill ' + NOUN + '\\.$', hl('deepskyblue')),
      row(
        'Third-Party Kill',
        PROMPT + OTHER + ' deals the death blow to (?:(?!you |you,)(?:\\w+\\b\\W*?){1,8})\\.$',
        hl('darkcyan'),
        { example: 'The troll deals the death blow to the goblin.' },
      ),
      row('Your Death', PROMPT + OTHER + ' deals the death blow to you\\.$', hl('red', null, true), {
        example: 'The troll deals the death blow to you.',
      }),
    ],
  },
  {
    name: 'Backstab & Ambush',
    icon: '\u{1F5E1}\uFE0F',
    rows: [
      row('Backstab Success (You)', PROMPT + 'You slip your blade into the back of ' + NOUN + '\\.$', hl('#1E90FF'), P),
      row('Ambush Success (You)', PROMPT + 'You leap out of hiding and ambush ' + NOUN + '!$', hl('#1E90FF'), P),
    ],
  },
  {
    name: 'Feints & Dodges',
    icon: '\u{1F6E1}\uFE0F',
    rows: [
      row('Feint Fail (You)', PROMPT + NOUN + ' is not fooled by your feint\\.$', hl('#1E90FF'), P),
      row('Knockout Dodge', PROMPT + 'You duck under ' + NOUN + ' knockout blow\\.$', hl('#1E90FF'), P),
    ],
  },
  {
    name: 'Special Attacks',
    icon: '\u2694\uFE0F',
    rows: [
      row('Special Prep Success', PROMPT + 'You see an opening in ' + NOUN + ' defences\\.$', hl('darkgreen'), P),
      row('Special Prep Fail (No Opening)', PROMPT + 'You cannot find an opening\\.$', hl('magenta'), P),
      row('Worm Frenzy', PROMPT + 'You excite (?:the|your) worm sword into a frenzy!$', hl('#1E90FF')),
    ],
  },
  {
    name: 'QXT Shield',
    icon: '\u{1F535}',
    rows: [
      row('QXT Break (You)', PROMPT + 'There is a sudden white flash\\.  Your magical shield has broken\\.$', hl('black', 'red', true)),
      row('QXT Break (Other)', PROMPT + 'There is a sudden white flash around ((?!a passing wizard).+)\\.$', hl('black', 'cyan')),
      row('QXT Recovery', PROMPT + 'Your magical shield shimmers back into place\\.$', hl('black', 'lime'), P),
    ],
  },
  {
    name: 'VQK Skin Shield',
    icon: '\u{1FAA8}',
    rows: [
      row('VQK Activated', PROMPT + 'Your skin hardens into a metallic network\\.$', hl('black', 'lime'), P),
      row('VQK Breaking', PROMPT + 'The metallic network on your skin cracks apart!$', hl('black', 'red'), P),
    ],
  },
  {
    name: 'JVQ Insect Shield',
    icon: '\u{1F41B}',
    rows: [
      row('JVQ Stacked', '(?:fly into the swarm surrounding you|gather around you victoriously)\\.$', hl('black', 'lime')),
      row(
        'JVQ Incompatible/Maxed',
        "(?:don't seem to get along with|can't fit any more into) the (?:swarm|insects) (?:around|surrounding) you",
        hl('black', 'yellow'),
      ),
      row('JVQ Scattered', PROMPT + 'The insects surrounding you scatter in all directions!$', hl('black', 'red'), P),
    ],
  },
  {
    name: 'XQZ Floater',
    icon: '\u{1F52E}',
    rows: [row('XQZ Broke', PROMPT + 'Your floating shield shatters into pieces\\.$', hl('black', 'red'), P)],
  },
  {
    name: 'KJZ & Major Shield',
    icon: '\u2728',
    rows: [row('KJZ Breaking', PROMPT + 'Your major shield flickers and begins to break\\.$', hl('black', 'red'), P)],
  },
  {
    name: 'Hazards & Warnings',
    icon: '\u26A0\uFE0F',
    rows: [
      row('Boots Stuck in Mud', PROMPT + 'Your boots are stuck in the mud\\.$', hl('black', 'yellow'), P),
      row('Rocks Falling!', PROMPT + 'Rocks begin to fall from above!$', hl('black', 'red'), P),
    ],
  },
  {
    name: 'Drowning',
    icon: '\u{1F30A}',
    rows: [
      row('Sinking!', PROMPT + 'You sink beneath the surface!$', hl('black', 'red', true), P),
      row('Lungs Heavy (Stage 1)', PROMPT + 'Your lungs feel a bit heavy\\.$', hl('black', '#D1EF01')),
      row('Lungs Very Heavy (Stage 2)', PROMPT + 'Your lungs feel very heavy\\.$', hl('black', '#E7CB0A'), P),
      row('Lungs Bursting (Stage 3)', PROMPT + 'Your lungs feel like they are bursting\\.$', hl('black', '#E6730B'), P),
      row('Burning Lungs (Stage 4)', PROMPT + 'Your lungs are burning\\.$', hl('black', '#EA2806'), P),
      row('Agony Lungs (Stage 5)', PROMPT + 'Your lungs are in agony!$', hl('black', 'red', true), P),
    ],
  },
  {
    name: 'Item Fumbling',
    icon: '\u{1F4E6}',
    rows: [
      row('You Fumble Items', PROMPT + 'You fumble and drop .+\\.$', hl('black', 'yellow'), P),
      row('Item Snatched (Simple)', PROMPT + '[A-Za-z](?:\\w+\\b\\W*?){1,9} snatches .+? from you\\.$', hl('black', 'yellow')),
    ],
  },
  {
    name: 'Spells & Effects',
    icon: '\u{1F504}',
    rows: [
      row('Magic Circle Fades', PROMPT + 'The magic circle fades\\.$', hl('black', 'yellow'), P),
      row('Lose Interest (Spell End)', PROMPT + 'You lose interest in', hl('black', 'yellow'), P),
      row('Vessel Empty', ' is less than 1/100 full\\.$', hl('black', 'yellow')),
    ],
  },
  {
    name: 'Combat Status',
    icon: '\u{1F4A2}',
    rows: [
      row('Become Flustered', PROMPT + 'You become flustered\\.$', hl('black', 'yellow'), P),
      row('No Longer Flustered', PROMPT + 'You are no longer flustered\\.$', hl('black', 'lime'), P),
    ],
  },
  {
    name: 'World Events',
    icon: '\u{1F30D}',
    rows: [
      row('Caravan Moving', PROMPT + 'The caravan begins to move\\.$', hl('black', 'cyan'), P),
      row('Gap in Exits', PROMPT + 'There are .+ obvious exits?: .*gap.*', hl('black', 'lime')),
    ],
  },
  {
    name: 'Witch',
    icon: '\u{1F9D9}',
    rows: [
      row('Mock Resisted', '^.+ is unaffected by your mockery\\.$', hl('crimson'), {
        example: 'The troll is unaffected by your mockery.',
      }),
      row('Mock Successful', '^.+ is stung by your mockery\\.$', hl('lime'), { ...P, example: 'The troll is stung by your mockery.' }),
    ],
  },
  {
    name: 'SS Brindlemoor',
    icon: '\u{1F6A2}',
    rows: [
      row('Ship Fire', PROMPT + 'Fire breaks out on the deck!$', hl('black', 'red'), P),
      row('Monster Attacks You', 'lunges towards you from|reaches for you from|strikes forward swiftly at you', hl('black', 'red', true)),
    ],
  },
];

// A readable sample line for a pattern, for the catalogue's preview.
export function patternToExample(pattern) {
  const src = String(pattern);
  let s = src;
  if (s.startsWith('^')) s = s.slice(1);
  if (s.endsWith('$')) s = s.slice(0, -1);
  if (s.startsWith('(?:> )?')) s = s.slice(7).replace(/^ +/, '');
  s = s.replace(/\\([.!$?*+{}()[\]|^\\/'"])/g, '$1');
  s = s.replace(/\(\?![^)]*\)/g, '');
  for (let i = 0; i < 5; i++) s = s.replace(/\(\?:([^()]*)\)\??/g, (_, inner) => inner.split('|')[0]);
  s = s.replace(/\(\?P<[^>]*>/g, '(');
  s = s
    .replace(/\\s[+*]?/g, ' ')
    .replace(/\\w[+*]?/g, 'x')
    .replace(/\\W[*+]?\??/g, ' ')
    .replace(/\\b/g, '')
    .replace(/\\d[+*]?/g, '0')
    .replace(/\{\d+(?:,\d*)?\}/g, '');
  s = s
    .replace(/(?<=[^.])[+*?]/g, '')
    .replace(/[()]/g, '')
    .replace(/\[[^\]]*\]/g, '')
    .replace(/\.{2,}/g, '...');
  s = s.replace(/ +/g, ' ').trim();
  return s === '' ? src : s;
}

// The line a row's preview shows.
export function rowSample(row) {
  return typeof row.example === 'string' && row.example !== '' ? row.example : patternToExample(row.pattern);
}
