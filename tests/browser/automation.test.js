// The Helpers window, the trigger wizard and the catalogue in Chromium with the fake
// bridge: every tab, each wizard step and the catalogue expanded, with screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, useBrowser } from './browser.js';
import { ACCEPTED } from '../page/harness.js';
import { sampleProfile } from '../page/fake-bridge.js';

const chromium = useBrowser();

const id = (n) => '55555555-5555-4555-8555-' + String(n).padStart(12, '0');
const profile = sampleProfile({
  triggers: [
    { id: id(1), name: 'Troll attack', pattern: '(\\w+) attacks you', is_regex: true, group: 'Combat', enabled: true, sort_order: 0,
      actions: [{ type: 'SendCommand', command: 'kill $1' }, { type: 'Highlight', fg: 'deepskyblue', bg: null, bold: true, italic: false, highlight_entire_line: true }],
      response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null },
    { id: id(2), name: '', pattern: 'A bell rings', is_regex: false, group: '', enabled: false, sort_order: 0, actions: [],
      response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null },
  ],
  aliases: [{ id: id(3), name: 'kb', pattern: 'kb', is_regex: false, expansion: 'kill bandits', group: 'Combat', enabled: true, sort_order: 0 }],
  timers: [{ id: id(4), name: 'Shield', group: '', enabled: true, sort_order: 0, duration_secs: 30, is_random_duration: false, min_duration_secs: 5,
    max_duration_secs: 15, is_repeating: true, max_repeat_count: 0, auto_start_on_connect: true, actions: [], warning_enabled: false,
    warning_offset_secs: 5, warning_actions: [], warning_message: '', warning_sound: null }],
  vitals_triggers: [{ id: id(5), name: 'Low HP', field: 'HP', comparison: 'LessThan', value: 30, is_percentage: true, enabled: true, actions: [], cooldown_secs: 5 }],
});

async function helpers() {
  const opened = await chromium.open({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } }, storage: ACCEPTED });
  const { page } = opened;
  await startupDone(page);
  await page.click('#automation-btn');
  await page.waitForSelector('#automation-modal:not(.hidden)');
  return opened;
}

