// The trigger wizard: three steps from a line of text to a regex trigger with one action.
import { applySegStyle, safeColor } from './output-view.js';
import { closeButtonHtml, wizardFooterHtml, showWizardStep } from './automation-dom.js';
import { oncePerOpening } from './page-util.js';
import {
  TEXTS,
  previewText,
  buildTrigger,
  hasMatch,
  addWord,
  defaultName,
  summaryLines,
} from './trigger-wizard-model.js';

const MODES = [
  ['exact', 'Exact text', 'match this text exactly'],
  ['contains', 'Contains', 'the text anywhere in the line'],
  ['starts', 'Starts with', 'lines that begin with this text'],
  ['variable', 'Variable text', 'use * as a wildcard for any text'],
  ['wordlist', 'Word list', 'lines with any or all of some words'],
];
const KINDS = [
  ['highlight', 'Highlight the line', ''],
  ['command', 'Send a command', ''],
  ['message', 'Show a message', ''],
  ['sound', 'Play a sound', ''],
  ['notify', 'Desktop notification', 'pops a system notification even when Brimble is in the background'],
];

const radios = (name, items) =>
  items
    .map(
      ([v, label, note]) =>
        `<label><input type="radio" name="${name}" value="${v}"> ${label}${note ? ` <span class="wizard-hint">(${note})</span>` : ''}</label>`,
    )
    .join('\n');

const HTML = `
  <div id="trigger-wizard-modal" class="modal hidden">
    <div class="modal-content modal-wide">
      <div class="modal-header"><h2>Trigger Wizard</h2>${closeButtonHtml('trigger-wizard-modal')}</div>
      <div class="wizard-steps">
        <span class="wizard-step" data-step="1">1. Match</span>
        <span class="wizard-step" data-step="2">2. Action</span>
        <span class="wizard-step" data-step="3">3. Name</span>
      </div>
      <div class="modal-body">
        <div class="wizard-page" data-page="1">
          <h3>What text from the game should this trigger match?</h3>
          <div class="wizard-modes">${radios('tw-mode', MODES)}</div>
          <input type="text" id="tw-text" placeholder="e.g. You kill * or Your divine protection expires." spellcheck="false">
          <div id="tw-wordlist" class="hidden">
            <label>Match words: <input type="text" id="tw-word" spellcheck="false"> <button type="button" id="tw-word-add" class="btn-secondary">+ Add</button></label>
            <div id="tw-words" class="wizard-tags"></div>
            <label><input type="radio" name="tw-wordmode" value="any"> Match any of these words</label>
            <label><input type="radio" name="tw-wordmode" value="all"> Match all of these words</label>
            <label>Exclude words (optional): <input type="text" id="tw-exclude" spellcheck="false"> <button type="button" id="tw-exclude-add" class="btn-secondary">+ Add</button></label>
            <div id="tw-excludes" class="wizard-tags"></div>
          </div>
          <div class="wizard-label">Preview — will match:</div>
          <div id="tw-preview" class="wizard-preview"></div>
          <div id="tw-captured-wrap" class="hidden">
            <div class="wizard-label">Captured line — click a colored phrase to match just that part:</div>
            <div id="tw-captured" class="wizard-captured"></div>
          </div>
          <label><input type="checkbox" id="tw-color-on"> Only match when the text is this color</label>
          <span id="tw-color-wrap" class="hidden"><input type="color" id="tw-color"> <span id="tw-color-hex"></span></span>
        </div>
        <div class="wizard-page hidden" data-page="2">
          <h3>What should happen when this trigger fires?</h3>
          <div class="wizard-kinds">${radios('tw-kind', KINDS)}</div>
          <div id="tw-opt-highlight" class="wizard-options">
            <label>Text color: <input type="color" id="tw-fg"> <input type="checkbox" id="tw-use-fg"> Use</label>
            <label>Background: <input type="color" id="tw-bg"> <input type="checkbox" id="tw-use-bg"> Use</label>
            <label><input type="checkbox" id="tw-bold"> Bold</label>
            <label><input type="checkbox" id="tw-whole"> Highlight entire line</label>
            <span id="tw-sample" class="wizard-sample"></span>
          </div>
          <div id="tw-opt-command" class="wizard-options hidden">
            <label>Command to send: <input type="text" id="tw-command" placeholder="e.g. flee or kill bandit;loot corpse"></label>
            <div class="wizard-hint">Use semicolons to send multiple commands</div>
          </div>
          <div id="tw-opt-message" class="wizard-options hidden">
            <label>Message to display: <input type="text" id="tw-message" placeholder="e.g. Watch out! Shield is down!"></label>
          </div>
          <div id="tw-opt-sound" class="wizard-options hidden">
            <label>Sound file path: <input type="text" id="tw-sound" placeholder="Path to .wav or .mp3 file"></label>
          </div>
          <div id="tw-opt-notify" class="wizard-options hidden">
            <label>Title (optional): <input type="text" id="tw-notify-title" placeholder="e.g. Brimble"></label>
            <label>Message: <input type="text" id="tw-notify-body" placeholder="e.g. Shield is down!"></label>
          </div>
        </div>
        <div class="wizard-page hidden" data-page="3">
          <h3>Give your trigger a name and optionally assign it to a group.</h3>
          <label>Trigger name: <input type="text" id="tw-name" placeholder="e.g. Shield Expired Alert"></label>
          <label>Group (optional): <input type="text" id="tw-group" placeholder="e.g. Combat, Alerts"></label>
          <div id="tw-summary" class="wizard-summary"></div>
        </div>
      </div>
${wizardFooterHtml('tw')}
    </div>
  </div>`;

