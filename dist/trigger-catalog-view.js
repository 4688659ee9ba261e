// The "Trigger Catalog" window: categories to expand, rows to tick, one install button.
import { safeColor } from './output-view.js';
import { TRIGGER_CATALOG, rowSample } from './trigger-catalog.js';
import { elementMaker, closeButtonHtml } from './automation-dom.js';

const HTML = `
  <div id="trigger-catalog-modal" class="modal hidden">
    <div class="modal-content catalog-content">
      <div class="modal-header"><h2>Trigger Catalog</h2>${closeButtonHtml('trigger-catalog-modal')}</div>
      <div class="modal-body catalog-body">
        <div class="wizard-hint">Browse and install individual triggers. Expand a category to preview, then check the ones you want.</div>
        <div id="catalog-categories"></div>
      </div>
      <div class="catalog-footer"><button id="catalog-install-btn" class="btn-primary" disabled>Select triggers to install</button></div>
    </div>
  </div>`;

export function installedMessage(n) {
  return 'Installed ' + n + ' trigger' + (n === 1 ? '' : 's') + ' from the catalog.';
}

// ctx: document, getProfile, message, uuidv4, showModal, saveActiveProfile, renderTriggersList;
// catalog: the categories (default the built-in one).
export function createTriggerCatalog(ctx, catalog = TRIGGER_CATALOG) {
  const doc = ctx.document || document;
  const $ = (id) => doc.getElementById(id);
  doc.body.insertAdjacentHTML('beforeend', HTML);
  // Keys "category:row" in the order they were ticked.
  let selected = [];

  const make = elementMaker(doc);

  function updateInstallButton() {
    const b = $('catalog-install-btn');
    b.disabled = selected.length === 0;
    b.textContent = selected.length === 0 ? 'Select triggers to install' : 'Install Selected (' + selected.length + ')';
  }

  function select(key, on) {
    const i = selected.indexOf(key);
    if (on && i < 0) selected.push(key);
    if (!on && i >= 0) selected.splice(i, 1);
  }

  function renderTriggerPacks() {
    selected = [];
    const profile = ctx.getProfile();
    const installed = new Set(profile && Array.isArray(profile.triggers) ? profile.triggers.map((t) => t && t.pattern) : []);
    const frag = doc.createDocumentFragment();
    catalog.forEach((cat, ci) => {
      const section = make('div', 'catalog-category');
      const header = make('div', 'catalog-category-header');
      const all = make('input', 'catalog-select-all');
      all.type = 'checkbox';
      const count = cat.rows.filter((r) => installed.has(r.pattern)).length;
      all.disabled = count === cat.rows.length;
      const arrow = make('span', 'catalog-arrow', '\u25BC');
      header.append(
        all,
        make('span', 'catalog-icon', cat.icon),
        make('span', 'catalog-category-name', cat.name),
        make('span', 'catalog-count', String(cat.rows.length) + (count > 0 ? ' \u2022 ' + count + ' installed' : '')),
        arrow,
      );
      const rows = make('div', 'catalog-rows hidden');
      const boxes = [];
      cat.rows.forEach((r, ri) => {
        const key = ci + ':' + ri;
        const isIn = installed.has(r.pattern);
        const line = make('label', 'catalog-row' + (isIn ? ' installed' : ''));
        const box = make('input', 'catalog-row-box');
        box.type = 'checkbox';
        box.disabled = isIn;
        box.dataset.key = key;
        const sample = make('span', 'catalog-sample', rowSample(r));
        const a = r.actions[0] || {};
        const fg = safeColor(a.fg);
        const bg = safeColor(a.bg);
        if (fg) sample.style.color = fg;
        if (bg) sample.style.backgroundColor = bg;
        if (a.bold === true) sample.style.fontWeight = 'bold';
        if (a.italic === true) sample.style.fontStyle = 'italic';
        line.append(box, make('span', 'catalog-row-name', r.name + (isIn ? ' \u2713' : '')), sample);
        box.addEventListener('change', () => {
          select(key, box.checked);
          all.checked = boxes.some((b) => !b.disabled) && boxes.every((b) => b.disabled || b.checked);
          updateInstallButton();
        });
        boxes.push(box);
        rows.appendChild(line);
      });
      all.addEventListener('change', () => {
        for (const b of boxes) {
          if (b.disabled) continue;
          b.checked = all.checked;
          select(b.dataset.key, all.checked);
        }
        updateInstallButton();
      });
      header.addEventListener('click', (ev) => {
        if (ev.target === all) return;
        const open = rows.classList.toggle('hidden') === false;
        arrow.textContent = open ? '\u25B2' : '\u25BC';
      });
      section.append(header, rows);
      frag.appendChild(section);
    });
    $('catalog-categories').replaceChildren(frag);
    updateInstallButton();
  }

  async function installSelected() {
    const profile = ctx.getProfile();
    if (!profile || selected.length === 0) return;
    if (!Array.isArray(profile.triggers)) profile.triggers = [];
    const have = new Set(profile.triggers.map((t) => t && t.pattern));
    let n = 0;
    for (const key of selected) {
      const [ci, ri] = key.split(':').map(Number);
      const cat = catalog[ci];
      const r = cat && cat.rows[ri];
      if (!r || have.has(r.pattern)) continue;
      have.add(r.pattern);
      profile.triggers.push({
        id: ctx.uuidv4(),
        name: r.name,
        pattern: r.pattern,
        is_regex: r.is_regex,
        group: cat.name,
        enabled: true,
        sort_order: 0,
        actions: JSON.parse(JSON.stringify(r.actions)),
        response_delay_enabled: false,
        response_delay_min_ms: 0,
        response_delay_max_ms: 0,
      });
      n++;
    }
    await ctx.saveActiveProfile(profile);
    selected = [];
    ctx.message(installedMessage(n));
    renderTriggerPacks();
    ctx.renderTriggersList();
  }

  $('catalog-install-btn').addEventListener('click', () => installSelected());

  function open() {
    renderTriggerPacks();
    ctx.showModal('trigger-catalog-modal');
  }

  return { open, renderTriggerPacks, updateInstallButton, installSelected };
}
