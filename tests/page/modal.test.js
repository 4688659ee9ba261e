import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, indexWith, ACCEPTED } from './harness.js';

const DIALOGS = `
  <div id="alpha-modal" class="modal hidden">
    <div class="modal-content">
      <div class="modal-header"><h2>Alpha</h2><button class="modal-close" data-modal="alpha-modal">&times;</button></div>
      <div class="modal-body"><label>Name <input type="text" id="alpha-name"></label></div>
      <div class="modal-footer"><button id="alpha-other" class="modal-close" data-modal="beta-modal">Close Beta</button>
        <button id="alpha-unwired" class="modal-close">Own handler</button></div>
    </div>
  </div>
  <div id="beta-modal" class="modal hidden">
    <div class="modal-content"><div class="modal-body">Beta</div></div>
  </div>`;

async function page() {
  const p = await loadPage({ html: indexWith(DIALOGS), storage: ACCEPTED });
  await p.startup;
  const $ = (id) => p.document.getElementById(id);
  const open = (id) => !$(id).classList.contains('hidden');
  const click = (el) => el.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  return { ...p, $, open, click, app: p.module('app.js') };
}

test('showModal and hideModal switch the hidden class; several may be open', async () => {
  const p = await page();
  const { showModal, hideModal } = p.module('modal.js');
  assert.equal(p.open('alpha-modal'), false);
  showModal('alpha-modal');
  showModal('beta-modal');
  assert.equal(p.open('alpha-modal'), true);
  assert.equal(p.open('beta-modal'), true);
  hideModal('alpha-modal');
  assert.equal(p.open('alpha-modal'), false);
  assert.equal(p.open('beta-modal'), true);
  showModal('no-such-modal'); // harmless
  hideModal('no-such-modal');
});

test('close buttons close the dialog that data-modal names', async () => {
  const p = await page();
  const { showModal } = p.module('modal.js');
  showModal('alpha-modal');
  showModal('beta-modal');
  p.click(p.$('alpha-other'));
  assert.equal(p.open('beta-modal'), false);
  assert.equal(p.open('alpha-modal'), true);
  p.click(p.$('alpha-unwired'));
  assert.equal(p.open('alpha-modal'), true, 'a close button without data-modal is left to its own Part');
  p.click(p.$('alpha-modal').querySelector('.modal-header .modal-close'));
  assert.equal(p.open('alpha-modal'), false);
});

test('backdrop clicks close a dialog, clicks inside do not, the disclaimer ignores both', async () => {
  const p = await page();
  const { showModal } = p.module('modal.js');
  showModal('alpha-modal');
  p.click(p.$('alpha-name'));
  p.click(p.$('alpha-modal').querySelector('.modal-content'));
  assert.equal(p.open('alpha-modal'), true);
  p.click(p.$('alpha-modal'));
  assert.equal(p.open('alpha-modal'), false);

  showModal('disclaimer-modal');
  p.click(p.$('disclaimer-modal'));
  assert.equal(p.open('disclaimer-modal'), true);
});

test('stray typing focuses the command input unless a dialog is open', async () => {
  const p = await page();
  const { showModal, hideModal } = p.module('modal.js');
  const input = p.$('command-input');
  input.disabled = false;
  const key = (init) => p.document.activeElement.dispatchEvent(new p.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

  p.$('connect-btn').focus();
  const notCancelled = key({ key: 'a' });
  assert.equal(p.document.activeElement, input);
  assert.equal(notCancelled, true, 'the key is never cancelled');

  for (const init of [{ key: 'a', ctrlKey: true }, { key: 'x', altKey: true }, { key: 'F5' }]) {
    p.$('connect-btn').focus();
    key(init);
    assert.equal(p.document.activeElement.id, 'connect-btn', JSON.stringify(init));
  }

  showModal('alpha-modal');
  p.$('connect-btn').focus();
  key({ key: 'a' });
  assert.equal(p.document.activeElement.id, 'connect-btn');
  hideModal('alpha-modal');

  p.$('alpha-name').focus();
  key({ key: 'a' });
  assert.equal(p.document.activeElement.id, 'alpha-name');
});
