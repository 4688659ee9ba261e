// The one way to change stored settings. The backend keeps them as one record,
// read and written whole, so every change is a read-change-write cycle; cycles run
// one after another so that none writes back a stale copy over another's change.
import { invoke } from './bridge.js';

// Tail of the chain of all cycles; it never rejects.
let queue = Promise.resolve();

export function withSettings(mutate) {
  const cycle = queue.then(async () => {
    const settings = await invoke('get_settings');
    mutate(settings);
    await invoke('save_settings', { newSettings: settings });
  });
  queue = cycle.then(
    () => undefined,
    () => undefined,
  );
  return cycle.then(
    () => undefined,
    (err) => {
      console.error('[settings] write failed:', err);
      throw err;
    },
  );
}

// For reads that only display; not ordered behind queued writes.
export function readSettings() {
  return invoke('get_settings');
}
