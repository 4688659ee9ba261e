// The Helpers window: its tabs, the four record lists and their editors, the action
// list editor, "Delete All", and the one save path of every automation edit.
import { invoke as bridgeInvoke, dialog as bridgeDialog, errorText } from './bridge.js';
import { safeColor } from './output-view.js';
import { esc, oncePerOpening } from './page-util.js';
import { guardModal } from './modal.js';
import { AUTOMATION_HTML } from './automation-markup.js';
import { elementMaker } from './automation-dom.js';
import { createTriggerWizard } from './trigger-wizard.js';
import { createTriggerCatalog } from './trigger-catalog-view.js';
import { createAliasWizard } from './alias-wizard.js';
import {
  ACTION_TYPES,
  HIGHLIGHT_DEFAULT_FG,
  HIGHLIGHT_DEFAULT_BG,
  SOUND_FILTERS,
  TEXTS,
  LISTS,
  FieldError,
  deleteAllQuestion,
  deleteAllMessage,
  triggerFromEditor,
  aliasFromEditor,
  timerFromEditor,
  vitalsFromEditor,
  decimalShown,
  TIMER_DEFAULTS,
  VITALS_FIELDS,
  COMPARISONS,
  triggerRow,
  aliasRow,
  timerRow,
  vitalsRow,
} from './automation-model.js';

const HEX6 = /^#[0-9a-fA-F]{6}$/;
// Rows per block of a Helpers list; see listView.
const ROWS_PER_BLOCK = 50;

