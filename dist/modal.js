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

// Wires the close buttons and backdrops of the dialogs in `roots` (the whole page when
// none are given): a part that adds its dialogs later wires them itself. The
// disclaimer closes only through its own agree button.
export function wireModals(roots = [document.documentElement]) {
  const within = (selector) => roots.flatMap((r) => [...(r.matches(selector) ? [r] : []), ...r.querySelectorAll(selector)]);
  for (const btn of within('.modal-close')) {
    const target = btn.dataset.modal;
    if (!target) continue;
    btn.addEventListener('click', () => hideModal(target));
  }
  for (const m of within('.modal')) {
    if (m.id === 'disclaimer-modal') continue;
    m.addEventListener('click', (ev) => {
      if (ev.target === m) m.classList.add('hidden');
    });
  }
}
