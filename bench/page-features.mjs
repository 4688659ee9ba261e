// Page feature benchmark (run by hand): `node bench/page-features.mjs`.
// In headless Chromium on the real page: one output search over a full pane, one
// palette keystroke over 500 commands, and Tab candidates after 20,000 words, each
// beside a plain baseline measured in the same run.
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { alphaWord } from '../tests/support/words.mjs';

const server = await startServer();
const browser = await launch();
const ms = (v) => v.toFixed(3) + ' ms';
try {
  const { page, context } = await openPage(browser, server.url, { storage: { 'brimble-disclaimer-accepted': '1', coachingMarksShown: '1' } });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.evaluate(() => window.__BRIMBLE__.emit('mud-status', 'connected'));

  // ---- Output search: 5,000 lines of four coloured segments, 100 holding the query.
  const search = await page.evaluate(async () => {
    const colours = ['#aa0000', '#00aa00', '#55ffff', '#ffff55'];
    for (let i = 0; i < 5000; i++) {
      const hit = i % 50 === 7;
      const texts = ['[' + i + '] ', 'A goblin swings at you', hit ? ' with a rusty Dagger' : ' with a rusty club', ' and misses. HP: 120/120'];
      window.__BRIMBLE__.emit('mud-output', {
        type: 'line',
        line_id: i,
        segments: texts.map((text, k) => ({ text, fg: colours[k], bg: null, bold: k === 1, italic: false, underline: false })),
      });
    }
    (await import('./app.js')).flushOutput();
    const out = document.getElementById('game-output');
    window.OutputSearch.open();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const field = document.getElementById('output-search-input');
    // Runs the page's search at once in place of its 150 ms wait; answers its time.
    const once = (q) => {
      const orig = window.setTimeout;
      let run = null;
      window.setTimeout = (fn, delay) => (delay === 150 ? ((run = fn), 0) : orig(fn, delay));
      field.value = q;
      field.dispatchEvent(new Event('input'));
      window.setTimeout = orig;
      const t = performance.now();
      run();
      const t1 = performance.now();
      void out.offsetHeight;
      laid.push(performance.now() - t);
      return t1 - t;
    };
    const laid = [];
    const first = once('dagger');
    const times = [];
    for (let r = 0; r < 21; r++) times.push(once(r % 2 ? 'dagger' : 'rusty dagger'));
    const count = document.getElementById('output-search-count').textContent;
    const marks = out.querySelectorAll('mark.search-hit').length;
    window.OutputSearch.close();
    // Baseline: only walking every text node of every line and looking for the query.
    const base = [];
    for (let r = 0; r < 21; r++) {
      const t = performance.now();
      let n = 0;
      for (const line of out.getElementsByClassName('game-line')) {
        const w = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        for (let x = w.nextNode(); x; x = w.nextNode()) if (x.nodeValue.toLowerCase().indexOf('dagger') >= 0) n++;
      }
      base.push(performance.now() - t);
      if (n !== 100) throw new Error('baseline found ' + n);
    }
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    return { lines: out.getElementsByClassName('game-line').length, first, median: med(times), layout: med(laid.slice(1)), base: med(base), count, marks };
  });
  console.log(`search: ${search.lines} lines, ${search.marks} marks (${search.count}); median ${ms(search.median)} (target <= 5 ms), with the layout it leaves ${ms(search.layout)}; first search after opening ${ms(search.first)}`);
  console.log(`  baseline, walking every text node without marking: median ${ms(search.base)}`);

  // ---- Palette: one keystroke (filter, rank, rebuild) over 500 commands in 12 categories.
  const palette = await page.evaluate(async () => {
    const km = await import('./keyboard-manager.js');
    const cp = await import('./command-palette.js');
    const before = km.getCommands().length;
    const words = ['Toggle', 'Open', 'Show', 'Send', 'Clear', 'Reset', 'Start', 'Stop', 'Copy', 'Find'];
    for (let i = 0; before + i < 500; i++) {
      // Plugins register their commands together, so categories come in runs.
      km.registerCommand({ id: 'bench:' + i, name: words[i % 10] + ' panel item ' + i, category: 'Category ' + Math.floor((i * 12) / 500), action: () => {} });
    }
    cp.show();
    const field = document.querySelector('#command-palette .cp-input');
    const queries = ['t', 'to', 'tog', 'togg', 'p', 'pa', 'pan', 'o', 'op', 'ope', 'cat', 'item 4', 'x', ''];
    const times = [];
    const withLayout = [];
    const listEl = document.querySelector('#command-palette .cp-list');
    for (let r = 0; r < 3; r++) {
      for (const q of queries) {
        field.value = q;
        void listEl.scrollHeight;
        const t = performance.now();
        field.dispatchEvent(new Event('input'));
        const t1 = performance.now();
        void listEl.scrollHeight;
        times.push(t1 - t);
        withLayout.push(performance.now() - t);
      }
    }
    cp.hide();
    // Baseline: rebuilding a list of the same number of plain rows, no filtering.
    const list = document.createElement('div');
    document.body.appendChild(list);
    const base = [];
    for (let r = 0; r < 21; r++) {
      const t = performance.now();
      list.replaceChildren();
      for (const c of km.getCommands()) {
        const d = document.createElement('div');
        d.textContent = c.name;
        list.appendChild(d);
      }
      void list.scrollHeight;
      base.push(performance.now() - t);
    }
    list.remove();
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    return { commands: km.getCommands().length, median: med(times), layout: med(withLayout), base: med(base) };
  });
  console.log(`palette: ${palette.commands} commands in 12 categories; one keystroke median ${ms(palette.median)} (target <= 2 ms), with the layout it leaves ${ms(palette.layout)}`);
  console.log(`  baseline, rebuilding ${palette.commands} plain rows: median ${ms(palette.base)}`);

  // ---- Tab: candidates for two-letter prefixes after 20,000 distinct words.
  const tab = await page.evaluate((alphaSource) => {
    const tc = window.TabComplete;
    const alpha = new Function('return ' + alphaSource)();
    const words = [];
    for (let i = 0; i < 20000; i++) words.push(alpha(i + 26 * 27) + 'ing');
    for (let i = 0; i < words.length; i += 10) tc.feedLine(words.slice(i, i + 10).join(' '));
    window.dispatchEvent(new Event('beforeunload'));
    const kept = JSON.parse(localStorage.getItem('brimble-tab-complete-dict')).length;
    const field = { value: '', selectionStart: 0, setSelectionRange(a) { this.selectionStart = a; } };
    const prefixes = [];
    for (let a = 0; a < 26; a++) for (let b = 0; b < 26; b++) prefixes.push(String.fromCharCode(97 + a, 97 + b));
    const times = [];
    let hits = 0;
    for (const p of prefixes) {
      tc.resetCycle();
      field.value = 'get ' + p;
      field.selectionStart = field.value.length;
      const t = performance.now();
      if (tc.handleTab(field, false)) hits++;
      times.push(performance.now() - t);
    }
    // Baseline: one plain pass over as many keys with startsWith, no ordering.
    const keys = words.slice(-kept);
    const base = [];
    let baseHits = 0;
    for (const p of prefixes) {
      const t = performance.now();
      let n = 0;
      for (const k of keys) if (k.length > 2 && k.startsWith(p)) n++;
      base.push(performance.now() - t);
      if (n > 0) baseHits++;
    }
    const p95 = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length * 0.95)];
    return { kept, hits, baseHits, prefixes: prefixes.length, p95: p95(times), base: p95(base) };
  }, alphaWord.toString());
  console.log(`tab: ${tab.kept} keys kept after 20,000 words; ${tab.prefixes} two-letter prefixes (${tab.hits} completed); p95 ${ms(tab.p95)} (target <= 1 ms)`);
  console.log(`  baseline, one startsWith pass over ${tab.kept} keys (${tab.baseHits} prefixes with candidates): p95 ${ms(tab.base)}`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
