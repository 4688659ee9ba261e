// Filtering and ranking of palette entries, without a DOM.

function inOrder(name, query) {
  let q = 0;
  for (let i = 0; i < name.length && q < query.length; i++) if (name[i] === query[q]) q++;
  return q === query.length;
}

export function scoreCommand(cmd, query) {
  const name = String(cmd.name ?? '').toLowerCase();
  if (name.startsWith(query)) return 100;
  if (name.includes(query)) return 50;
  if (String(cmd.category ?? '').toLowerCase().includes(query)) return 25;
  if (inOrder(name, query)) return 10;
  return 0;
}

// The commands to list for a query, best first; equal scores keep their order.
export function rankCommands(commands, rawQuery) {
  const query = String(rawQuery ?? '').toLowerCase().trim();
  if (query === '') return commands.slice();
  const scored = [];
  for (let i = 0; i < commands.length; i++) {
    const s = scoreCommand(commands[i], query);
    if (s > 0) scored.push({ s, i, c: commands[i] });
  }
  scored.sort((a, b) => b.s - a.s || a.i - b.i);
  return scored.map((x) => x.c);
}

// Display rows: a header before the first entry and at every change of category.
export function paletteRows(list) {
  const rows = [];
  let prev;
  list.forEach((cmd, index) => {
    if (index === 0 || cmd.category !== prev) rows.push({ header: cmd.category });
    prev = cmd.category;
    rows.push({ cmd, index });
  });
  return rows;
}
