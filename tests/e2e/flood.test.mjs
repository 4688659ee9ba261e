// A long output flood through the real program: memory stays bounded, a command typed
// during the flood reaches the server and keys typed then show in the input, in order,
// before the flood ends, and afterwards the pane
// holds exactly the capture's last 5,000 lines, and a highlight by line id finds the last.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import fs from 'node:fs';
import { acceptDisclaimer, inPage, openProgram, privateFolders, saveScreenshot, startDriver, startVersionService } from './harness.mjs';
import { endText, findProcesses, makeCapture, sampleMemory, startFloodServer } from '../support/flood.mjs';

const GB = 1 << 30;
const MB = 1 << 20;
// Up to 1 GB, cut off after this long.
const FLOOD_MS = Number(process.env.BRIMBLE_FLOOD_MS || 20000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const B = 'window.__BRIMBLE__';

// The program with a data folder of its own: an earlier test's profile and its timers would
// speak in the pane.
async function startProgramAlone() {
  const service = await startVersionService();
  const folders = await privateFolders('brimble-flood-');
  const driver = await startDriver({ env: folders.env });
  const session = await openProgram(driver);
  await acceptDisclaimer(session);
  return { service, folders, driver, session };
}

async function stopProgramAlone({ session, driver, service, server, folders }) {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  if (service) await service.close();
  if (server) await server.close();
  if (folders) fs.rmSync(folders.top, { recursive: true, force: true });
}

describe('an output flood in the real program', () => {
  let service;
  let driver;
  let session;
  let server;
  let folders;

  before(async () => {
    server = await startFloodServer(makeCapture({ seed: 7, lines: 20000 }), { maxBytes: GB, maxMs: FLOOD_MS, tag: 'e2e' });
    ({ service, folders, driver, session } = await startProgramAlone());
  });

  after(() => stopProgramAlone({ session, driver, service, server, folders }));

  test('bounded memory, a typed command gets through, the pane ends as the capture\'s tail', async (t) => {
    const procs = findProcesses(driver.pid);
    assert.ok(procs, 'the program and its web process are found');
    const mem = sampleMemory(procs);
    // Counts the answers of tab completion's worker, which reads the flood's words.
    const watched = await inPage(session, `
      const Base = window.Worker;
      window.__wordAnswers = 0;
      window.Worker = class extends Base {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', () => window.__wordAnswers++);
        }
      };
      return true;`);
    assert.equal(watched.ok, true, JSON.stringify(watched));
    const conn = await inPage(session, `await ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] }); return true;`, server.port);
    assert.equal(conn.ok, true, JSON.stringify(conn));

    // Typed while the flood runs, as a user would.
    const st = server.state;
    while (st.bytes < 4 * MB && !st.endedAt) await sleep(50);
    assert.equal(st.endedAt, 0, 'the flood is still running when the command is typed');
    const input = await session.findElement(By.id('command-input'));
    await input.sendKeys('flood-probe', Key.ENTER);
    let arrivedDuringFlood = false;
    while (!st.endedAt) {
      if (st.received().includes('flood-probe\r\n')) {
        arrivedDuringFlood = true;
        break;
      }
      await sleep(20);
    }
    assert.ok(arrivedDuringFlood, `the command reached the server before the flood ended (${(st.bytes / MB).toFixed(0)} MB sent)`);

    // Keys typed then show in the input while the flood still runs, in order, none lost:
    // every value seen on the way is a start of what was typed.
    const typed = 'keys-in-order-0123456789';
    await input.sendKeys(typed);
    const seen = [];
    let shownDuringFlood = false;
    while (!st.endedAt) {
      const v = await input.getAttribute('value');
      if (seen[seen.length - 1] !== v) seen.push(v);
      if (v === typed) {
        shownDuringFlood = !st.endedAt;
        break;
      }
      await sleep(20);
    }
    assert.ok(seen.every((v) => typed.startsWith(v)), `the input only ever held a start of the typed keys: ${JSON.stringify(seen)}`);
    assert.ok(shownDuringFlood, `every typed key showed in the input before the flood ended: ${JSON.stringify(seen)}`);

    const end = endText('e2e');
    await session.wait(() => session.executeScript(`
      const out = document.getElementById('game-output');
      return out.children.length === 5000 && out.lastElementChild.textContent === arguments[0];`, end),
    120000, 'the pane never showed the end of the flood');
    const peak = mem.stop();
    const peaks = `program anonymous ${(peak.programAnon / MB).toFixed(1)} MB, web process resident ${(peak.webRss / MB).toFixed(1)} MB`;
    t.diagnostic(`memory peaks during the flood: ${peaks}`);
    assert.ok(peak.programAnon <= 60 * MB, `program anonymous memory at most 60 MB: ${peaks}`);
    assert.ok(peak.webRss <= 600 * MB, `web process resident memory at most 600 MB: ${peaks}`);

    const pane = await session.executeScript(`
      return [...document.getElementById('game-output').children].map((e) => e.textContent);`);
    assert.equal(pane.length, 5000);
    const tail = st.tail.slice(-5000);
    const firstDiff = pane.findIndex((t, i) => t !== tail[i]);
    assert.equal(firstDiff, -1, `pane line ${firstDiff}: ${JSON.stringify(pane[firstDiff])} != ${JSON.stringify(tail[firstDiff])}`);

    // A trigger's highlight for the last line, sent through the shell's event path,
    // finds that line by its id.
    const hl = await inPage(session, `
      const last = document.getElementById('game-output').lastElementChild;
      const lineId = Number(last.getAttribute('data-line-id'));
      await ${B}.event.emit('trigger-matches', { line_id: lineId, results: [{
        trigger_id: '0c9d8e7f-6a5b-4c3d-8e1f-2a3b4c5d6e7f', trigger_name: 'end', matched_text: 'End of the flood',
        actions: [{ type: 'Highlight', fg: '#ff0000', bg: null, bold: true, italic: false, highlight_entire_line: false }],
        response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0 }] });
      return lineId;`);
    assert.equal(hl.ok, true, JSON.stringify(hl));
    assert.ok(hl.value > 0, 'the last line carries its line id');
    await session.wait(() => session.executeScript(`
      const last = document.getElementById('game-output').lastElementChild;
      return [...last.querySelectorAll('span')].some((s) => s.textContent === 'End of the flood' && s.style.color === 'rgb(255, 0, 0)');`),
    10000, 'the end line was not highlighted');
    await saveScreenshot(session, 'flood-end');

    // The flood's words were read off the page's thread, and Tab completes them.
    assert.ok(await session.executeScript('return window.__wordAnswers') > 0, 'the word worker answered');
    await input.clear();
    await input.sendKeys('kill gobl', Key.TAB);
    assert.equal(await input.getAttribute('value'), 'kill goblin');
  });
});

describe('a command typed in a flood with command echo on', () => {
  let service;
  let driver;
  let session;
  let server;
  let folders;

  before(async () => {
    // Kept at most a few thousand lines ahead of the page, so the lines on their way when
    // the command is typed, which go in after its echo, leave the echo in the pane.
    let pageLines = 0;
    const pace = async (st) => {
      while (session && st.lines - pageLines > 3000) {
        pageLines = await session.executeScript('return window.__echoWatch ? window.__echoWatch.lines : 0');
        if (st.lines - pageLines > 3000) await sleep(10);
      }
    };
    server = await startFloodServer(makeCapture({ seed: 11, lines: 20000 }), { maxBytes: GB, maxMs: FLOOD_MS, tag: 'echo', holdAt: 'echo-probe\r\n', pace });
    ({ service, folders, driver, session } = await startProgramAlone());
  });

  after(() => stopProgramAlone({ session, driver, service, server, folders }));

  test('is echoed among the game lines where it was typed, and reaches the server before the flood ends', async (t) => {
    // Counts the game lines the page's listeners have had, and notes the count at Return.
    const set = await inPage(session, `
      window.__brimbleSetCommandEcho(true);
      const w = window.__echoWatch = { lines: 0, atEnter: -1 };
      await ${B}.event.listen('mud-output', (e) => { if (e.payload && e.payload.type === 'line') w.lines++; });
      window.addEventListener('keydown', (e) => { if (e.key === 'Enter' && w.atEnter < 0) w.atEnter = w.lines; }, true);
      await ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });
      return true;`, server.port);
    assert.equal(set.ok, true, JSON.stringify(set));
    const st = server.state;
    while (st.lines < 30000 && !st.endedAt) await sleep(50);
    assert.equal(st.endedAt, 0, 'the flood is still running when the command is typed');
    await (await session.findElement(By.id('command-input'))).sendKeys('echo-probe', Key.ENTER);
    // The flood holds once the command is in, so the pane can show where its echo went.
    await session.wait(async () => !!st.held, 60000, 'the command never reached the server');
    assert.equal(st.endedAt, 0, 'the command reached the server before the flood ended');
    // The echo itself may be the pane's last line, when every line sent before the command
    // arrived had reached the page by Return.
    const shown = () => session.executeScript(`
      const out = document.getElementById('game-output');
      const game = [...out.children].filter((e) => !e.classList.contains('command-echo') && !e.classList.contains('system-message'));
      return { lines: window.__echoWatch.lines, children: out.children.length, last: game.length ? game[game.length - 1].textContent : null };`);
    let last = null;
    await session.wait(async () => {
      last = await shown();
      return last.lines === st.held.lines && last.children === 5000 && last.last === st.held.last;
    }, 120000).catch((e) => {
      throw new Error(`the pane never filled up to the last line sent before the hold: ${JSON.stringify({ ...last, held: st.held.lines, heldLast: st.held.last })} (${e.message})`);
    });
    const seen = await session.executeScript(`
      const kids = [...document.getElementById('game-output').children];
      return { atEnter: window.__echoWatch.atEnter, lines: window.__echoWatch.lines, pane: kids.map((e) => [e.className, e.textContent]) };`);
    const echoes = seen.pane.map(([cls, text], i) => [cls, text, i]).filter(([cls]) => cls.includes('command-echo'));
    assert.deepEqual(echoes.map(([, text]) => text), ['echo-probe'],
      `one echo, of the typed command (${seen.lines} lines, ${seen.atEnter} at Return, ${st.held.lines} sent by the hold)`);
    const at = echoes[0][2];
    assert.equal(seen.lines, st.held.lines, 'the page has had every line sent');
    // The pane's game lines are the flood's last lines in order, the echo between two of them.
    const isGame = ([cls]) => !cls.includes('command-echo') && !cls.includes('system-message');
    const game = seen.pane.filter(isGame).map(([, text]) => text);
    const tail = st.held.tail.slice(-game.length);
    assert.deepEqual(game, tail);
    // The echo follows every line the page had been given when Return was pressed, and
    // comes before every line sent after the command arrived (none yet: the flood holds).
    const before = st.held.lines - (game.length - seen.pane.slice(0, at).filter(isGame).length);
    assert.ok(before >= seen.atEnter, `the echo follows line ${before}; the page had ${seen.atEnter} lines at Return`);
    assert.ok(before <= st.held.lines);
    t.diagnostic(`the echo follows line ${before}; the page's listeners had ${seen.atEnter} at Return, ${st.held.lines} were sent by the hold`);
    server.release();
    await session.wait(() => session.executeScript(
      'const l = document.getElementById("game-output").lastElementChild; return !!l && l.textContent === arguments[0];', endText('echo')),
    120000, 'the pane never showed the end of the flood');
  });
});
