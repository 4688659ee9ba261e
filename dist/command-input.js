// Pure helpers of the command line: the history.

export const MAX_HISTORY = 200;

// Puts a typed command first in the history (newest first, no two equal
// neighbours, at most MAX_HISTORY entries). Changes the list in place.
export function pushHistory(history, cmd) {
  if (cmd === '' || history[0] === cmd) return history;
  history.unshift(cmd);
  if (history.length > MAX_HISTORY) history.length = MAX_HISTORY;
  return history;
}
