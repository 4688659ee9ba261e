// A TinyMUX game for the end-to-end tests: a fresh copy of the packaged starter game in
// a temporary folder, listening on 127.0.0.1 only. Gives null (with the reason) when the
// server is not installed or does not come up quickly, so the test can skip.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { appendFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort } from './harness.mjs';

const installer = process.env.TINYMUX_INSTALL || '/usr/games/tinymux-install';
const startMs = 30000;

function run(cmd, args, cwd) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.stderr.on('data', (d) => { out += d; });
    p.on('error', (e) => resolve({ code: -1, out: String(e) }));
    p.on('exit', (code) => resolve({ code, out }));
  });
}

function listening(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

export async function startTinyMux() {
  if (!existsSync(installer)) return { skip: `TinyMUX is not installed (no ${installer})` };
  const dir = await mkdtemp(path.join(os.tmpdir(), 'brimble-tinymux-'));
  const cleanup = () => rm(dir, { recursive: true, force: true });
  const made = await run(installer, [], dir);
  const game = path.join(dir, 'tinymux', 'game');
  if (made.code !== 0 || !existsSync(path.join(game, 'bin', 'netmux'))) {
    await cleanup();
    return { skip: `tinymux-install failed: ${made.out.trim()}` };
  }
  const port = await freePort();
  const confFile = path.join(game, 'netmux.conf');
  const conf = await readFile(confFile, 'utf8');
  await writeFile(confFile, conf.replace(/^port\s+\d+/m, `port ${port}`));
  await appendFile(confFile, '\nip_address 127.0.0.1\n');

  // Its own process group, so its helper processes stop with it.
  const proc = spawn('./bin/netmux', ['-c', 'netmux.conf', '-p', 'netmux.pid', '-e', '.'], {
    cwd: game,
    env: { ...process.env, LD_LIBRARY_PATH: path.join(game, 'bin') },
    stdio: 'ignore',
    detached: true,
  });
  let failed = null;
  proc.on('error', (e) => { failed = String(e); });
  const stop = async () => {
    if (proc.pid && proc.exitCode === null && proc.signalCode === null) {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* already gone */ }
      const timer = setTimeout(() => { try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ } }, 2000);
      await once(proc, 'exit').catch(() => {});
      clearTimeout(timer);
    }
    await cleanup();
  };

  const end = Date.now() + startMs;
  while (Date.now() < end && !failed && proc.exitCode === null) {
    if (await listening(port)) return { port, close: stop };
    await new Promise((r) => setTimeout(r, 100));
  }
  await stop();
  return { skip: `TinyMUX did not start within ${startMs / 1000} s${failed ? ': ' + failed : ''}` };
}
