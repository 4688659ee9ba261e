// Titles of the game world that stand before a player's name. Provisional: only the
// plainest titles of each group, until the full lists are known. All lower case; a
// phrase stands before any shorter phrase that it begins with.

export const OM_BUILTIN_MULTI_TITLES = [
  'the amazing',
  'the helpful citizen',
  'the helpful',
  'the wonderful',
  'very very sorry',
  'very sorry',
  'waste of space',
  'old woman',
  'old man',
  'well travelled',
];

export const OM_BUILTIN_SINGLE_TITLES = [
  'miss', 'mr', 'mrs', 'ms', 'mx',
  'brother', 'sister', 'reverend', 'saint',
  'crafty', 'shady', 'sly',
  'granny', 'nanny', 'mother',
  'fat', 'thin', 'tiny',
  'mystic', 'wise', 'greybeard',
  'dame', 'lady', 'lord', 'sir', 'magistrate',
  'legendary', 'champion', 'captain',
  'elder', 'humble', 'respected',
  'smelly', 'pointless',
  'doctor', 'dr', 'professor',
];
