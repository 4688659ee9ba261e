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

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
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
    if (e.code !== 'EADDRINUSE') throw e;
    return { close: async () => {} }; // another run's stand-in answers already
  }
  return { close: () => new Promise((r) => server.close(r)) };
}

// `env` adds to or replaces the environment that the driver, and so the program, gets.
export async function startDriver({ env } = {}) {
  const port = await freePort();
  const proc = spawn(driverBin, [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: env ? { ...process.env, ...env } : process.env,
  });
  let stderr = '';
  let stdout = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', (d) => { stdout += d; });
  await waitForPort(port, WAIT);
  return {
    url: `http://127.0.0.1:${port}`,
    pid: proc.pid,
    stderr: () => stderr,
    stdout: () => stdout,
    stop: async () => {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await once(proc, 'exit');
      }
    },
  };
}

// A session is one run of the program; quitting it ends the program.
export async function openProgram(driver) {
  const executor = new Executor(new HttpClient(driver.url));
  const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: program, args: [] } });
  const session = await WebDriver.createSession(executor, caps);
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

// Clears a field and types into it as a user would.
export async function typeInto(session, id, text) {
  const { By } = await import('selenium-webdriver');
  const el = await session.findElement(By.id(id));
  await el.clear();
  await el.sendKeys(text);
  const value = await el.getAttribute('value');
  if (value !== text) throw new Error(`#${id} holds ${JSON.stringify(value)}, not what was typed`);
  return el;
}

// Saves the program's window as tests/e2e/out/<name>.png (the folder is not tracked).
export async function saveScreenshot(session, name) {
  const { mkdir, writeFile } = await import('node:fs/promises');
  const dir = path.join(here, 'out');
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // What the page just changed reaches the window only with the next frames.
  await session.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));');
  await writeFile(file, Buffer.from(await session.takeScreenshot(), 'base64'));
  return file;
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
