import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, useBrowser } from './browser.js';
import { ACCEPTED } from '../page/harness.js';

const chromium = useBrowser();

// id → [element tag, hidden at load, disabled at load]
const SHELL = {
  'connection-bar': ['DIV', false, false],
  'status-indicator': ['SPAN', false, false],
  'profile-select': ['SELECT', false, false],
  'edit-profile-btn': ['BUTTON', false, false],
  'new-profile-btn': ['BUTTON', false, false],
  'connect-btn': ['BUTTON', false, false],
  'disconnect-btn': ['BUTTON', false, true],
  'automation-btn': ['BUTTON', false, false],
  'settings-btn': ['BUTTON', false, false],
  'dock-top': ['DIV', true, false],
  'main-row': ['DIV', false, false],
  'dock-left': ['DIV', true, false],
  'game-area': ['DIV', false, false],
  'output-container': ['DIV', false, false],
  'output-search-bar': ['DIV', true, false],
  'output-search-input': ['INPUT', true, false],
  'output-search-count': ['SPAN', true, false],
  'output-search-prev': ['BUTTON', true, false],
  'output-search-next': ['BUTTON', true, false],
  'output-search-close': ['BUTTON', true, false],
  'game-output': ['DIV', false, false],
  'scroll-to-bottom': ['BUTTON', true, false],
  'dock-input-top': ['DIV', true, false],
  'input-bar': ['DIV', false, false],
  'command-input': ['INPUT', false, true],
  'dock-right': ['DIV', true, false],
  'dock-bottom': ['DIV', true, false],
  'drop-zones': ['DIV', true, false],
  'floating-container': ['DIV', false, false],
  'speedwalk-bar': ['DIV', true, false],
  'speedwalk-label': ['SPAN', true, false],
  'speedwalk-progress': ['DIV', true, false],
  'speedwalk-fill': ['DIV', true, false],
  'speedwalk-cancel-btn': ['BUTTON', true, false],
};

