// Modal dialogs: a dialog is open exactly while it lacks the class `hidden`.

export function showModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.remove('hidden');
}

export function hideModal(id) {
  const el = document.getElementById(id);
  if (el) el.classList.add('hidden');
}

// A dialog's guard answers true when the user may close it by its close button or a
// click beside it, else a promise of whether it may (it asks first).
const closeGuards = new Map();

export function guardModal(id, mayClose) {
  closeGuards.set(id, mayClose);
}

export function requestCloseModal(id) {
  const guard = closeGuards.get(id);
  const may = guard ? guard() : true;
  const close = (yes) => {
    if (yes === true) hideModal(id);
    return yes === true;
  };
  return may === true ? close(true) : Promise.resolve(may).then(close);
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
    btn.addEventListener('click', () => requestCloseModal(target));
  }
  for (const m of within('.modal')) {
    if (m.id === 'disclaimer-modal') continue;
    m.addEventListener('click', (ev) => {
      if (ev.target !== m) return;
      if (m.id) requestCloseModal(m.id);
      else m.classList.add('hidden');
    });
  }
}
