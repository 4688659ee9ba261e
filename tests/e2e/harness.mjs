// Drives the real program through WebKitWebDriver. Every run starts the driver on a
// free loopback port; the driver starts the program (the browser binary) itself.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const program = process.env.BRIMBLE_BIN || path.join(root, 'build', 'brimble');
const driverBin = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';

// The longest any end-to-end wait lasts: a last guard that only a hung program reaches,
// never a loaded machine.
export const WAIT = 60000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Rejects with `what` if `promise` has not settled within `ms`.
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} (waited ${Math.round(ms / 1000)} s)`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function waitForPort(port, ms, proc) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (proc && proc.spawnError) throw new Error(`it could not be started: ${proc.spawnError.message}`);
    if (proc && proc.exitCode !== null) throw new Error(`it exited with status ${proc.exitCode} before listening on ${port}`);
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

// Whether what listens on `port` answers the program's version check with {"valid":true}.
function versionServiceAnswers(port, ms = 5000) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/version-check-desktop.php?version=0', timeout: ms }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => {
        try {
          resolve(JSON.parse(body).valid === true ? '' : `it answered ${JSON.stringify(body.slice(0, 80))}`);
        } catch {
          resolve(`it answered ${JSON.stringify(body.slice(0, 80))}`);
        }
      });
    });
    req.on('timeout', () => { req.destroy(); resolve(`it did not answer within ${ms / 1000} s`); });
    req.on('error', (e) => resolve(`asking it failed: ${e.message}`));
  });
}

// The stand-in for the version-check service that the test build asks at start-up.
export async function startVersionService(port = Number(process.env.BRIMBLE_VERSION_PORT || 8765)) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"valid":true}');
  });
  try {
    server.listen(port, '127.0.0.1');
    await once(server, 'listening');
  } catch (e) {
    if (e.code !== 'EADDRINUSE') throw new Error(`the version-check stand-in cannot listen on 127.0.0.1:${port}: ${e.message}`);
    // Another run's stand-in may answer there already; anything else would leave the
    // program at its "Connection Required" box.
    const wrong = await versionServiceAnswers(port);
    if (wrong) {
      throw new Error(`the version-check port 127.0.0.1:${port} is held by another program that is not its stand-in (${wrong}); ` +
        'end that program, or run the end-to-end tests under /tmp/brimble-e2e.lock');
    }
    return { close: async () => {} };
  }
  return { close: () => new Promise((r) => server.close(r)) };
}

// `env` adds to or replaces the environment that the driver, and so the program, gets;
// `command` is the driver's program and first arguments.
export async function startDriver({ env, command = [driverBin] } = {}) {
  const port = await freePort();
  const proc = spawn(command[0], [...command.slice(1), `--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: env ? { ...process.env, ...env } : process.env,
  });
  let stderr = '';
  let stdout = '';
  proc.on('error', (e) => { proc.spawnError = e; });
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', (d) => { stdout += d; });
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null && !proc.spawnError) {
      proc.kill('SIGTERM');
      await once(proc, 'exit');
    }
  };
  try {
    await waitForPort(port, WAIT, proc);
  } catch (e) {
    await stop();
    throw new Error(`the WebDriver ${command[0]} did not start: ${e.message}${stderr ? `; it said: ${stderr.trim()}` : ''}`);
  }
  return {
    url: `http://127.0.0.1:${port}`,
    pid: proc.pid,
    stderr: () => stderr,
    stdout: () => stdout,
    stop,
  };
}

// A session is one run of the program; quitting it ends the program.
// `ms` bounds the session's creation, in which the driver starts the program.
export async function openProgram(driver, { ms = WAIT } = {}) {
  const executor = new Executor(new HttpClient(driver.url));
  const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: program, args: [] } });
  const said = () => (driver.stderr && driver.stderr().trim() ? `; the driver said: ${driver.stderr().trim().slice(-2000)}` : '');
  const session = WebDriver.createSession(executor, caps);
  await within(session.getSession(), ms, `the driver did not start ${program} and open its page`).catch((e) => {
    throw new Error(e.message + said());
  });
  // Page scripts may wait up to WAIT themselves.
  await session.manage().setTimeouts({ script: 2 * WAIT });
  await session.wait(async () => session.executeScript(
    'return document.readyState === "complete" && location.href.startsWith("app://localhost/") && !!window.__BRIMBLE__'),
  WAIT, 'the page did not load');
  return session;
}

