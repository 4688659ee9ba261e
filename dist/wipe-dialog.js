// The Danger Zone's "Delete all local data": a confirmation window in which the word
// DELETE has to be typed; the wipe module loads only when the user confirms.
import { errorText } from './bridge.js';

export const WIPE_TEXT = {
  wiping: 'Wiping local data and restarting\u2026',
  failed: 'Failed: ',
};

export function wipeConfirmed(text) {
  return String(text ?? '').trim() === 'DELETE';
}

// `load()`: the wipe module (a dynamic import).
export function initWipeLocalData({ load = () => import('./wipe-local-data.js'), doc = document } = {}) {
  const $ = (id) => doc.getElementById(id);
  const btn = $('wipe-local-data-btn');
  const modal = $('wipe-confirm-modal');
  const input = $('wipe-confirm-input');
  const submit = $('wipe-confirm-submit');
  if (!btn || !modal || !input || !submit) return;
  const status = $('wipe-confirm-status');
  const say = (t) => {
    if (status) status.textContent = t;
  };
  const hide = () => modal.classList.add('hidden');
  btn.addEventListener('click', () => {
    input.value = '';
    submit.disabled = true;
    say('');
    modal.classList.remove('hidden');
    setTimeout(() => input.focus(), 50);
  });
  for (const id of ['wipe-confirm-cancel', 'wipe-confirm-close']) {
    const el = $(id);
    if (el) el.addEventListener('click', hide);
  }
  input.addEventListener('input', () => {
    submit.disabled = !wipeConfirmed(input.value);
  });
  submit.addEventListener('click', async () => {
    if (!wipeConfirmed(input.value)) return;
    submit.disabled = true;
    say(WIPE_TEXT.wiping);
    try {
      const mod = await load();
      await mod.wipeAllLocalData();
    } catch (e) {
      say(WIPE_TEXT.failed + errorText(e));
      submit.disabled = false;
    }
  });
}
