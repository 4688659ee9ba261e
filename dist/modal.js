// Modal dialogs: a dialog is open exactly while it lacks the class `hidden`.

export function showModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.remove('hidden');
}

export function hideModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.add('hidden');
}

export function anyModalOpen() {
  return document.querySelector('.modal:not(.hidden)') !== null;
}

// Wires the close buttons and backdrops of the dialogs present now. The
// disclaimer closes only through its own agree button.
export function wireModals() {
  for (const btn of document.querySelectorAll('.modal-close')) {
    const target = btn.dataset.modal;
    if (!target) continue;
    btn.addEventListener('click', () => hideModal(target));
  }
  for (const m of document.querySelectorAll('.modal')) {
    if (m.id === 'disclaimer-modal') continue;
    m.addEventListener('click', (ev) => {
      if (ev.target === m) m.classList.add('hidden');
    });
  }
}