// Runs `body` in the page as an async function; its value (or thrown value) comes back
// as {ok, value} so rejections with plain strings stay visible as strings.
export async function inPage(session, body, ...args) {
  return session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    (async function () { ${body} })(...args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, type: typeof error, isError: error instanceof Error, value: error instanceof Error ? String(error) : error }));
  `, ...args);
}

// The text of the profile list's chosen entry: a saved profile is chosen a little after its
// editor closes, and connecting before that asks for a profile first.
export const chosenProfile = (session) => session.executeScript(
  'return document.getElementById("profile-select").selectedOptions[0]?.textContent');

// Saves the program's window as tests/e2e/out/<name>.png (the folder is not tracked).
export async function saveScreenshot(session, name) {
  const { mkdir, writeFile } = await import('node:fs/promises');
  const dir = path.join(here, 'out');
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // What the page just changed reaches the window only with the next frames. The driver's
  // screenshot waits for the next frame the view presents, and a view painted without GL
  // compositing presents one only when something in it changed: a transparent pixel that
  // changes every frame keeps frames coming until the screenshot is taken.
  await session.executeAsyncScript(`
    const done = arguments[0];
    const dot = document.createElement('div');
    dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
    document.documentElement.appendChild(dot);
    let odd = false;
    const tick = () => {
      if (!dot.isConnected) return;
      odd = !odd;
      dot.style.backgroundColor = odd ? 'rgba(0, 0, 1, 0)' : 'rgba(0, 0, 0, 0)';
      requestAnimationFrame(tick);
    };
    window.__e2eShotDot = dot;
    requestAnimationFrame(() => { tick(); setTimeout(done, 50); });`);
  try {
    await writeFile(file, Buffer.from(await session.takeScreenshot(), 'base64'));
  } finally {
    await session.executeScript('window.__e2eShotDot?.remove(); delete window.__e2eShotDot;');
  }
  return file;
}

// Clears a field and types into it as a user would.
export async function typeInto(session, id, text) {
  const { By } = await import('selenium-webdriver');
  const assert = (await import('node:assert/strict')).default;
  const el = await session.findElement(By.id(id));
  await el.clear();
  await el.sendKeys(text);
  assert.equal(await el.getAttribute('value'), text, `#${id} holds what was typed`);
  return el;
}

// Makes a profile in the profile editor as a user would, filling the `fields` (element id:
// text) as well, and waits until the profile list has it chosen. Gives its label.
export async function createProfile(session, { name, host = '127.0.0.1', port, fields = {} }) {
  const { By, until } = await import('selenium-webdriver');
  await session.findElement(By.id('new-profile-btn')).click();
  const modal = await session.findElement(By.id('profile-modal'));
  await session.wait(until.elementIsVisible(modal), WAIT, 'the profile editor did not open');
  await typeInto(session, 'prof-name', name);
  await typeInto(session, 'prof-host', host);
  await typeInto(session, 'prof-port', String(port));
  for (const [id, text] of Object.entries(fields)) await typeInto(session, id, text);
  await session.findElement(By.id('prof-save-btn')).click();
  await session.wait(until.elementIsNotVisible(modal), WAIT, 'the profile editor did not close');
  const label = `${name} (${host}:${port})`;
  await session.wait(async () => (await chosenProfile(session)) === label, WAIT, `"${label}" is not the chosen profile`);
  return label;
}

// Accepts the first-launch disclaimer with a real click and waits for start-up to finish.
// The test run shares one data folder, so an earlier test may have accepted it already:
// then start-up completes without showing it. Gives whether it was shown. The first-launch
// tour is marked as seen before agreeing (start-up waits at the disclaimer, so the mark is
// in place when the tour would start): its bubbles would lie over what tests click and drag.
export async function acceptDisclaimer(session) {
  const { By } = await import('selenium-webdriver');
  const watch = await inPage(session, `
    const m = await import('./app.js');
    m.startup.then(() => { window.__e2eStartupDone = true; });
    return true;`);
  if (!watch.ok) throw new Error(`the page's start-up is not reachable: ${JSON.stringify(watch)}`);
  const agree = await session.findElement(By.id('disclaimer-agree-btn'));
  const done = () => session.executeScript('return window.__e2eStartupDone === true');
  await session.wait(async () => (await agree.isDisplayed()) || (await done()), WAIT,
    'neither the disclaimer nor the end of start-up came');
  const shown = await agree.isDisplayed();
  if (shown) {
    await session.executeScript('localStorage.setItem("coachingMarksShown", "1")');
    await agree.click();
  }
  await session.wait(done, WAIT, 'start-up did not finish after the disclaimer');
  return shown;
}

