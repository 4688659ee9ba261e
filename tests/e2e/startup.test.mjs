// The page starts in the real program: built-in assets, no console error, init() completes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { inPage, startProgram, stopPrivateProgram } from './harness.mjs';

describe('the page in the real program', () => {
  let driver, service, community, session;
  before(async () => {
    // The services the page asks at start-up: the version check and the community catalogue.
    ({ service, community, driver, session } = await startProgram({ community: true }));
  });
  after(() => stopPrivateProgram({ session, driver, service, community }));

  test('start-up completes after the disclaimer with no console error', async () => {
    const r = await inPage(session, `
      const m = await import('./app.js');
      const agree = document.getElementById('disclaimer-agree-btn');
      for (let i = 0; i < 100 && document.getElementById('disclaimer-modal').classList.contains('hidden'); i++)
        await new Promise((res) => setTimeout(res, 20));
      agree.click();
      await m.startup;
      return {
        hidden: document.getElementById('disclaimer-modal').classList.contains('hidden'),
        accepted: Object.keys(localStorage).length > 0,
        input: !!document.getElementById('command-input'),
      };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value, { hidden: true, accepted: true, input: true });
    // A probe shows that the page's console reaches us at all.
    await inPage(session, `console.error('e2e-console-probe'); await new Promise((r) => setTimeout(r, 200));`);
    let out = '';
    for (let i = 0; i < 50 && !out.includes('e2e-console-probe'); i++) {
      await new Promise((r) => setTimeout(r, 50));
      out = driver.stdout() + driver.stderr();
    }
    assert.ok(out.includes('e2e-console-probe'), 'the console is not captured');
    const consoleErrors = out.split('\n').filter((l) => /CONSOLE\b.*\bERROR\b/i.test(l) && !l.includes('e2e-console-probe'));
    assert.deepEqual(consoleErrors, []);
  });
});