test('every tab of the Helpers window shows its list, laid out in the window', async () => {
  const { page, problems, context } = await helpers();
  for (const [tab, list, rows] of [['triggers', '#triggers-list', 2], ['aliases', '#aliases-list', 1], ['timers', '#timers-list', 1], ['vitals', '#vitals-list', 1]]) {
    await page.click(`.automation-tab[data-tab="${tab}"]`);
    assert.equal(await page.locator(`${list} .automation-row`).count(), rows, tab);
    assert.ok(await page.locator(list).isVisible(), tab);
    await page.screenshot({ path: `/tmp/brimble-helpers-${tab}.png` });
  }
  const dim = await page.evaluate(() => getComputedStyle(document.querySelectorAll('#triggers-list .automation-row')[1]).opacity);
  assert.equal(dim, '0.5');
  await page.click('.automation-tab[data-tab="guide"]');
  assert.equal(await page.locator('.cookbook-row').count(), 11);
  await page.screenshot({ path: '/tmp/brimble-helpers-guide.png' });
  await page.click('.automation-tab[data-tab="triggers"]');
  await page.click('#triggers-list .automation-row >> text=Troll attack');
  await page.waitForSelector('#trigger-editor-modal:not(.hidden)');
  assert.equal(await page.inputValue('#tg-pattern'), '(\\w+) attacks you');
  await page.screenshot({ path: '/tmp/brimble-trigger-editor.png' });
  // The editor's box sits inside the viewport.
  const box = await page.locator('#trigger-editor-modal .modal-content').boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= 800, JSON.stringify(box));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the trigger wizard from a line, step by step, and the catalogue expanded', async () => {
  const { page, problems, context } = await helpers();
  await page.evaluate(() => window.openTriggerWizardFromLine([
    { text: '> ', fg: null, bg: null, bold: false, italic: false, underline: false },
    { text: 'The troll', fg: '#ff5555', bg: null, bold: true, italic: false, underline: false },
    { text: ' attacks you!', fg: null, bg: null, bold: false, italic: false, underline: false },
  ]));
  await page.waitForSelector('#trigger-wizard-modal:not(.hidden)');
  await page.screenshot({ path: '/tmp/brimble-wizard-step1.png' });
  await page.click('#tw-captured .clickable');
  assert.equal(await page.textContent('#tw-preview'), 'Any line containing "The troll"');
  await page.click('#tw-next');
  await page.check('#tw-use-bg');
  await page.check('#tw-bold');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tw-sample')).backgroundColor), 'rgb(255, 255, 0)');
  await page.screenshot({ path: '/tmp/brimble-wizard-step2.png' });
  await page.click('#tw-next');
  assert.equal(await page.inputValue('#tw-name'), 'The troll');
  await page.screenshot({ path: '/tmp/brimble-wizard-step3.png' });
  await page.click('#tw-next');
  await page.waitForSelector('#trigger-wizard-modal.hidden', { state: 'attached' });
  assert.equal(await page.locator('#triggers-list .automation-row').count(), 3);

  await page.click('#trigger-catalog-btn');
  await page.waitForSelector('#trigger-catalog-modal:not(.hidden)');
  for (const h of await page.locator('.catalog-category-header .catalog-category-name').all()) await h.click();
  const sample = page.locator('.catalog-row', { hasText: 'Lungs Heavy (Stage 1)' }).locator('.catalog-sample');
  assert.equal(await sample.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(209, 239, 1)');
  await page.locator('.catalog-select-all').first().check();
  assert.equal(await page.textContent('#catalog-install-btn'), 'Install Selected (3)');
  // The footer stays in sight with the whole catalogue open.
  const footer = await page.locator('.catalog-footer').boundingBox();
  assert.ok(footer.y + footer.height <= 800, JSON.stringify(footer));
  await page.screenshot({ path: '/tmp/brimble-catalog.png' });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the alias wizard, step by step, with its preview', async () => {
  const { page, problems, context } = await helpers();
  await page.evaluate(() => window.__BRIMBLE__.handle('preview_alias', (a) => [a.aliasDef.expansion.replace('$1$', a.input.split(' ')[1] || '')]));
  await page.click('.automation-tab[data-tab="aliases"]');
  await page.click('#alias-wizard-btn');
  await page.waitForSelector('#alias-wizard-modal:not(.hidden)');
  await page.fill('#aw-keyword', 'bs');
  await page.screenshot({ path: '/tmp/brimble-alias-wizard-step1.png' });
  await page.click('#aw-next');
  await page.fill('#aw-rows input', 'backstab ');
  await page.dispatchEvent('.aw-insert[data-token-index="0"]', 'mousedown');
  assert.equal(await page.inputValue('#aw-rows input'), 'backstab $1$');
  await page.screenshot({ path: '/tmp/brimble-alias-wizard-step2.png' });
  await page.click('#aw-next');
  assert.equal(await page.inputValue('#aw-sample'), 'bs one');
  await page.waitForFunction(() => document.getElementById('aw-output').textContent === '\u2192 backstab one');
  await page.type('#aw-sample', 'x');
  await page.waitForFunction(() => document.getElementById('aw-output').textContent === '\u2192 backstab onex');
  await page.screenshot({ path: '/tmp/brimble-alias-wizard-step3.png' });
  await page.click('#aw-next');
  await page.waitForSelector('#alias-wizard-modal.hidden', { state: 'attached' });
  assert.equal(await page.locator('#aliases-list .automation-row').count(), 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test('every select, the trigger editor\'s action types among them, has the theme\'s look and arrow', async () => {
  const { page, context } = await helpers();
  await page.click('#triggers-list .automation-row >> text=Troll attack');
  await page.waitForSelector('#trigger-editor-modal:not(.hidden) .action-row select');
  const looks = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.backgroundColor = 'var(--bg-input)';
    document.body.appendChild(probe);
    const input = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return [...document.querySelectorAll('select')].map((s) => {
      const c = getComputedStyle(s);
      const arrow = c.backgroundImage.includes('linear-gradient');
      return { id: s.id || s.className, themed: c.appearance === 'none' && arrow && c.backgroundColor === input && parseFloat(c.paddingRight) >= 20 };
    });
  });
  assert.ok(looks.some((l) => l.id === 'action-type'), JSON.stringify(looks));
  assert.deepEqual(looks.filter((l) => !l.themed), []);
  await context.close();
});
