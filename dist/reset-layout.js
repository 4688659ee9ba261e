// The Danger Zone's "Reset panel layout" button: two clicks, then the stored layout
// is removed and the page reloads into the first-launch layout.
import { withSettings } from './settings-store.js';
import { errorText } from './bridge.js';

const TEXT = {
  idle: 'Reset panel layout\u2026',
  confirm: 'Click again to confirm',
  warning: 'Panels return to their default places.',
  resetting: 'Resetting\u2026',
  reloading: 'Reloading\u2026',
  failed: 'Failed: ',
};
const ARM_MS = 5000;
const RELOAD_DELAY_MS = 150;

export function initResetLayout(reload = () => window.location.reload()) {
  const btn = document.getElementById('reset-layout-btn');
  if (!btn) return;
  const status = document.getElementById('reset-layout-status');
  const say = (t) => {
    if (status) status.textContent = t;
  };
  let armed = null;
  const idle = () => {
    btn.textContent = TEXT.idle;
    say('');
  };
  idle();
  btn.addEventListener('click', () => {
    if (armed === null) {
      btn.textContent = TEXT.confirm;
      say(TEXT.warning);
      armed = setTimeout(() => {
        armed = null;
        idle();
      }, ARM_MS);
      return;
    }
    clearTimeout(armed);
    armed = null;
    btn.disabled = true;
    say(TEXT.resetting);
    // Stops every autosave not yet queued; the removal queues behind those that are.
    window.__brimbleSuppressLayoutSave = true;
    withSettings((s) => {
      s.layout = null;
    }).then(
      () => {
        say(TEXT.reloading);
        setTimeout(reload, RELOAD_DELAY_MS);
      },
      (err) => {
        console.error('Reset layout failed:', err);
        window.__brimbleSuppressLayoutSave = false;
        btn.disabled = false;
        btn.textContent = TEXT.idle;
        say(TEXT.failed + errorText(err));
      },
    );
  });
}
