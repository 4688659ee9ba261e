// The one way to change stored settings. The backend keeps them as one record,
// read and written whole, so every change is a read-change-write cycle; cycles run
// one after another so that none writes back a stale copy over another's change.
import { invoke } from './bridge.js';

// Tail of the chain of all cycles; it never rejects.
let queue = Promise.resolve();

function enqueue(job) {
  const run = queue.then(job);
  queue = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

export function withSettings(mutate) {
  const cycle = enqueue(async () => {
    const settings = await invoke('get_settings');
    mutate(settings);
    await invoke('save_settings', { newSettings: settings });
  });
  return cycle.then(
    () => undefined,
    (err) => {
      console.error('[settings] write failed:', err);
      throw err;
    },
  );
}

// For a command after which the backend has changed the record itself (a profile
// activation sets its last profile): run between cycles, so that no cycle that read
// before it writes the older value back after it. Also for a read that the page takes
// its own state from, which must see the writes queued before it. Answers what `job`
// answers.
export function inSettingsOrder(job) {
  return enqueue(job);
}

// For reads that only display; not ordered behind queued writes.
export function readSettings() {
  return invoke('get_settings');
}