// Whether the first element that `css` matches is shown, and its text (null without one);
// asked in one go, since the page's views redraw their elements.
export const isShown = (session, css) => session.executeScript(
  'const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0', css);
export const textOf = (session, css) => session.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);

// Opens the settings dialog on its Community section with real clicks.
export async function openCommunitySection(session) {
  const { By } = await import('selenium-webdriver');
  const entry = '.settings-nav-item[data-settings-section="community-section"]';
  await (await session.findElement(By.id('settings-btn'))).click();
  await session.wait(() => isShown(session, entry), WAIT, 'the settings dialog');
  await (await session.findElement(By.css(entry))).click();
  await session.wait(() => isShown(session, '#community-section'), WAIT, 'the community section');
}

// The output's system lines, in order.
export const systemMessages = (session) => session.executeScript(
  `return [...document.querySelectorAll('#game-output .system-message')].map((e) => e.textContent);`);

// The output's spans with their text and the colour and weight the page shows.
export const outputSpans = (session) => session.executeScript(`
  return [...document.querySelectorAll('#game-output span')].map((s) => ({
    text: s.textContent, style: s.getAttribute('style') || '',
    color: getComputedStyle(s).color, weight: getComputedStyle(s).fontWeight }));`);

// ---- The program's processes and native windows -----------------------------------

const xdotoolBin = '/usr/bin/xdotool';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a true value, which it returns.
export async function waitFor(what, fn, ms = 20000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// The program's processes whose environment carries this HOME.
export async function programsWithHome(home) {
  const fs = await import('node:fs');
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const exe = path.basename(fs.readlinkSync(`/proc/${pid}/exe`));
      if (exe !== 'brimble') continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (env.includes(`HOME=${home}`)) out.push(Number(pid));
    } catch { /* gone, or not ours to read */ }
  }
  return out;
}

export async function canDriveDialogs() {
  const fs = await import('node:fs');
  return !!process.env.DISPLAY && fs.existsSync(xdotoolBin);
}