test('first launch: the page loads cleanly, every shell element is in place, the disclaimer gates start-up', async () => {
  const { context, page, problems } = await chromium.open();
  try {
    await page.waitForSelector('#disclaimer-modal:not(.hidden)');
    await page.waitForSelector('#disclaimer-content h2');
    const facts = await page.evaluate((ids) => {
      const out = {};
      for (const id of Object.keys(ids)) {
        const el = document.getElementById(id);
        out[id] = el && [el.tagName, el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden', !!el.disabled];
      }
      return out;
    }, SHELL);
    assert.deepEqual(facts, SHELL);

    const extra = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      bodyOrder: [...document.body.children].filter((e) => e.tagName !== 'SCRIPT' && !e.classList.contains('modal')).map((e) => e.id),
      mainRow: [...document.getElementById('main-row').children].map((e) => e.id),
      gameArea: [...document.getElementById('game-area').children].map((e) => e.id),
      output: [...document.getElementById('output-container').children].map((e) => e.id),
      drops: [...document.querySelectorAll('#drop-zones .drop-indicator')].map((e) => e.dataset.zone + ':' + e.className),
      profileOptions: [...document.querySelectorAll('#profile-select option')].map((o) => [o.value, o.textContent]),
      statusClass: document.getElementById('status-indicator').className,
      speedwalkLabel: document.getElementById('speedwalk-label').textContent,
      placeholders: [document.getElementById('command-input').placeholder, document.getElementById('output-search-input').placeholder],
      scripts: [...document.scripts].map((s) => (s.type || 'classic') + ':' + s.getAttribute('src')),
      calls: window.__BRIMBLE__.calls.map((c) => c.cmd),
      tabComplete: typeof window.TabComplete?.handleTab,
      outputSearch: typeof window.OutputSearch?.open,
    }));
    assert.equal(extra.title, 'Brimble');
    assert.equal(extra.lang, 'en');
    assert.deepEqual(extra.bodyOrder, ['connection-bar', 'dock-top', 'main-row', 'dock-bottom', 'drop-zones', 'floating-container', 'speedwalk-bar', 'trigger-add-btn']);
    assert.deepEqual(extra.mainRow, ['dock-left', 'game-area', 'dock-right']);
    assert.deepEqual(extra.gameArea, ['output-container', 'dock-input-top', 'input-bar']);
    assert.deepEqual(extra.output, ['output-search-bar', 'game-output', 'scroll-to-bottom']);
    assert.deepEqual(extra.drops, [
      'top:drop-indicator drop-top',
      'bottom:drop-indicator drop-bottom',
      'left:drop-indicator drop-left',
      'right:drop-indicator drop-right',
      'input-top:drop-indicator drop-input-top',
    ]);
    assert.deepEqual(extra.profileOptions, [['', '-- No Profile --']]);
    assert.equal(extra.statusClass, 'disconnected');
    assert.equal(extra.speedwalkLabel, 'Speedwalk: 0/0');
    assert.deepEqual(extra.placeholders, ['Enter command...', 'Find in output...']);
    assert.deepEqual(extra.scripts, [
      'classic:gapi-substitute.js',
      'classic:firebase-app-compat.js',
      'classic:firebase-auth-compat.js',
      'classic:firebase-firestore-compat.js',
      'classic:firebase-storage-compat.js',
      'classic:firebase-config.js',
      'module:plugin-api.js',
      'module:plugin-loader.js',
      'module:keyboard-manager.js',
      'module:command-palette.js',
      'module:theme-manager.js',
      'module:layout-manager.js',
      'classic:tab-words.js',
      'classic:tab-complete.js',
      'classic:output-search.js',
      'module:app.js',
    ]);
    assert.deepEqual(extra.calls, [], 'nothing asked of the backend before "I Agree"');
    assert.equal(extra.tabComplete, 'function');
    assert.equal(extra.outputSearch, 'function');

    await page.screenshot({ path: '/tmp/brimble-disclaimer.png' });
    // A click beside the dialog leaves it open.
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#disclaimer-modal'), true);
    await page.click('#disclaimer-agree-btn');
    assert.equal(await startupDone(page), true);
    assert.equal(await page.isVisible('#disclaimer-modal'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('brimble-disclaimer-accepted')), '1');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('colours come from the tokens; hidden wins over any display rule', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    const got = await page.evaluate(() => {
      const toRgb = (value) => {
        const probe = document.createElement('div');
        probe.style.color = value;
        document.body.appendChild(probe);
        const rgb = getComputedStyle(probe).color;
        probe.remove();
        return rgb;
      };
      const root = document.documentElement;
      const token = getComputedStyle(root).getPropertyValue('--bg-primary').trim();
      const before = { token, tokenRgb: toRgb(token), body: getComputedStyle(document.body).backgroundColor, html: getComputedStyle(root).backgroundColor, text: getComputedStyle(document.body).color };
      root.style.setProperty('--bg-primary', '#102030');
      const themed = getComputedStyle(document.body).backgroundColor;
      root.style.removeProperty('--bg-primary');

      // An id rule with a display value does not beat the class.
      const style = document.createElement('style');
      style.textContent = '#speedwalk-bar { display: grid; } div#scroll-to-bottom, #dock-left.dock-zone { display: block; }';
      document.head.appendChild(style);
      const hidden = ['speedwalk-bar', 'scroll-to-bottom', 'dock-left'].map((id) => getComputedStyle(document.getElementById(id)).display);
      document.getElementById('speedwalk-bar').classList.remove('hidden');
      const shown = getComputedStyle(document.getElementById('speedwalk-bar')).display;
      style.remove();
      return { before, themed, hidden, shown, modalZ: getComputedStyle(document.getElementById('disclaimer-modal')).zIndex };
    });
    assert.equal(got.before.token, '#1a1a2e');
    assert.equal(got.before.tokenRgb, 'rgb(26, 26, 46)');
    assert.equal(got.before.body, got.before.tokenRgb);
    assert.equal(got.before.html, got.before.tokenRgb);
    assert.equal(got.before.text, 'rgb(200, 200, 200)');
    assert.equal(got.themed, 'rgb(16, 32, 48)');
    assert.deepEqual(got.hidden, ['none', 'none', 'none']);
    assert.equal(got.shown, 'grid');
    assert.equal(got.modalZ, '100000');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('chrome sizes follow --ui-scale; the output keeps its own size', async () => {
  const offer = JSON.stringify({ changelog_url: 'https://u.test/c', download_url: null, latest_version: '2.0.0', update_available: true });
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED, fake: { updateInfo: offer } });
  try {
    await startupDone(page);
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        `<div id="probe-modal" class="modal"><div class="modal-content">
          <div class="modal-header"><h2>Probe</h2><button class="modal-close" data-modal="probe-modal">\u00d7</button></div>
          <div class="modal-body"><label>Name <input type="text" id="probe-input"></label>
            <fieldset><legend>Group</legend></fieldset></div>
          <div class="modal-footer"><button class="btn-primary">OK</button><button class="btn-secondary btn-small">Small</button></div>
        </div></div>`,
      );
    });
    const sizes = () =>
      page.evaluate(() => {
        const fs = (sel) => getComputedStyle(document.querySelector(sel)).fontSize;
        return {
          body: fs('body'),
          title: fs('#probe-modal h2'),
          close: fs('#probe-modal .modal-close'),
          label: fs('#probe-modal label'),
          input: fs('#probe-input'),
          legend: fs('#probe-modal legend'),
          button: fs('#probe-modal .btn-primary'),
          small: fs('#probe-modal .btn-small'),
          banner: fs('#update-banner'),
          dismiss: fs('#update-dismiss-btn'),
          output: fs('#game-output'),
        };
      });
    assert.deepEqual(await sizes(), {
      body: '14px', title: '16px', close: '20px', label: '13px', input: '13px', legend: '12px',
      button: '13px', small: '11px', banner: '11px', dismiss: '14px', output: '14px',
    });
    await page.evaluate(() => document.documentElement.style.setProperty('--ui-scale', '1.5'));
    assert.deepEqual(await sizes(), {
      body: '21px', title: '24px', close: '30px', label: '19.5px', input: '19.5px', legend: '18px',
      button: '19.5px', small: '16.5px', banner: '16.5px', dismiss: '21px', output: '14px',
    });
    await page.evaluate(() => document.documentElement.style.setProperty('--game-font-size', '18px'));
    assert.equal((await sizes()).output, '18px');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('stray typing lands in the command input; modifier keys and open dialogs leave the focus', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    await page.evaluate(() => {
      document.getElementById('command-input').disabled = false;
    });
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.focus('#settings-btn');
    await page.keyboard.press('a');
    assert.equal(await focused(), 'command-input');
    assert.equal(await page.inputValue('#command-input'), 'a');

    for (const combo of ['Control+a', 'Alt+x', 'F5']) {
      await page.focus('#settings-btn');
      await page.keyboard.press(combo);
      assert.equal(await focused(), 'settings-btn', combo);
    }

    await page.evaluate(() => document.getElementById('disclaimer-modal').classList.remove('hidden'));
    await page.focus('#disclaimer-agree-btn');
    await page.keyboard.press('b');
    assert.equal(await focused(), 'disclaimer-agree-btn');
    assert.equal(await page.inputValue('#command-input'), 'a');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('screenshot with both banners', async () => {
  const offer = JSON.stringify({ changelog_url: 'https://u.test/c', download_url: 'https://u.test/d', latest_version: '2.0.0', update_available: true });
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED, fake: { updateInfo: offer } });
  try {
    await startupDone(page);
    // The plugin banner needs the cloud SDK, which this page does not load: build the
    // same start-up path with a stand-in SDK in a second page instead.
    const second = await context.newPage();
    await second.addInitScript(() => {
      window.FIREBASE_CONFIG = { projectId: 'test' };
      window.firebase = {
        apps: [],
        initializeApp() {
          this.apps.push({});
        },
        firestore: () => ({ collection: () => ({ get: async () => ({ docs: [{ data: () => ({ pluginId: 'alpha', version: '1.1.0', name: 'Alpha Map' }) }] }) }) }),
      };
      window.__BRIMBLE__.state.installedVersions = { alpha: '1.0.0' };
    });
    const secondProblems = [];
    second.on('console', (m) => m.type() === 'error' && secondProblems.push(m.text()));
    second.on('pageerror', (e) => secondProblems.push(e.message));
    await second.goto(chromium.url + 'index.html');
    await startupDone(second);
    const order = await second.evaluate(() => [...document.body.children].slice(0, 3).map((e) => e.id));
    assert.deepEqual(order, ['update-banner', 'plugin-update-banner', 'connection-bar']);
    await second.evaluate(() => {
      const out = document.getElementById('game-output');
      for (const t of ['Welcome to Brimble.', 'Auto-connecting to 127.0.0.1:4242...']) {
        const d = document.createElement('div');
        d.className = 'game-line system-message';
        d.textContent = t;
        out.appendChild(d);
      }
    });
    await second.screenshot({ path: '/tmp/brimble-page-frame.png' });
    await page.screenshot({ path: '/tmp/brimble-page-frame-update.png' });
    assert.deepEqual(problems, []);
    assert.deepEqual(secondProblems, []);
  } finally {
    await context.close();
  }
});
