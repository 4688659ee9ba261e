// The page starts in the real program: built-in assets, no console error, init() completes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, acceptDisclaimer, inPage, startProgram, stopPrivateProgram } from './harness.mjs';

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

describe('the start-up trace of a test build', () => {
  let driver, service, session;
  before(async () => {
    ({ service, driver, session } = await startProgram({ env: { BRIMBLE_TEST_TRACE: '1' } }));
  });
  after(() => stopPrivateProgram({ session, driver, service }));

  test('the shell\'s milestones and the page\'s marks arrive, the profile list with its detail', async () => {
    await acceptDisclaimer(session);
    const r = await inPage(session, `
      const refused = await window.__BRIMBLE__.core.invoke('__test_trace', { name: 'no-time' }).then(() => 'taken', (e) => e);
      await window.__BRIMBLE__.core.invoke('__test_trace', { name: 'e2e-probe', at: 1234.5, detail: { n: 1 } });
      return refused;`);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.value, '__test_trace needs a name and a time');
    // The page's marks reach the trace through an observer, on their own time.
    let out = '';
    const end = Date.now() + WAIT;
    while (!(out.includes('e2e-probe') && out.includes('page-brimble-profiles-shown')) && Date.now() < end) {
      await new Promise((res) => setTimeout(res, 50));
      out = driver.stderr() + driver.stdout();
    }
    const names = out.split('\n').map((l) => /^\[trace\] (\S+) [\d.]+/.exec(l)?.[1]).filter(Boolean);
    for (const n of ['main', 'gtk-init', 'setup', 'load-page', 'window-shown', 'load-started', 'page-dom-loaded', 'page-brimble-profiles-shown'])
      assert.ok(names.includes(n), `${n} in ${names.join(', ')}`);
    // The web process starts for a view not yet on screen, which loads the page first.
    assert.ok(names.indexOf('load-page') < names.indexOf('window-shown'), names.join(', '));
    assert.ok(out.includes('[trace] e2e-probe 1234.5 {"n":1}\n'), out);
    assert.match(out, /\[trace\] page-brimble-profiles-shown [\d.]+ \{"chosen":"[^"]*","options":\d+\}\n/);
  });
});
