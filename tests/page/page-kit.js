// A started page with the recording plugin host, and helpers to drive it.
import { loadPage, until, settle, ACCEPTED, RECORDING_PLUGIN_LOADER } from './harness.js';
import { createFakeBridge } from './fake-bridge.js';

// Page values as plain data of this realm, for deepEqual.
export const plain = (v) => JSON.parse(JSON.stringify(v));
export const seg = (text, o = {}) => ({ text, fg: null, bg: null, bold: false, italic: false, underline: false, ...o });
export const lineEvent = (lineId, segments) => ({ type: 'line', line_id: lineId, segments });

export async function startPage(opts = {}) {
  const bridge = opts.bridge ?? createFakeBridge(opts.fake);
  const p = await loadPage({ storage: ACCEPTED, overrides: { 'plugin-loader.js': RECORDING_PLUGIN_LOADER }, ...opts, bridge });
  await p.startup;
  const $ = (id) => p.document.getElementById(id);
  const app = p.module('app.js');
  const flush = () => app.flushOutput();
  const kit = {
    ...p,
    $,
    plugins: p.window.__testPlugins,
    flush,
    emit: (name, payload) => bridge.emit(name, payload),
    gameLine: (lineId, ...texts) => bridge.emit('mud-output', lineEvent(lineId, texts.map((t) => (typeof t === 'string' ? seg(t) : t)))),
    // Every output line as [kind, text]: "game", "system" or "echo".
    output: () => {
      flush();
      return [...p.document.querySelectorAll('#game-output > .game-line')].map((e) => [
        e.classList.contains('system-message') ? 'system' : e.classList.contains('command-echo') ? 'echo' : 'game',
        e.textContent,
      ]);
    },
    messages: () => kit.output().filter(([k]) => k === 'system').map(([, t]) => t),
    key: (key, o = {}) => {
      const input = $('command-input');
      const ev = new p.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...o });
      input.dispatchEvent(ev);
      return ev;
    },
    // Types a line into the command input and presses Enter.
    enter: (text) => {
      $('command-input').value = text;
      return kit.key('Enter');
    },
    click: (id) => $(id).dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true })),
    sent: () => bridge.callsOf('send_command').map((c) => c.args.command),
    // Until no call to the bridge is in flight and none follows for a few turns of the
    // event loop: the page has done what the last answers started.
    quiet: async () => {
      let seen = -1;
      let still = 0;
      await until(() => {
        const now = bridge.calls.length;
        still = bridge.pending() === 0 && now === seen ? still + 1 : 0;
        seen = now;
        return still >= 5;
      });
    },
    connect: async () => {
      bridge.state.connected = true;
      bridge.emit('mud-status', 'connected');
    },
  };
  return kit;
}

export { until, settle };

// The page's native questions answered from `answers` in turn; `asked` holds [question, title].
export function scriptAsk(page) {
  const answers = [];
  const asked = [];
  page.bridge.dialog.ask = (q, o) => {
    asked.push([q, o.title]);
    return Promise.resolve(answers.shift());
  };
  return { answers, asked };
}
