// The alias wizard (keyword, one command per row, a live preview from the backend's
// alias engine) and the alias cookbook of the Guide tab.
import { errorText } from './bridge.js';
import { elementMaker, closeButtonHtml, wizardFooterHtml, showWizardStep } from './automation-dom.js';
import { oncePerOpening } from './page-util.js';
import {
  ALIAS_COOKBOOK,
  TEXTS,
  INSERT_TOKENS,
  buildAlias,
  wizardCommands,
  suggestedSample,
  needsRegexWarning,
  cookbookGroups,
  hasAliasFor,
  created,
  exists,
  added,
} from './alias-wizard-model.js';

const PREVIEW_WAIT_MS = 150;

const HINTS = {
  keyword:
    'The words you type after the keyword become $1$, $2$, … and $*$ is all of them — the same syntax as the game\u2019s own alias help.',
  regex: 'The keyword is a regular expression matched against the whole command line; $1, $2 are its capture groups and $0 the whole match.',
};

const HTML = `
  <div id="alias-wizard-modal" class="modal hidden">
    <div class="modal-content modal-wide">
      <div class="modal-header"><h2>Alias Wizard</h2>${closeButtonHtml('alias-wizard-modal')}</div>
      <div class="wizard-steps">
        <span class="wizard-step" data-step="1">1. Keyword</span>
        <span class="wizard-step" data-step="2">2. Commands</span>
        <span class="wizard-step" data-step="3">3. Test &amp; Save</span>
      </div>
      <div class="modal-body">
        <div class="wizard-page" data-page="1">
          <label>Keyword: <input type="text" id="aw-keyword" placeholder="e.g. gt" spellcheck="false"></label>
          <label><input type="radio" name="aw-type" value="keyword"> Keyword + arguments</label>
          <label><input type="radio" name="aw-type" value="regex"> Regex pattern <span class="wizard-hint">(advanced)</span></label>
          <div id="aw-hint" class="wizard-hint"></div>
        </div>
        <div class="wizard-page hidden" data-page="2">
          <div class="alias-insert-bar">Insert: ${INSERT_TOKENS.map(
            (t, i) => `<button type="button" class="btn-secondary aw-insert" data-token-index="${i}"></button>`,
          ).join(' ')}</div>
          <div id="aw-rows" class="alias-command-rows"></div>
          <button type="button" id="aw-add-row" class="btn-secondary">+ Add command</button>
        </div>
        <div class="wizard-page hidden" data-page="3">
          <label>Name: <input type="text" id="aw-name"></label>
          <label>Group: <input type="text" id="aw-group"></label>
          <label>Sample line: <input type="text" id="aw-sample" spellcheck="false"></label>
          <div id="aw-output" class="alias-wizard-output"></div>
          <div id="aw-warning" class="alias-wizard-warning hidden"><span id="aw-warning-text"></span> <button type="button" id="aw-switch" class="btn-secondary"></button></div>
        </div>
      </div>
${wizardFooterHtml('aw')}
    </div>
  </div>`;

