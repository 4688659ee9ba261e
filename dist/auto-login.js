// Automatic login: answers the game's name, password and "other copy" prompts for
// the profile being connected, then stands down. The password lives here only while armed.
// A login belongs to the connection it was armed for: every new connect and the end of
// that connection disarm it, and a reply of an earlier connection never goes out.

export const REPLY_DELAY_MS = 400;
export const LOGIN_TIMEOUT_MS = 15000;
// Lines the game shows once a character is logged in.
const LOGGED_IN = ['last login', 'inventory regeneration complete'];

// deps:
//   invoke(cmd, args): the backend
//   sendCommand(cmd, unlogged, hidden): the typed-command road
//   message(text): a system message
//   setTimeout / clearTimeout: timers (tests pass fakes)
export function createAutoLogin(deps) {
  const later = deps.setTimeout || ((fn, ms) => setTimeout(fn, ms));
  const cancel = deps.clearTimeout || ((t) => clearTimeout(t));

  // Changes whenever the connection a login belongs to is gone or replaced; a reply
  // carries the value of its arming.
  let connection = 0;
  // Whether the armed login's connection has come up: until then a drop that arrives is
  // the end of the connection it replaces.
  let up = false;

  const autoLogin = {
    state: 'IDLE',
    characterName: null,
    password: null,
    timeout: null,
    // The player typed a command while armed: a login by hand, so a time-out says nothing.
    byHand: false,

    // Called for every connect, with or without automatic login: the last login ends here.
    async start(profile) {
      autoLogin.disarm();
      if (!profile || profile.auto_login !== true || !profile.character_name) return;
      const mine = connection;
      let password;
      try {
        password = await deps.invoke('get_password', { profileId: profile.id });
        if (mine !== connection) return;
      } catch (e) {
        if (mine !== connection) return;
        deps.message('Auto-login: Failed to retrieve password: ' + (typeof e === 'string' ? e : String(e && e.message ? e.message : e)));
        return;
      }
      if (password === null || password === undefined || password === '') {
        deps.message('Auto-login: No password stored for this profile.');
        return;
      }
      // Arming again replaces the earlier arming, time-out included.
      if (autoLogin.timeout !== null) cancel(autoLogin.timeout);
      autoLogin.characterName = profile.character_name;
      autoLogin.password = String(password);
      autoLogin.state = 'WAITING_FOR_NAME';
      up = false;
      autoLogin.byHand = false;
      autoLogin.timeout = later(() => {
        autoLogin.timeout = null;
        if (armed()) {
          if (!autoLogin.byHand) deps.message('Auto-login: Timed out.');
          autoLogin.reset();
        }
      }, LOGIN_TIMEOUT_MS);
    },

    typed() {
      if (armed()) autoLogin.byHand = true;
    },

    processLine(plainText) {
      if (autoLogin.state === 'IDLE' || autoLogin.state === 'DONE') return;
      const lower = String(plainText ?? '').toLowerCase().trim();
      if (lower === '') return;
      // The game's lines after a login made without the machine: it stands down quietly.
      if (autoLogin.state !== 'WAITING_FOR_ALREADY_PLAYING' && LOGGED_IN.some((t) => lower.includes(t))) {
        autoLogin.reset();
        return;
      }
      switch (autoLogin.state) {
        case 'WAITING_FOR_NAME':
          if (lower.includes('your choice') || lower.includes('enter your name')) {
            autoLogin.state = 'WAITING_FOR_PASSWORD';
            reply(() => autoLogin.characterName, false);
          }
          break;
        case 'WAITING_FOR_PASSWORD':
          if (lower.includes('password')) {
            autoLogin.state = 'WAITING_FOR_ALREADY_PLAYING';
            reply(() => autoLogin.password, true);
          }
          break;
        case 'WAITING_FOR_ALREADY_PLAYING':
          if (lower.includes('throw the other copy out')) reply(() => 'y', false);
          if (LOGGED_IN.some((t) => lower.includes(t)) || lower.includes('>')) {
            deps.message('Auto-login: Complete.');
            autoLogin.reset();
          }
          break;
        default:
          break;
      }
    },

    // The connection came up ("connected"): the wait for the game's prompt begins.
    connectionUp() {
      up = true;
      if (armed() && autoLogin.state === 'WAITING_FOR_NAME') deps.message('Auto-login: Waiting for login prompt...');
    },

    // A connection ended ("disconnected", "connection-lost").
    connectionDown() {
      if (armed() && !up) return;
      autoLogin.disarm();
    },

    // Ends the login and drops its replies still due, the "y" included.
    disarm() {
      connection += 1;
      if (armed()) autoLogin.reset();
    },

    reset() {
      autoLogin.state = 'DONE';
      autoLogin.characterName = null;
      autoLogin.password = null;
      if (autoLogin.timeout !== null) {
        cancel(autoLogin.timeout);
        autoLogin.timeout = null;
      }
    },
  };

  function armed() {
    return autoLogin.state !== 'DONE' && autoLogin.state !== 'IDLE';
  }

  // The text is read when the reply is due: a disarmed machine has nothing to send.
  // The password goes out `hidden`: as it is, and seen by no plugin.
  function reply(read, hidden) {
    const mine = connection;
    later(() => {
      if (mine !== connection) return;
      const text = read();
      if (text === null || text === undefined) return;
      deps.sendCommand(text, true, hidden);
    }, REPLY_DELAY_MS);
  }

  return autoLogin;
}