// ctx: document, getProfile, message, uuidv4, showModal, hideModal, saveActiveProfile,
// renderTriggersList.
export function createTriggerWizard(ctx) {
  const doc = ctx.document || document;
  const $ = (id) => doc.getElementById(id);
  doc.body.insertAdjacentHTML('beforeend', HTML);

  let step = 1;
  const once = oncePerOpening();
  const words = [];
  const excludes = [];
  const radio = (name) => doc.querySelector(`#trigger-wizard-modal input[name="${name}"]:checked`)?.value;
  const setRadio = (name, v) => {
    for (const r of doc.querySelectorAll(`#trigger-wizard-modal input[name="${name}"]`)) r.checked = r.value === v;
  };
  const matchState = () => ({
    mode: radio('tw-mode') || 'exact',
    text: $('tw-text').value,
    words: words.slice(),
    excludes: excludes.slice(),
    wordMode: radio('tw-wordmode') || 'any',
  });
  const actionState = () => ({
    kind: radio('tw-kind') || 'highlight',
    fg: $('tw-fg').value,
    useFg: $('tw-use-fg').checked,
    bg: $('tw-bg').value,
    useBg: $('tw-use-bg').checked,
    bold: $('tw-bold').checked,
    wholeLine: $('tw-whole').checked,
    command: $('tw-command').value,
    message: $('tw-message').value,
    sound: $('tw-sound').value,
    notifyTitle: $('tw-notify-title').value,
    notifyBody: $('tw-notify-body').value,
  });

  function updatePreview() {
    const s = matchState();
    $('tw-preview').textContent = previewText(s);
    const wl = s.mode === 'wordlist';
    $('tw-wordlist').classList.toggle('hidden', !wl);
    $('tw-text').classList.toggle('hidden', wl);
  }

  function drawSample() {
    const a = actionState();
    const el = $('tw-sample');
    const t = $('tw-text').value.trim();
    el.textContent = t === '' ? TEXTS.sample : t;
    el.style.color = a.useFg ? a.fg : 'inherit';
    el.style.backgroundColor = a.useBg ? a.bg : 'transparent';
    el.style.fontWeight = a.bold ? 'bold' : 'normal';
  }

  function showKindOptions() {
    const kind = radio('tw-kind') || 'highlight';
    for (const [k] of KINDS) $('tw-opt-' + k).classList.toggle('hidden', k !== kind);
  }

  function drawTags(list, containerId) {
    const c = $(containerId);
    c.replaceChildren();
    list.forEach((w, i) => {
      const tag = doc.createElement('span');
      tag.className = 'wizard-tag';
      const label = doc.createElement('span');
      label.textContent = w;
      const x = doc.createElement('button');
      x.type = 'button';
      x.textContent = '\u00d7';
      x.title = 'Remove';
      x.addEventListener('click', () => {
        list.splice(i, 1);
        drawTags(list, containerId);
        updatePreview();
      });
      tag.append(label, x);
      c.appendChild(tag);
    });
  }

  function addFrom(fieldId, list, containerId) {
    const field = $(fieldId);
    if (addWord(list, field.value)) {
      field.value = '';
      drawTags(list, containerId);
      updatePreview();
    }
    field.focus();
  }

  function setColourCondition(on, colour) {
    $('tw-color-on').checked = on;
    if (colour !== undefined) $('tw-color').value = colour;
    $('tw-color-wrap').classList.toggle('hidden', !on);
    $('tw-color-hex').textContent = on ? $('tw-color').value : '';
  }

  function showStep(n) {
    step = n;
    showWizardStep(doc, 'trigger-wizard-modal', 'tw', n, 'Create Trigger');
    if (n === 2) drawSample();
    if (n === 3) {
      const s = matchState();
      const [match, action] = summaryLines(s, actionState());
      const a = doc.createElement('div');
      a.textContent = match;
      const b = doc.createElement('div');
      b.textContent = action;
      $('tw-summary').replaceChildren(a, b);
      if ($('tw-name').value === '') $('tw-name').value = defaultName(s);
    }
  }

  function reset() {
    once.opened();
    $('tw-text').value = '';
    words.length = 0;
    excludes.length = 0;
    drawTags(words, 'tw-words');
    drawTags(excludes, 'tw-excludes');
    $('tw-word').value = '';
    $('tw-exclude').value = '';
    setRadio('tw-mode', 'exact');
    setRadio('tw-wordmode', 'any');
    setRadio('tw-kind', 'highlight');
    $('tw-fg').value = '#ff0000';
    $('tw-use-fg').checked = true;
    $('tw-bg').value = '#ffff00';
    $('tw-use-bg').checked = false;
    $('tw-bold').checked = false;
    $('tw-whole').checked = true;
    for (const id of ['tw-command', 'tw-message', 'tw-sound', 'tw-notify-title', 'tw-notify-body', 'tw-name', 'tw-group']) $(id).value = '';
    $('tw-captured').replaceChildren();
    $('tw-captured-wrap').classList.add('hidden');
    setColourCondition(false, '#ffffff');
    showKindOptions();
    updatePreview();
    drawSample();
  }

  function open() {
    reset();
    showStep(1);
    ctx.showModal('trigger-wizard-modal');
  }

  const HEX6 = /^#[0-9a-fA-F]{6}$/;
  const hasInk = (seg) => !!(seg && safeColor(seg.fg) && typeof seg.text === 'string' && seg.text.trim() !== '');

  function openFromLine(segments) {
    const segs = Array.isArray(segments) ? segments.filter((s) => s && typeof s === 'object') : [];
    reset();
    setRadio('tw-mode', 'exact');
    $('tw-text').value = segs.map((s) => (typeof s.text === 'string' ? s.text : '')).join('').trim();
    updatePreview();
    const captured = $('tw-captured');
    for (const seg of segs) {
      const span = doc.createElement('span');
      span.textContent = typeof seg.text === 'string' ? seg.text : '';
      applySegStyle(span, seg);
      if (hasInk(seg)) {
        span.classList.add('clickable');
        span.title = 'Match only this colored phrase';
        span.addEventListener('click', () => {
          setRadio('tw-mode', 'contains');
          $('tw-text').value = seg.text.trim();
          setColourCondition(true, HEX6.test(seg.fg) ? seg.fg.toLowerCase() : $('tw-color').value);
          updatePreview();
        });
      }
      captured.appendChild(span);
    }
    $('tw-captured-wrap').classList.toggle('hidden', segs.length === 0);
    const first = segs.find((s) => hasInk(s) && HEX6.test(s.fg));
    $('tw-color').value = first ? first.fg.toLowerCase() : '#ffffff';
    showStep(1);
    ctx.showModal('trigger-wizard-modal');
  }

  async function create(current) {
    const profile = ctx.getProfile();
    if (!profile) {
      ctx.message(TEXTS.noProfile);
      return;
    }
    const s = matchState();
    if (!hasMatch(s)) return;
    const trigger = buildTrigger(s, actionState(), {
      id: ctx.uuidv4(),
      name: $('tw-name').value,
      group: $('tw-group').value,
      colour: $('tw-color-on').checked ? $('tw-color').value.toLowerCase() : null,
    });
    if (!Array.isArray(profile.triggers)) profile.triggers = [];
    profile.triggers.push(trigger);
    await ctx.saveActiveProfile(profile);
    if (current()) ctx.hideModal('trigger-wizard-modal');
    ctx.renderTriggersList();
    ctx.message(TEXTS.created + trigger.name);
  }

  $('tw-next').addEventListener('click', () => {
    if (step === 1) {
      const s = matchState();
      if (!hasMatch(s)) {
        $(s.mode === 'wordlist' ? 'tw-word' : 'tw-text').focus();
        return;
      }
      showStep(2);
    } else if (step === 2) showStep(3);
    else once.run(create);
  });
  $('tw-back').addEventListener('click', () => {
    if (step > 1) showStep(step - 1);
  });
  $('tw-cancel').addEventListener('click', () => ctx.hideModal('trigger-wizard-modal'));
  for (const r of doc.querySelectorAll('#trigger-wizard-modal input[name="tw-mode"], #trigger-wizard-modal input[name="tw-wordmode"]')) {
    r.addEventListener('change', updatePreview);
  }
  for (const r of doc.querySelectorAll('#trigger-wizard-modal input[name="tw-kind"]')) r.addEventListener('change', showKindOptions);
  $('tw-text').addEventListener('input', updatePreview);
  $('tw-word-add').addEventListener('click', () => addFrom('tw-word', words, 'tw-words'));
  $('tw-exclude-add').addEventListener('click', () => addFrom('tw-exclude', excludes, 'tw-excludes'));
  const onEnter = (fieldId, list, containerId) => (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    addFrom(fieldId, list, containerId);
  };
  $('tw-word').addEventListener('keydown', onEnter('tw-word', words, 'tw-words'));
  $('tw-exclude').addEventListener('keydown', onEnter('tw-exclude', excludes, 'tw-excludes'));
  for (const id of ['tw-fg', 'tw-bg', 'tw-use-fg', 'tw-use-bg', 'tw-bold']) {
    $(id).addEventListener('input', drawSample);
    $(id).addEventListener('change', drawSample);
  }
  $('tw-color-on').addEventListener('change', () => setColourCondition($('tw-color-on').checked));
  $('tw-color').addEventListener('input', () => {
    $('tw-color-hex').textContent = $('tw-color').value;
  });

  return { open, openFromLine };
}
