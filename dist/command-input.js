// Pure helpers of the command line: the history and the escaping of texts that
// must reach the game exactly as given.

export const MAX_HISTORY = 200;

// Puts a typed command first in the history (newest first, no two equal
// neighbours, at most MAX_HISTORY entries). Changes the list in place.
export function pushHistory(history, cmd) {
  if (cmd === '' || history[0] === cmd) return history;
  history.unshift(cmd);
  if (history.length > MAX_HISTORY) history.length = MAX_HISTORY;
  return history;
}

// The backend's pipeline splits at ";" (a backslash before ";" keeps it), starts a
// speedwalk for "#walk " / "#sw " and the cancel words. A secret (a password) must
// not be cut or taken as a command, so every ";" is escaped, and a text that would
// start or cancel a speedwalk gets a leading ";": the pipeline drops the empty first
// piece that this makes. A backslash before anything but ";" is kept by the pipeline,
// so existing backslashes need nothing.
export function escapeForPipeline(text) {
  const s = String(text).replace(/;/g, '\\;');
  if (s.startsWith('#walk ') || s.startsWith('#sw ') || s === '#walkcancel' || s === '#swcancel') return ';' + s;
  return s;
}
