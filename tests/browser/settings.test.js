// The settings dialog in Chromium at the UI scales 1 and 1.6: every section fits the
// dialog's width, the sidebar keeps its width, the page reports no problems. Each
// section is saved as /tmp/brimble-settings-<section>-<scale>.png to be looked at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, useBrowser } from './browser.js';
import { ACCEPTED } from '../page/harness.js';

const CHANGELOG = '# Changelog\n## [1.16.0] - 2026-12-01\n### Added\n- **Session logs** in `html`, plain and ANSI form\n  with time stamps\n- A settings dialog\n';
const chromium = useBrowser();

for (const scale of [1, 1.6]) {
  test(`every section at UI scale ${scale}`, async () => {
    const { context, page, problems } = await chromium.open({
      storage: ACCEPTED,
      fake: { settings: { ui_scale: scale, log_folder: '/home/someone/a/rather/long/folder/for/the/session/logs/of/mara' }, changelog: CHANGELOG },
    });
    try {
      await startupDone(page);
      await page.click('#settings-btn');
      await page.waitForSelector('#settings-modal:not(.hidden)');
      await page.waitForFunction(() => document.getElementById('about-version').textContent !== '');
      const sections = await page.$$eval('#settings-sidebar .settings-nav-item', (els) => els.map((e) => e.dataset.settingsSection));
      assert.equal(sections.length, 7);
      for (const id of sections) {
        await page.click(`.settings-nav-item[data-settings-section="${id}"]`);
        const facts = await page.evaluate((sid) => {
          const main = document.getElementById('settings-main');
          const section = document.getElementById(sid);
          const side = document.getElementById('settings-sidebar');
          const box = main.getBoundingClientRect();
          // Anything that sticks out of the main area to the right.
          const outside = [...section.querySelectorAll('*')]
            .filter((el) => el.getClientRects().length && el.getBoundingClientRect().right > box.right + 0.5)
            .map((el) => el.id || el.className || el.tagName);
          return {
            shown: getComputedStyle(section).display,
            scrollsSideways: main.scrollWidth > main.clientWidth,
            outside,
            sidebarWidth: side.getBoundingClientRect().width,
            scale: getComputedStyle(document.documentElement).getPropertyValue('--ui-scale').trim(),
          };
        }, id);
        assert.equal(facts.shown, 'block', id);
        assert.deepEqual(facts.outside, [], id);
        assert.equal(facts.scrollsSideways, false, id);
        assert.equal(facts.sidebarWidth, 180, id);
        assert.equal(facts.scale, String(scale));
        await page.screenshot({ path: `/tmp/brimble-settings-${id}-${scale}.png` });
        if (id === 'logging-section') {
          // The long folder is cut with an ellipsis inside its box.
          const cut = await page.$eval('#log-folder-display', (el) => ({ over: el.scrollWidth > el.clientWidth, how: getComputedStyle(el).textOverflow }));
          assert.deepEqual(cut, { over: true, how: 'ellipsis' });
        }
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}