// deps: getProfile, message, uuidv4, showModal, hideModal; invoke and dialog default to
// the bridge's.
export function createAutomation(deps) {
  const doc = deps.document || document;
  const win = doc.defaultView;
  const invoke = deps.invoke || bridgeInvoke;
  const dialog = deps.dialog || bridgeDialog;
  const { getProfile, message, uuidv4, showModal, hideModal } = deps;
  const $ = (id) => doc.getElementById(id);
  const make = elementMaker(doc);

  doc.body.insertAdjacentHTML('beforeend', AUTOMATION_HTML);

  // ---- Saving -------------------------------------------------------------------
  // One call at a time, each sending the page copy as it is when its turn comes, so
  // an older copy never reaches the backend after a newer one. The copy is the one that
  // was changed: another profile may have become active while the save waited.
  let saveChain = Promise.resolve();
  function saveActiveProfile(profile = getProfile()) {
    const run = saveChain.then(async () => {
      if (!profile) return;
      try {
        await invoke('save_profile', { profile });
      } catch (e) {
        message(TEXTS.saveFailed + errorText(e));
      }
    });
    saveChain = run;
    return run;
  }

  // ---- Action rows ----------------------------------------------------------------
  // A row remembers the action it was loaded with, so that a Highlight colour the
  // pickers cannot show (a name, null) is stored as it was until the user picks one.
  const rowState = new WeakMap();

  function textInput(cls, placeholder, value) {
    const i = make('input', cls);
    i.type = 'text';
    i.placeholder = placeholder;
    i.spellcheck = false;
    i.value = value === undefined || value === null ? '' : String(value);
    return i;
  }

  function colourControl(row, key, title, loaded, fallback) {
    const wrap = make('span', 'action-colour');
    const picker = make('input', 'action-' + key);
    picker.type = 'color';
    picker.title = title;
    const kept = loaded ? loaded[key] : undefined;
    picker.value = typeof kept === 'string' && HEX6.test(kept) ? kept.toLowerCase() : fallback;
    wrap.appendChild(picker);
    if (loaded && !(typeof kept === 'string' && HEX6.test(kept))) {
      // What is kept while the picker is untouched.
      const note = make('span', 'action-colour-note', kept === null || kept === undefined || kept === '' ? 'none' : String(kept));
      const c = safeColor(kept);
      if (c) note.style.borderColor = c;
      wrap.appendChild(note);
    }
    picker.addEventListener('input', () => {
      rowState.get(row).touched.add(key);
      const note = wrap.querySelector('.action-colour-note');
      if (note) note.remove();
    });
    return wrap;
  }

  function checkLabel(cls, label, checked) {
    const l = make('label', 'action-check');
    const c = make('input', cls);
    c.type = 'checkbox';
    c.checked = !!checked;
    l.append(c, doc.createTextNode(' ' + label));
    return l;
  }

  async function browseSound(input) {
    let picked;
    try {
      picked = await dialog.open({ title: TEXTS.selectSound, multiple: false, directory: false, filters: SOUND_FILTERS });
    } catch (e) {
      message(TEXTS.soundError + errorText(e));
      return;
    }
    if (Array.isArray(picked)) picked = picked[0];
    if (typeof picked === 'string' && picked !== '') input.value = picked;
  }

  async function testSound(input) {
    const path = input.value.trim();
    if (path === '') return;
    try {
      const url = await invoke('read_sound_file', { path });
      const Audio = win.Audio;
      await new Audio(url).play();
    } catch (e) {
      message(TEXTS.soundError + errorText(e));
    }
  }

  function fillRowFields(row, type, loaded) {
    const fields = row.querySelector('.action-fields');
    fields.replaceChildren();
    const a = loaded || {};
    if (type === 'Highlight') {
      fields.append(
        colourControl(row, 'fg', 'Foreground', loaded, HIGHLIGHT_DEFAULT_FG),
        colourControl(row, 'bg', 'Background', loaded, HIGHLIGHT_DEFAULT_BG),
        checkLabel('action-bold', 'B', a.bold),
        checkLabel('action-line', 'Line', a.highlight_entire_line),
      );
    } else if (type === 'ShowNotification') {
      fields.append(textInput('action-title', 'Title (optional)', a.title), textInput('action-body action-wide', 'Message', a.body));
    } else {
      const spec = ACTION_TYPES.find((t) => t.type === type);
      const input = textInput('action-text', spec.placeholder || spec.field, a[spec.field]);
      fields.appendChild(input);
      if (type === 'PlaySound') {
        const browse = make('button', 'btn-secondary action-browse', 'Browse');
        browse.type = 'button';
        browse.addEventListener('click', () => browseSound(input));
        const test = make('button', 'btn-secondary action-test', '\u25B6 Test');
        test.type = 'button';
        test.addEventListener('click', () => testSound(input));
        fields.append(browse, test);
      }
    }
  }

  function addActionRow(container, action) {
    const known = action && ACTION_TYPES.some((t) => t.type === action.type);
    const loaded = known ? action : null;
    const type = loaded ? loaded.type : 'SendCommand';
    const row = make('div', 'action-row');
    rowState.set(row, { loaded, touched: new Set() });
    const select = make('select', 'action-type');
    for (const t of ACTION_TYPES) {
      const o = make('option', null, t.label);
      o.value = t.type;
      select.appendChild(o);
    }
    select.value = type;
    const fields = make('span', 'action-fields');
    const remove = make('button', 'action-remove', '\u00d7');
    remove.type = 'button';
    remove.title = 'Remove';
    remove.addEventListener('click', () => row.remove());
    select.addEventListener('change', () => {
      rowState.set(row, { loaded: null, touched: new Set() });
      fillRowFields(row, select.value, null);
    });
    row.append(select, fields, remove);
    container.appendChild(row);
    fillRowFields(row, type, loaded);
    return row;
  }

  function renderActionsList(container, actions) {
    container.replaceChildren();
    for (const a of Array.isArray(actions) ? actions : []) addActionRow(container, a);
  }

  function collectRow(row) {
    const type = row.querySelector('.action-type').value;
    const st = rowState.get(row) || { loaded: null, touched: new Set() };
    const val = (cls) => {
      const e = row.querySelector('.' + cls);
      return e ? e.value : '';
    };
    if (type === 'Highlight') {
      const colour = (key) => (st.loaded && !st.touched.has(key) ? (st.loaded[key] ?? null) : val('action-' + key).toLowerCase());
      return {
        type,
        fg: colour('fg'),
        bg: colour('bg'),
        bold: row.querySelector('.action-bold').checked,
        italic: st.loaded ? st.loaded.italic === true : false,
        highlight_entire_line: row.querySelector('.action-line').checked,
      };
    }
    if (type === 'ShowNotification') return { type, title: val('action-title'), body: val('action-body') };
    const spec = ACTION_TYPES.find((t) => t.type === type);
    return { type, [spec.field]: val('action-text') };
  }

  function collectActions(container) {
    return [...container.querySelectorAll(':scope > .action-row')].map(collectRow);
  }

  // ---- Lists ------------------------------------------------------------------------

  const views = {};

  function recordsOf(list) {
    const p = getProfile();
    return p && Array.isArray(p[list]) ? p[list] : [];
  }

  // list: the profile key; rowOf: record → {name, summary, group}; edit: opens the editor.
  // Rows are written as markup with every text escaped: thousands of rows draw several
  // times faster that way than element by element. They go in blocks that are skipped
  // while out of sight: one block per few dozen rows keeps the per-frame visibility
  // check cheap, where one per row made every frame with a change pay for thousands.
  function rowHtml(rec, i, rowOf) {
    const r = rowOf(rec);
    const on = rec.enabled === true;
    return (
      '<div class="automation-row' + (on ? '' : ' disabled') + '" data-index="' + i + '">' +
      '<input type="checkbox" class="automation-toggle"' + (on ? ' checked' : '') + '>' +
      '<div class="automation-row-text"><span class="automation-row-name">' + esc(r.name) + '</span>' +
      '<span class="automation-row-summary">' + esc(r.summary) + '</span></div>' +
      (r.group ? '<span class="automation-group-tag">' + esc(r.group) + '</span>' : '') +
      '</div>'
    );
  }

  function listView(containerId, list, rowOf, edit) {
    const container = $(containerId);
    const render = () => {
      const records = recordsOf(list);
      if (records.length === 0) {
        container.replaceChildren(make('div', 'automation-empty', LISTS[list].empty));
        return;
      }
      let html = '';
      for (let start = 0; start < records.length; start += ROWS_PER_BLOCK) {
        const end = Math.min(start + ROWS_PER_BLOCK, records.length);
        // A short last block says so, so that its height is guessed right while unseen.
        html += end - start < ROWS_PER_BLOCK ? '<div class="automation-block" style="--rows:' + (end - start) + '">' : '<div class="automation-block">';
        for (let i = start; i < end; i++) {
          const rec = records[i];
          if (rec && typeof rec === 'object') html += rowHtml(rec, i, rowOf);
        }
        html += '</div>';
      }
      container.innerHTML = html;
    };
    container.addEventListener('click', async (ev) => {
      const row = ev.target.closest('.automation-row');
      if (!row || !container.contains(row)) return;
      const i = Number(row.dataset.index);
      const profile = getProfile();
      const rec = recordsOf(list)[i];
      if (!rec) return;
      if (ev.target.classList.contains('automation-toggle')) {
        // A toggle changes only the row's dim state (the box shows itself), and that
        // does not hang on the answer: a refused save keeps the change in the page copy.
        rec.enabled = ev.target.checked;
        row.classList.toggle('disabled', !rec.enabled);
        await saveActiveProfile(profile);
        return;
      }
      edit(rec);
    });
    views[list] = render;
    return render;
  }

  async function deleteAll(list) {
    const profile = getProfile();
    if (!profile || !Array.isArray(profile[list]) || profile[list].length === 0) return;
    const count = profile[list].length;
    if ((await ask(deleteAllQuestion(list, count), LISTS[list].title)) !== true) return;
    profile[list] = [];
    await saveActiveProfile(profile);
    views[list]();
    message(deleteAllMessage(list, count));
  }

  async function ask(question, title) {
    try {
      return await dialog.ask(question, { title, kind: 'warning' });
    } catch {
      return win.confirm(question);
    }
  }

  // ---- Editors ------------------------------------------------------------------------
  // One shape for the four: prefix-title/-save/-delete/-cancel/-error, fill(rec) for a
  // record or null, read(edited) → record (may throw a FieldError). An editor changes the
  // profile it was opened on, and is closed when another becomes active.
  // An editor with unsaved changes asks before it is closed by a click beside it, its
  // close button or a change of the active profile.
  const editorClosers = [];
  const editorGuards = [];
  function editorView({ prefix, modal, list, titles, fill, read, fieldIds }) {
    let editing = null;
    let profile = null;
    const once = oncePerOpening();
    const error = $(prefix + '-error');
    const fields = () =>
      JSON.stringify([...$(modal).querySelectorAll('input, select, textarea')].map((f) => (f.type === 'checkbox' ? f.checked : f.value)));
    let opened = '';
    const unsaved = () => profile !== null && fields() !== opened;
    const mayDiscard = async () => !unsaved() || (await ask(TEXTS.discardQuestion, TEXTS.discardTitle)) === true;
    const open = (rec) => {
      once.opened();
      editing = rec || null;
      profile = getProfile();
      $(prefix + '-title').textContent = editing ? titles[1] : titles[0];
      error.classList.add('hidden');
      error.textContent = '';
      fill(editing);
      $(prefix + '-delete').classList.toggle('hidden', !editing);
      opened = fields();
      showModal(modal);
    };
    const close = () => {
      editing = null;
      profile = null;
      hideModal(modal);
    };
    editorClosers.push(close);
    editorGuards.push({ unsaved, mayDiscard });
    guardModal(modal, () => {
      if (!unsaved()) {
        close();
        return true;
      }
      return mayDiscard().then((yes) => {
        if (yes) close();
        return yes;
      });
    });
    // Saves the edited profile once change(it) has changed it; false: nothing changed.
    const finish = (change) =>
      once.run(async (current) => {
        const changed = profile;
        if (!changed) return close();
        if (change(changed) === false) return;
        opened = fields(); // the edits are in the profile now
        await saveActiveProfile(changed);
        if (current()) close();
        views[list]();
      });
    $(prefix + '-save').addEventListener('click', () =>
      finish((p) => {
        let rec;
        try {
          rec = read(editing);
        } catch (e) {
          if (!(e instanceof FieldError)) throw e;
          error.textContent = e.message;
          error.classList.remove('hidden');
          const field = $(fieldIds[e.field]);
          if (field) field.focus();
          return false;
        }
        if (!Array.isArray(p[list])) p[list] = [];
        const i = editing ? p[list].findIndex((x) => x && x.id === rec.id) : -1;
        if (i >= 0) p[list][i] = rec;
        else p[list].push(rec);
      }),
    );
    $(prefix + '-delete').addEventListener('click', () =>
      finish((p) => {
        if (!editing) {
          close();
          return false;
        }
        const id = editing.id;
        if (Array.isArray(p[list])) p[list] = p[list].filter((x) => !x || x.id !== id);
      }),
    );
    $(prefix + '-cancel').addEventListener('click', close);
    return open;
  }

  const val = (id) => $(id).value;
  const set = (id, v) => {
    $(id).value = v === undefined || v === null ? '' : String(v);
  };
  const tick = (id, on) => {
    $(id).checked = !!on;
  };
  const ticked = (id) => $(id).checked;
  const intShown = (v) => (Number.isFinite(v) ? String(v) : '0');

  const openTriggerEditor = editorView({
    prefix: 'tg',
    modal: 'trigger-editor-modal',
    list: 'triggers',
    titles: ['New Trigger', 'Edit Trigger'],
    fieldIds: { delayMin: 'tg-delay-min', delayMax: 'tg-delay-max' },
    fill(t) {
      set('tg-name', t ? t.name : '');
      set('tg-pattern', t ? t.pattern : '');
      tick('tg-regex', t && t.is_regex === true);
      set('tg-group', t ? t.group : '');
      tick('tg-enabled', t ? t.enabled !== false : true);
      tick('tg-delay-enabled', t && t.response_delay_enabled === true);
      set('tg-delay-min', t ? intShown(t.response_delay_min_ms) : '0');
      set('tg-delay-max', t ? intShown(t.response_delay_max_ms) : '0');
      renderActionsList($('tg-actions'), t ? t.actions : []);
    },
    read: (edited) =>
      triggerFromEditor(
        {
          name: val('tg-name'),
          pattern: val('tg-pattern'),
          isRegex: ticked('tg-regex'),
          group: val('tg-group'),
          enabled: ticked('tg-enabled'),
          delayEnabled: ticked('tg-delay-enabled'),
          delayMin: val('tg-delay-min'),
          delayMax: val('tg-delay-max'),
          actions: collectActions($('tg-actions')),
        },
        edited,
        uuidv4(),
      ),
  });

  const openAliasEditor = editorView({
    prefix: 'ae',
    modal: 'alias-editor-modal',
    list: 'aliases',
    titles: ['New Alias', 'Edit Alias'],
    fieldIds: {},
    fill(a) {
      set('ae-name', a ? a.name : '');
      set('ae-pattern', a ? a.pattern : '');
      tick('ae-regex', a && a.is_regex === true);
      set('ae-expansion', a ? a.expansion : '');
      set('ae-group', a ? a.group : '');
      tick('ae-enabled', a ? a.enabled !== false : true);
    },
    read: (edited) =>
      aliasFromEditor(
        {
          name: val('ae-name'),
          pattern: val('ae-pattern'),
          isRegex: ticked('ae-regex'),
          expansion: val('ae-expansion'),
          group: val('ae-group'),
          enabled: ticked('ae-enabled'),
        },
        edited,
        uuidv4(),
      ),
  });

  const D = TIMER_DEFAULTS;
  const openTimerEditor = editorView({
    prefix: 'tm',
    modal: 'timer-editor-modal',
    list: 'timers',
    titles: ['New Timer', 'Edit Timer'],
    fieldIds: { maxRepeats: 'tm-max-repeats' },
    fill(t) {
      const x = t || {};
      set('tm-name', x.name);
      set('tm-group', x.group);
      tick('tm-enabled', t ? x.enabled !== false : true);
      set('tm-duration', decimalShown(x.duration_secs, D.duration, true));
      tick('tm-repeating', x.is_repeating === true);
      set('tm-max-repeats', intShown(x.max_repeat_count));
      tick('tm-auto-start', x.auto_start_on_connect === true);
      renderActionsList($('tm-actions'), x.actions);
      tick('tm-random', x.is_random_duration === true);
      set('tm-min-duration', decimalShown(x.min_duration_secs, D.min, true));
      set('tm-max-duration', decimalShown(x.max_duration_secs, D.max, true));
      tick('tm-warning-enabled', x.warning_enabled === true);
      set('tm-warning-offset', decimalShown(x.warning_offset_secs, D.warningOffset, true));
      renderActionsList($('tm-warning-actions'), x.warning_actions);
    },
    read: (edited) =>
      timerFromEditor(
        {
          name: val('tm-name'),
          group: val('tm-group'),
          enabled: ticked('tm-enabled'),
          duration: val('tm-duration'),
          isRandom: ticked('tm-random'),
          minDuration: val('tm-min-duration'),
          maxDuration: val('tm-max-duration'),
          repeating: ticked('tm-repeating'),
          maxRepeats: val('tm-max-repeats'),
          autoStart: ticked('tm-auto-start'),
          actions: collectActions($('tm-actions')),
          warningEnabled: ticked('tm-warning-enabled'),
          warningOffset: val('tm-warning-offset'),
          warningActions: collectActions($('tm-warning-actions')),
        },
        edited,
        uuidv4(),
      ),
  });

  for (const f of VITALS_FIELDS) {
    const o = make('option', null, f);
    o.value = f;
    $('ve-field').appendChild(o);
  }
  for (const c of COMPARISONS) {
    const o = make('option', null, c.symbol);
    o.value = c.value;
    $('ve-comparison').appendChild(o);
  }
  const openVitalsEditor = editorView({
    prefix: 've',
    modal: 'vitals-editor-modal',
    list: 'vitals_triggers',
    titles: ['New Vitals Trigger', 'Edit Vitals Trigger'],
    fieldIds: {},
    fill(v) {
      const x = v || {};
      set('ve-name', x.name);
      $('ve-field').value = VITALS_FIELDS.includes(x.field) ? x.field : 'HP';
      $('ve-comparison').value = COMPARISONS.some((c) => c.value === x.comparison) ? x.comparison : 'LessThan';
      set('ve-value', Number.isFinite(x.value) ? x.value : 0);
      tick('ve-percentage', x.is_percentage === true);
      tick('ve-enabled', v ? x.enabled !== false : true);
      set('ve-cooldown', Number.isFinite(x.cooldown_secs) ? x.cooldown_secs : 0);
      renderActionsList($('ve-actions'), x.actions);
    },
    read: (edited) =>
      vitalsFromEditor(
        {
          name: val('ve-name'),
          field: $('ve-field').value,
          comparison: $('ve-comparison').value,
          value: val('ve-value'),
          isPercentage: ticked('ve-percentage'),
          enabled: ticked('ve-enabled'),
          actions: collectActions($('ve-actions')),
          cooldown: val('ve-cooldown'),
        },
        edited,
        uuidv4(),
      ),
  });

  const renderTriggersList = listView('triggers-list', 'triggers', triggerRow, openTriggerEditor);
  const renderAliasesList = listView('aliases-list', 'aliases', aliasRow, openAliasEditor);
  const renderTimersList = listView('timers-list', 'timers', timerRow, openTimerEditor);
  const renderVitalsList = listView('vitals-list', 'vitals_triggers', vitalsRow, openVitalsEditor);

  for (const prefix of ['tg', 'tm', 've']) {
    $(prefix + '-add-action').addEventListener('click', () => addActionRow($(prefix + '-actions')));
  }
  $('add-trigger-btn').addEventListener('click', () => openTriggerEditor(null));
  $('add-alias-btn').addEventListener('click', () => openAliasEditor(null));
  $('add-timer-btn').addEventListener('click', () => openTimerEditor(null));
  $('add-vitals-btn').addEventListener('click', () => openVitalsEditor(null));
  $('delete-all-trigger-btn').addEventListener('click', () => deleteAll('triggers'));
  $('delete-all-alias-btn').addEventListener('click', () => deleteAll('aliases'));
  $('delete-all-timer-btn').addEventListener('click', () => deleteAll('timers'));
  $('delete-all-vitals-btn').addEventListener('click', () => deleteAll('vitals_triggers'));

  // ---- The window and its tabs ---------------------------------------------------------

  let activeTab = 'triggers';
  // Tabs whose list is drawn when they are first shown after the window opens: a hidden
  // list of thousands of rows would only slow the opening down.
  const stale = new Set();
  const tabRenders = {};
  function showTab(name) {
    activeTab = name;
    if (stale.delete(name) && tabRenders[name]) tabRenders[name]();
    for (const t of doc.querySelectorAll('#automation-modal .automation-tab')) t.classList.toggle('current', t.dataset.tab === name);
    for (const p of doc.querySelectorAll('#automation-modal .automation-panel')) p.classList.toggle('hidden', p.dataset.panel !== name);
  }
  for (const t of doc.querySelectorAll('#automation-modal .automation-tab')) {
    t.addEventListener('click', () => showTab(t.dataset.tab));
  }

  const ctx = { document: doc, invoke, getProfile, message, uuidv4, showModal, hideModal, saveActiveProfile, renderTriggersList, renderAliasesList };
  const triggerWizard = createTriggerWizard(ctx);
  const catalog = createTriggerCatalog(ctx);
  const aliasWizard = createAliasWizard(ctx);
  $('trigger-wizard-btn').addEventListener('click', () => triggerWizard.open());
  $('trigger-catalog-btn').addEventListener('click', () => catalog.open());
  $('alias-wizard-btn').addEventListener('click', () => aliasWizard.openAliasWizard());
  // The output view's Alt button opens the wizard seeded with its line.
  win.openTriggerWizardFromLine = (segments) => triggerWizard.openFromLine(segments);

  function openHelpers() {
    if (!getProfile()) {
      message(TEXTS.noProfile);
      return;
    }
    Object.assign(tabRenders, {
      triggers: renderTriggersList,
      aliases: renderAliasesList,
      timers: renderTimersList,
      vitals: renderVitalsList,
      guide: aliasWizard.renderAliasCookbook,
    });
    for (const tab of Object.keys(tabRenders)) stale.add(tab);
    showTab(activeTab);
    showModal('automation-modal');
  }
  $('automation-btn').addEventListener('click', openHelpers);

  // Another profile became active (or none): an open window shows the new one, and an
  // editor holding a record of the old one closes.
  function followProfile() {
    for (const close of editorClosers) close();
    if (!getProfile()) {
      hideModal('trigger-catalog-modal');
      hideModal('automation-modal');
      return;
    }
    const isOpen = (id) => !$(id).classList.contains('hidden');
    if (isOpen('trigger-catalog-modal')) catalog.renderTriggerPacks();
    if (!isOpen('automation-modal')) return;
    for (const tab of Object.keys(tabRenders)) stale.add(tab);
    showTab(activeTab);
  }

  // Before another profile becomes active: true at once when no editor holds unsaved
  // changes, else a promise of false when the user keeps them.
  function mayLeaveProfile() {
    const asking = editorGuards.filter((g) => g.unsaved());
    if (asking.length === 0) return true;
    return (async () => {
      for (const g of asking) if (!(await g.mayDiscard())) return false;
      return true;
    })();
  }

  return {
    openHelpers,
    followProfile,
    mayLeaveProfile,
    saveActiveProfile,
    renderTriggersList,
    renderAliasesList,
    renderTimersList,
    renderVitalsList,
    addActionRow,
    renderActionsList,
    collectActions,
    triggerWizard,
    catalog,
    aliasWizard,
  };
}
