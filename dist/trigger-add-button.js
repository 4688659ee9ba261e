// The "＋ trigger" button: shown at the hovered game line while Alt is held; a click
// opens the trigger wizard seeded from that line's segments.

const TEXTS = {
  label: '\uff0b trigger',
  title: 'Create a trigger from this line',
};

export function installTriggerAddButton(doc) {
  const output = doc.getElementById('game-output');
  if (!output) return null;
  const win = doc.defaultView;
  const btn = doc.createElement('button');
  btn.id = 'trigger-add-btn';
  btn.className = 'trigger-add-btn hidden';
  btn.textContent = TEXTS.label;
  btn.title = TEXTS.title;
  doc.body.appendChild(btn);

  let altHeld = false;
  let hovered = null;

  const hide = () => btn.classList.add('hidden');

  function showAt(line) {
    if (!altHeld || !line || !line.isConnected) {
      hide();
      return;
    }
    const out = output.getBoundingClientRect();
    const r = line.getBoundingClientRect();
    btn.style.top = Math.max(out.top, r.top) + 'px';
    btn.style.left = out.left + 10 + 'px';
    btn.classList.remove('hidden');
  }

  const release = () => {
    altHeld = false;
    hide();
  };

  doc.addEventListener('keydown', (e) => {
    if (e.altKey && !altHeld) {
      altHeld = true;
      showAt(hovered);
    }
  });
  doc.addEventListener('keyup', (e) => {
    if (!e.altKey) release();
  });
  win.addEventListener('blur', release);

  output.addEventListener('mousemove', (e) => {
    const t = e.target;
    const line = t && typeof t.closest === 'function' ? t.closest('.game-line') : null;
    if (!line || !line.__segments) return;
    hovered = line;
    if (altHeld) showAt(line);
  });

  // The input line keeps the focus.
  btn.addEventListener('mousedown', (e) => e.preventDefault());
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    release();
    if (hovered && hovered.__segments && typeof win.openTriggerWizardFromLine === 'function') {
      win.openTriggerWizardFromLine(hovered.__segments);
    }
  });
  return btn;
}
