// Game Setup: one click sends the game's own option commands that put a character's
// output into the form this client is tuned for.
import { DEFAULT_GAME_HOST } from './profiles.js';

export const BRIMBLE_OMBRELUND_OPTIONS = [
  'cols 999',
  'term xterm256',
  'options mxp enabled=on',
  'options mxp objectmenus=off',
  'options mxp livingmenus=on',
  'options output prompt=default',
  'options output temporal_reality=tessaline',
  'options output usercolour=on',
  'options output combat=verbose',
  'options output map frame=off',
  'options output map glance=off',
  'options output map glancecity=off',
  'options output map look=off',
  'options output map lookcity=off',
  'options output map plain=off',
  'options output map reversecolour=off',
  'options output map written=off',
  'options output map mxp=off',
];

export const GAME_SETUP_GAP_MS = 120;

export const GAME_SETUP_TEXT = {
  connectFirst: 'Connect to the game first.',
  applying: 'Applying\u2026',
  notConnected: 'Not connected',
  failed: (cmd, err) => 'Game Setup: failed to send "' + cmd + '" (' + err + ')',
  sent: (n) => 'Sent ' + n + (n === 1 ? ' option command' : ' option commands') + '; the game\'s answers are in the output.',
  otherGameTitle: 'Game Setup',
  otherGame: (server) =>
    'These options are meant for the Ombrelund MUD (' + DEFAULT_GAME_HOST + '), but the connection is to ' + server +
    ', where they may do something else. Send them anyway?',
  notSent: 'Nothing sent.',
};

// `send(cmd)`: the page's sendToMud, as the game's own command (no alias, no splitting);
// `isConnected()`: the connection flag; `server()`: {host, port} of the connection;
// `ask(question, title)`: a promise of a yes. Without a connection the backend drops a
// command and answers as if sent, so each is sent only while connected.
export function wireGameSetup({ send, isConnected, server, ask, message, errorText, wait, doc = document }) {
  const btn = doc.getElementById('game-setup-apply-btn');
  if (!btn || btn.dataset.bound) return;
  btn.dataset.bound = '1';
  const pause = wait || ((ms) => new Promise((r) => setTimeout(r, ms)));
  const status = (t) => {
    const el = doc.getElementById('game-setup-status');
    if (el) el.textContent = t;
  };
  btn.addEventListener('click', async () => {
    if (!isConnected()) {
      status(GAME_SETUP_TEXT.connectFirst);
      return;
    }
    const to = server();
    if (String(to.host).toLowerCase() !== DEFAULT_GAME_HOST) {
      btn.disabled = true;
      const yes = await ask(GAME_SETUP_TEXT.otherGame(to.host + ':' + to.port), GAME_SETUP_TEXT.otherGameTitle);
      btn.disabled = false;
      if (yes !== true) {
        status(GAME_SETUP_TEXT.notSent);
        return;
      }
      if (!isConnected()) {
        status(GAME_SETUP_TEXT.connectFirst);
        return;
      }
    }
    btn.disabled = true;
    status(GAME_SETUP_TEXT.applying);
    let count = 0;
    try {
      for (const cmd of BRIMBLE_OMBRELUND_OPTIONS) {
        try {
          if (!isConnected()) throw GAME_SETUP_TEXT.notConnected;
          await send(cmd);
          count++;
        } catch (e) {
          message(GAME_SETUP_TEXT.failed(cmd, errorText(e)));
        }
        await pause(GAME_SETUP_GAP_MS);
      }
    } finally {
      status(GAME_SETUP_TEXT.sent(count));
      btn.disabled = false;
    }
  });
}