// ctx: document, invoke, getProfile, message, uuidv4, showModal, hideModal,
// saveActiveProfile, renderAliasesList.
export function createAliasWizard(ctx) {
  const doc = ctx.document || document;
  const win = doc.defaultView;
  const $ = (id) => doc.getElementById(id);
  doc.body.insertAdjacentHTML('beforeend', HTML);
  for (const b of doc.querySelectorAll('#alias-wizard-modal .aw-insert')) b.textContent = INSERT_TOKENS[Number(b.dataset.tokenIndex)].label;
  $('aw-warning-text').textContent = TEXTS.warning;
  $('aw-switch').textContent = TEXTS.switchMode;

  let step = 1;
  const once = oncePerOpening();
  let activeRow = null;
  let previewTimer = null;
  let previewSeq = 0;

  const isRegex = () => doc.querySelector('#alias-wizard-modal input[name="aw-type"]:checked')?.value === 'regex';
  const setType = (v) => {
    for (const r of doc.querySelectorAll('#alias-wizard-modal input[name="aw-type"]')) r.checked = r.value === v;
    $('aw-hint').textContent = HINTS[v];
  };
  const rowInputs = () => [...$('aw-rows').querySelectorAll('input')];
  const rowTexts = () => rowInputs().map((i) => i.value);
  const state = () => ({ keyword: $('aw-keyword').value, isRegex: isRegex(), rows: rowTexts(), name: $('aw-name').value, group: $('aw-group').value });

  function addRow(value = '', focus = false) {
    const row = doc.createElement('div');
    row.className = 'alias-command-row';
    const input = doc.createElement('input');
    input.type = 'text';
    input.placeholder = 'e.g. give $1 to $2';
    input.spellcheck = false;
    input.value = value;
    input.addEventListener('focus', () => {
      activeRow = input;
    });
    const x = doc.createElement('button');
    x.type = 'button';
    x.className = 'action-remove';
    x.textContent = '\u00d7';
    x.title = 'Remove this command';
    x.addEventListener('click', () => {
      row.remove();
      if (activeRow === input) activeRow = null;
      if (rowInputs().length === 0) addRow();
    });
    row.append(input, x);
    $('aw-rows').appendChild(row);
    if (focus) input.focus();
    return input;
  }

  function insertToken(token) {
    let input = activeRow && activeRow.isConnected ? activeRow : rowInputs()[0];
    if (!input) input = addRow();
    const v = input.value;
    const start = typeof input.selectionStart === 'number' ? input.selectionStart : v.length;
    const end = typeof input.selectionEnd === 'number' ? input.selectionEnd : start;
    input.value = v.slice(0, start) + token + v.slice(end);
    input.focus();
    const at = start + token.length;
    input.setSelectionRange(at, at);
    activeRow = input;
  }

  async function preview() {
    const seq = ++previewSeq;
    const out = $('aw-output');
    const w = state();
    const alias = buildAlias(w, ctx.uuidv4());
    $('aw-warning').classList.toggle('hidden', !needsRegexWarning(alias.is_regex, alias.pattern, alias.expansion));
    if (alias.pattern === '') {
      out.textContent = TEXTS.noKeyword;
      return;
    }
    if (wizardCommands(w.rows).length === 0) {
      out.textContent = TEXTS.noCommands;
      return;
    }
    let answer;
    try {
      answer = await ctx.invoke('preview_alias', { aliasDef: alias, input: $('aw-sample').value });
    } catch (e) {
      if (seq === previewSeq) out.textContent = TEXTS.previewError + errorText(e);
      return;
    }
    if (seq !== previewSeq) return;
    const list = Array.isArray(answer) ? answer : [];
    if (list.length === 0) {
      out.textContent = TEXTS.nothingSent;
      return;
    }
    out.replaceChildren(
      ...list.map((c) => {
        const d = doc.createElement('div');
        d.textContent = '\u2192 ' + c;
        return d;
      }),
    );
  }

  function showStep(n) {
    step = n;
    showWizardStep(doc, 'alias-wizard-modal', 'aw', n, 'Create');
    if (n === 1) $('aw-keyword').focus();
    if (n === 3) {
      if ($('aw-name').value === '') $('aw-name').value = $('aw-keyword').value.trim();
      if ($('aw-sample').value === '') $('aw-sample').value = suggestedSample($('aw-keyword').value, rowTexts());
      preview();
      const s = $('aw-sample');
      s.focus();
      s.setSelectionRange(s.value.length, s.value.length);
    }
  }

  function reset() {
    once.opened();
    win.clearTimeout(previewTimer);
    previewTimer = null;
    previewSeq++;
    activeRow = null;
    for (const id of ['aw-keyword', 'aw-name', 'aw-group', 'aw-sample']) $(id).value = '';
    setType('keyword');
    $('aw-output').textContent = TEXTS.outputIdle;
    $('aw-warning').classList.add('hidden');
    $('aw-rows').replaceChildren();
    addRow();
  }

  function openAliasWizard() {
    reset();
    ctx.showModal('alias-wizard-modal');
    showStep(1);
  }

  function openAliasWizardPrefilled(keyword, commands) {
    reset();
    $('aw-keyword').value = String(keyword ?? '');
    const list = Array.isArray(commands) ? commands : [];
    if (list.length > 0) {
      $('aw-rows').replaceChildren();
      for (const c of list) addRow(String(c));
    }
    ctx.showModal('alias-wizard-modal');
    showStep(1);
  }

  async function create(current) {
    const profile = ctx.getProfile();
    if (!profile) return;
    const alias = buildAlias(state(), ctx.uuidv4());
    if (!Array.isArray(profile.aliases)) profile.aliases = [];
    profile.aliases.push(alias);
    await ctx.saveActiveProfile(profile);
    if (current()) ctx.hideModal('alias-wizard-modal');
    ctx.renderAliasesList();
    ctx.message(created(alias.name));
  }

  $('aw-next').addEventListener('click', () => {
    if (step === 1) {
      if ($('aw-keyword').value.trim() === '') {
        $('aw-keyword').focus();
        return;
      }
      showStep(2);
    } else if (step === 2) {
      if (wizardCommands(rowTexts()).length === 0) {
        const first = rowInputs()[0];
        if (first) first.focus();
        return;
      }
      showStep(3);
    } else once.run(create);
  });
  $('aw-back').addEventListener('click', () => {
    if (step > 1) showStep(step - 1);
  });
  $('aw-cancel').addEventListener('click', () => ctx.hideModal('alias-wizard-modal'));
  for (const r of doc.querySelectorAll('#alias-wizard-modal input[name="aw-type"]')) r.addEventListener('change', () => setType(r.value));
  for (const b of doc.querySelectorAll('#alias-wizard-modal .aw-insert')) {
    // On mouse-down, so the row keeps its selection.
    b.addEventListener('mousedown', (ev) => {
      ev.preventDefault();
      insertToken(INSERT_TOKENS[Number(b.dataset.tokenIndex)].token);
    });
  }
  $('aw-add-row').addEventListener('click', () => {
    activeRow = addRow('', true);
  });
  $('aw-sample').addEventListener('input', () => {
    win.clearTimeout(previewTimer);
    previewTimer = win.setTimeout(() => {
      previewTimer = null;
      preview();
    }, PREVIEW_WAIT_MS);
  });
  $('aw-switch').addEventListener('click', () => {
    setType('keyword');
    preview();
  });

  // ---- Cookbook ----------------------------------------------------------------------

  async function addRecipe(r) {
    const profile = ctx.getProfile();
    if (!profile) return;
    if (hasAliasFor(profile, r.keyword)) {
      ctx.message(exists(r.keyword));
      return;
    }
    if (!Array.isArray(profile.aliases)) profile.aliases = [];
    profile.aliases.push({
      id: ctx.uuidv4(),
      name: r.keyword,
      pattern: r.keyword,
      is_regex: false,
      expansion: r.expansion,
      group: r.group,
      enabled: true,
      sort_order: 0,
    });
    await ctx.saveActiveProfile(profile);
    ctx.renderAliasesList();
    renderAliasCookbook();
    ctx.message(added(r.keyword, r.expansion));
  }

  function renderAliasCookbook() {
    const box = $('alias-cookbook');
    if (!box) return;
    const profile = ctx.getProfile();
    const make = elementMaker(doc);
    const frag = doc.createDocumentFragment();
    for (const g of cookbookGroups(ALIAS_COOKBOOK)) {
      frag.appendChild(make('div', 'cookbook-group', g.group));
      for (const r of g.recipes) {
        const row = make('div', 'cookbook-row');
        row.dataset.keyword = r.keyword;
        const text = make('div', 'cookbook-text');
        text.append(
          make('div', 'cookbook-line', r.keyword + ' \u2192 ' + r.expansion),
          make('div', 'cookbook-desc', r.description + (r.usage ? ' \u00b7 type: ' + r.usage : '')),
        );
        const have = hasAliasFor(profile, r.keyword);
        const add = make('button', 'btn-secondary cookbook-add' + (have ? ' done' : ''), have ? 'Added' : 'Add');
        add.addEventListener('click', () => addRecipe(r));
        const wiz = make('button', 'btn-secondary cookbook-wizard', 'Wizard');
        wiz.addEventListener('click', () => openAliasWizardPrefilled(r.keyword, r.expansion.split(';')));
        row.append(text, add, wiz);
        frag.appendChild(row);
      }
    }
    box.replaceChildren(frag);
  }

  return { openAliasWizard, openAliasWizardPrefilled, renderAliasCookbook, preview };
}
