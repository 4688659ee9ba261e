// Automatic login: answers the game's name, password and "other copy" prompts for
// the active profile, then stands down. The password lives here only while armed.

export const REPLY_DELAY_MS = 400;
export const LOGIN_TIMEOUT_MS = 15000;
// Lines the game shows once a character is logged in.
const LOGGED_IN = ['last login', 'inventory regeneration complete'];

// deps:
//   invoke(cmd, args): the backend
//   sendCommand(cmd, unlogged, literal): the typed-command road
//   message(text): a system message
//   setTimeout / clearTimeout: timers (tests pass fakes)
export function createAutoLogin(deps) {
  const later = deps.setTimeout || ((fn, ms) => setTimeout(fn, ms));
  const cancel = deps.clearTimeout || ((t) => clearTimeout(t));

  const autoLogin = {
    state: 'IDLE',
    characterName: null,
    password: null,
    timeout: null,
    // The player typed a command while armed: a login by hand, so a time-out says nothing.
    byHand: false,

    async start(profile) {
      if (!profile || profile.auto_login !== true || !profile.character_name) return;
      let password;
      try {
        password = await deps.invoke('get_password', { profileId: profile.id });
      } catch (e) {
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
      autoLogin.byHand = false;
      autoLogin.timeout = later(() => {
        autoLogin.timeout = null;
        if (armed()) {
          if (!autoLogin.byHand) deps.message('Auto-login: Timed out.');
          autoLogin.reset();
        }
      }, LOGIN_TIMEOUT_MS);
    },

    // The connection is open: the wait for the game's prompt begins.
    connected() {
      if (armed() && autoLogin.state === 'WAITING_FOR_NAME') deps.message('Auto-login: Waiting for login prompt...');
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
  // The password goes out escaped for the command pipeline (`literal`).
  function reply(read, literal) {
    later(() => {
      const text = read();
      if (text === null || text === undefined) return;
      deps.sendCommand(text, true, literal);
    }, REPLY_DELAY_MS);
  }

  return autoLogin;
}