// The program's visible windows now.
export async function programWindows() {
  const { execFileSync } = await import('node:child_process');
  try {
    return execFileSync(xdotoolBin, ['search', '--onlyvisible', '--class', 'brimble']).toString().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Waits for the native dialog that `open()` brings up (the program's new visible window:
// the folder picker has no title) and plays the xdotool `actions` into it.
export async function driveDialog(open, actions) {
  const { execFileSync } = await import('node:child_process');
  const before = await programWindows();
  await open();
  const dialog = await waitFor('the dialog', async () => (await programWindows()).find((w) => !before.includes(w)));
  await sleep(500);
  execFileSync(xdotoolBin, ['windowactivate', '--sync', dialog]);
  for (const a of actions) {
    execFileSync(xdotoolBin, a);
    await sleep(300);
  }
}

// Waits for the program's dialog titled `title` and plays the xdotool `actions` into it.
export async function driveNamedDialog(title, actions) {
  const { execFile, execFileSync } = await import('node:child_process');
  const { promisify } = await import('node:util');
  // Waited for without blocking: the driver's call that opens the dialog may still be on its way.
  await promisify(execFile)(xdotoolBin, ['search', '--sync', '--onlyvisible', '--name', `^${title}$`], { timeout: WAIT });
  await sleep(400);
  for (const a of actions) {
    execFileSync(xdotoolBin, a);
    await sleep(300);
  }
}

export const dialogKey = (k) => ['key', '--clearmodifiers', k];
// A path typed into a file dialog's location field, then taken.
export const typePathKeys = (file) => [dialogKey('ctrl+l'), ['type', '--delay', '20', file], dialogKey('Return')];
// Out of the recent files first; Return opens the typed folder, the second chooses it.
export const chooseFolderKeys = (folder) => [dialogKey('alt+Home'), ...typePathKeys(folder), dialogKey('Return')];
export const cancelDialogKeys = () => [dialogKey('Escape')];

// After the old instance `old` has ended: the new instance's process id (one that stays
// the program, since helpers forked on the way become other programs).
export async function waitForRestart(home, old) {
  await waitFor('the old instance to end', async () => !(await programsWithHome(home)).includes(old));
  let seen = [];
  return waitFor('the new instance', async () => {
    const now = await programsWithHome(home);
    const kept = now.find((p) => seen.includes(p));
    seen = now;
    return kept;
  }, 30000, 500);
}

// Saves the program's one visible window (no driver needed) as tests/e2e/out/<name>.png
// once it has painted; gives the file, or null without the tools.
export async function saveWindowShot(name) {
  const fs = await import('node:fs');
  const { execFileSync } = await import('node:child_process');
  if (!(await canDriveDialogs())) return null;
  // A window that goes away during the search (a restart) fails it: search again.
  const win = await waitFor('the program\'s window', () => {
    try {
      return execFileSync(xdotoolBin, ['search', '--sync', '--onlyvisible', '--class', 'brimble'], { timeout: 20000 })
        .toString().split('\n').filter(Boolean)[0];
    } catch {
      return null;
    }
  }, 30000, 500);
  if (!fs.existsSync('/usr/bin/import')) return null;
  const dir = path.join(here, 'out');
  fs.mkdirSync(dir, { recursive: true });
  const shot = path.join(dir, `${name}.png`);
  // A window not painted yet is one flat colour: a PNG of a few hundred bytes.
  await waitFor('the window to paint its page', () => {
    execFileSync('/usr/bin/import', ['-window', win, shot]);
    return fs.statSync(shot).size > 10000;
  }, 30000, 500);
  return shot;
}

// Saves the whole display (a dialog with the window under it) as tests/e2e/out/<name>.png;
// gives the file, or null without the tool.
export async function saveDisplayShot(name) {
  const fs = await import('node:fs');
  const { execFileSync } = await import('node:child_process');
  if (!process.env.DISPLAY || !fs.existsSync('/usr/bin/import')) return null;
  const dir = path.join(here, 'out');
  fs.mkdirSync(dir, { recursive: true });
  const shot = path.join(dir, `${name}.png`);
  execFileSync('/usr/bin/import', ['-window', 'root', shot]);
  return shot;
}

// A HOME and XDG folders of a test's own, so the program's data folders start empty:
// {top, home, env (for startDriver), dataDir}. Remove `top` when done.
export async function privateFolders(prefix) {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(top, 'home');
  const env = {
    HOME: home, XDG_DATA_HOME: path.join(top, 'data'), XDG_CONFIG_HOME: path.join(top, 'config'),
    XDG_CACHE_HOME: path.join(top, 'cache'),
  };
  for (const d of Object.values(env)) fs.mkdirSync(d, { recursive: true });
  return { top, home, env, dataDir: path.join(env.XDG_DATA_HOME, 'org.brimble.desktop') };
}

// Starts what a test of the program needs: the fake game server (only with a `greeting`;
// `gameOptions` as for startFakeGameServer), the stand-in version service, the driver (with
// `env`, as for startDriver) and the program, past the disclaimer with `accept`. Gives
// {game, service, driver, session} for stopPrivateProgram; a failed start stops what it began.
// `community`: also the catalogue's stand-in service on its default address (true, or its
// options such as {seed}), for tests of the catalogue or of what the page asks at start-up.
export async function startProgram({ greeting, gameOptions, env, accept = false, community = false } = {}) {
  const run = {};
  try {
    if (greeting !== undefined) {
      const { startFakeGameServer } = await import('./fake-game-server.mjs');
      run.game = await startFakeGameServer(greeting, gameOptions);
    }
    run.service = await startVersionService();
    if (community) {
      const { DEFAULT_PORT, startCommunityService } = await import('../support/community-service.mjs');
      run.community = await startCommunityService({ ...(community === true ? {} : community), port: DEFAULT_PORT })
        .catch((e) => {
          throw new Error(`the community stand-in cannot listen on 127.0.0.1:${DEFAULT_PORT}: ${e.message}`);
        });
    }
    run.driver = await startDriver({ env });
    run.session = await openProgram(run.driver);
    if (accept) await acceptDisclaimer(run.session);
    return run;
  } catch (e) {
    await stopPrivateProgram(run);
    throw e;
  }
}

// Ends what a test started, whichever of it is there; `top` (a folder of the test's own,
// private folders or scratch) is removed last.
export async function stopPrivateProgram({ session, driver, restarted, service, community, game, top }) {
  const fs = await import('node:fs');
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  if (restarted) try { process.kill(restarted, 'SIGKILL'); } catch { /* already gone */ }
  if (service) await service.close();
  if (community) await community.close();
  if (game) await game.close();
  if (top) await removeWhenReleased(fs, top);
}

// The program's web and network processes end a moment after it, and until then they may
// still write into its data folder; under load that can take seconds.
async function removeWhenReleased(fs, dir, limitMs = 30000) {
  const until = Date.now() + limitMs;
  for (;;) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch (e) {
      if (!['ENOTEMPTY', 'EBUSY', 'EPERM'].includes(e.code) || Date.now() > until) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}
