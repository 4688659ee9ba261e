// Small DOM and markup helpers shared by the Helpers window's views.
import { el } from './page-util.js';

// A maker of elements with a class and a text for one document.
export function elementMaker(doc) {
  return (tag, cls, text) => el(tag, cls, text, doc);
}

export const closeButtonHtml = (modalId) => `<button class="modal-close" data-modal="${modalId}">&#x00D7;</button>`;

// The footer of a three-step wizard: Back, Cancel and the forward button.
export const wizardFooterHtml = (prefix) => `
      <div class="modal-footer">
        <button id="${prefix}-back" class="btn-secondary">Back</button>
        <div class="spacer"></div>
        <button id="${prefix}-cancel" class="btn-secondary">Cancel</button>
        <button id="${prefix}-next" class="btn-primary">Next</button>
      </div>`;

// Shows step n of a three-step wizard: its page, the marks of the steps before it and of
// it, Back only after the first step, the forward button's label on the last.
export function showWizardStep(doc, modalId, prefix, n, lastLabel) {
  for (const p of doc.querySelectorAll(`#${modalId} .wizard-page`)) p.classList.toggle('hidden', p.dataset.page !== String(n));
  for (const s of doc.querySelectorAll(`#${modalId} .wizard-step`)) {
    const k = Number(s.dataset.step);
    s.classList.toggle('done', k < n);
    s.classList.toggle('current', k === n);
  }
  doc.getElementById(prefix + '-back').classList.toggle('hidden', n === 1);
  doc.getElementById(prefix + '-next').textContent = n === 3 ? lastLabel : 'Next';
}
