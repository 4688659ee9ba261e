// The first-launch disclaimer: start-up waits until the user agrees.
import { invoke } from './bridge.js';
import { showModal, hideModal } from './modal.js';

const KEY = 'brimble-disclaimer-accepted';
export const DISCLAIMER_TEXTS = {
  failed: 'Failed to load disclaimer.',
  notRemembered: 'Your acceptance of the disclaimer could not be remembered; it will be shown again at the next start.',
};

export function disclaimerAccepted() {
  try {
    const v = localStorage.getItem(KEY);
    return typeof v === 'string' && v !== '';
  } catch {
    return false;
  }
}

function loadText(content) {
  Promise.resolve()
    .then(() => fetch('disclaimer.html'))
    .then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    })
    .then((html) => {
      // Our own asset, so it goes in as markup.
      content.innerHTML = html;
      for (const a of content.querySelectorAll('a[href]')) {
        a.addEventListener('click', (ev) => {
          ev.preventDefault();
          invoke('open_external_url', { url: a.href }).catch(() => {});
        });
      }
    })
    .catch(() => {
      content.textContent = DISCLAIMER_TEXTS.failed;
    });
}

// Resolves when the user has agreed, with whether the acceptance was stored.
export function showDisclaimer() {
  const modal = document.getElementById('disclaimer-modal');
  const agree = document.getElementById('disclaimer-agree-btn');
  if (!modal || !agree) return Promise.resolve(true);
  const content = document.getElementById('disclaimer-content');
  if (content) loadText(content);
  showModal('disclaimer-modal');
  return new Promise((resolve) => {
    agree.addEventListener(
      'click',
      () => {
        let remembered = true;
        try {
          localStorage.setItem(KEY, '1');
        } catch {
          remembered = false;
        }
        hideModal('disclaimer-modal');
        resolve(remembered);
      },
      { once: true },
    );
  });
}
