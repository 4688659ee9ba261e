// Session logging in the page: the logging state and settings, the Logging section's
// controls, and the start, writing and stop of a log. The backend opens the file,
// appends what it is given and closes it.
import { errorText } from './bridge.js';
import { jsonBody } from './page-util.js';
import { withSettings, inSettingsOrder } from './settings-store.js';
import { getLogTimestamp, pushLogLine, formatLogCommand, logFileName, logCharacter } from './session-log.js';

export const LOG_TEXT = {
  noFolder: 'Logging: No log folder configured. Set one in Settings > Logging.',
  started: 'Logging started: ',
  error: 'Logging error: ',
  stopError: 'Logging stop error: ',
  stopped: 'Logging stopped.',
  stoppedBecause: 'Logging stopped: ',
  browseError: 'Browse error: ',
  notSet: 'Not set',
  notLogging: 'Not logging',
  loggingTo: 'Logging to ',
  start: 'Start',
  stop: 'Stop',
};

// Text per log_append call, as it stands in its JSON string, at least one line. Every
// call's text is copied a few times on its way to the file, so a small call spares the
// program's memory and the page's frames; but in a flood a call's answer waits about a
// frame for the page, so the calls' size sets how far the file falls behind the pane.
const MAX_CALL_CHARS = 3 << 17;
// Between two lines of a call's text, inside its JSON string.
const NEWLINE = '\\n';

const CHECKBOXES = [
  ['log-enabled', 'log_enabled', 'logEnabled'],
  ['log-auto-start', 'log_auto_start', 'logAutoStart'],
  ['log-timestamps', 'log_timestamps', 'logTimestamps'],
  ['log-sent-commands', 'log_sent_commands', 'logSentCommands'],
];

// `invoke`, `invokeText`: the bridge; `message(text)`: a system message in the output;
// `character()`: the active profile's character name or null.
export function createSessionLogging({ invoke, invokeText, message, character, doc = document }) {
  const st = {
    logActive: false,
    logFilePath: null,
    logEnabled: false,
    logAutoStart: false,
    logFormat: 'html',
    logTimestamps: false,
    logSentCommands: false,
    logFolder: '',
  };
  const $ = (id) => doc.getElementById(id);
  // Names this page has given to logs, so two in one minute do not share a file.
  const usedNames = new Set();
  let starting = false;
  let stopWhenOpen = false;
  // A stop still talking to the backend: a new start waits for it.
  let stopping = null;
  // The form the open log was started in: its file's preamble and footer follow it, so its
  // lines do too (an HTML file takes no raw game text).
  let openFormat = st.logFormat;
  // Why the last log stopped by itself (a write failed), shown until the next start.
  let stopReason = null;

  // The backend's workers do not keep the order of calls: one log_append at a time,
  // lines queued meanwhile go together as one text (the same bytes), a bounded size
  // per call so that no call carries a huge text across the bridge. `calls` holds the
  // texts to send as their pieces, `chars` long, each piece as it stands inside a JSON
  // string: the bridge sends them joined, not encoded again. Lines go onto the last.
  let calls = [];
  let inFlight = null;
  const pump = () => {
    if (calls.length === 0) {
      inFlight = null;
      return;
    }
    inFlight = invokeText('log_append', 'text', calls.shift().parts)
      .catch((e) => {
        // The file can no longer be written (a full disk, a deleted file): the log ends.
        if (!st.logActive) return;
        calls = [];
        stopLogging(errorText(e));
      })
      .then(pump);
  };
  // `push(parts, format, item, prefix)` adds the line's pieces and answers their length.
  const append = (push, item) => {
    let last = calls[calls.length - 1];
    if (!last) calls.push((last = { parts: [], chars: 0 }));
    const start = last.parts.length;
    if (start) last.parts.push(NEWLINE);
    const chars = push(last.parts, openFormat, item, prefix());
    if (start && last.chars + NEWLINE.length + chars > MAX_CALL_CHARS) {
      // The line opens the next text.
      calls.push({ parts: last.parts.splice(start + 1), chars });
      last.parts.length = start;
    } else {
      last.chars += (start ? NEWLINE.length : 0) + chars;
    }
    if (!inFlight) pump();
  };
  const pushGameLine = (parts, format, segments, lead) => pushLogLine(parts, format, segments, lead, true);
  const pushCommand = (parts, format, cmd, lead) => {
    const text = jsonBody(formatLogCommand(format, cmd, lead));
    parts.push(text);
    return text.length;
  };
  const drained = async () => {
    while (inFlight) await inFlight;
  };

  const prefix = () => (st.logTimestamps ? getLogTimestamp() + ' ' : '');

  const isLogging = () => st.logActive && st.logEnabled;

  function logLine(segments) {
    if (!isLogging()) return;
    append(pushGameLine, segments);
  }

  function logSentCommand(cmd) {
    if (!st.logActive || !st.logEnabled || !st.logSentCommands) return;
    append(pushCommand, cmd);
  }

  function updateLogStatusUI() {
    const dot = $('log-status-dot');
    const text = $('log-status-text');
    const btn = $('log-toggle-btn');
    if (!dot || !text || !btn) return;
    if (st.logActive) {
      dot.classList.add('active');
      const name = st.logFilePath ? st.logFilePath.split(/[/\\]/).pop() : 'active';
      text.textContent = LOG_TEXT.loggingTo + name;
      btn.textContent = LOG_TEXT.stop;
    } else {
      dot.classList.remove('active');
      text.textContent = stopReason === null ? LOG_TEXT.notLogging : LOG_TEXT.stoppedBecause + stopReason;
      btn.textContent = LOG_TEXT.start;
    }
  }

  async function takenNames(folder) {
    const taken = new Set(usedNames);
    try {
      const files = await invoke('list_log_files', { folder });
      for (const f of Array.isArray(files) ? files : []) if (f && typeof f.name === 'string') taken.add(f.name);
    } catch {
      // an unlistable folder: log_start reports what is wrong with it
    }
    return taken;
  }

  async function startLogging() {
    if (starting) return;
    if (!st.logFolder) {
      message(LOG_TEXT.noFolder);
      return;
    }
    starting = true;
    stopWhenOpen = false;
    try {
      if (stopping) await stopping;
      const now = new Date();
      const format = st.logFormat;
      const folder = st.logFolder;
      const who = logCharacter(character());
      let filename;
      let path;
      for (let tries = 1; ; tries++) {
        filename = logFileName(who, format, now, await takenNames(folder));
        try {
          path = await invoke('log_start', { filename, format, folder, character: who });
          break;
        } catch (e) {
          // A file of that name came after the listing: the backend opens none over it.
          if (tries < 3 && (await takenNames(folder)).has(filename)) continue;
          message(LOG_TEXT.error + errorText(e));
          return;
        }
      }
      usedNames.add(filename);
      st.logFilePath = typeof path === 'string' ? path : null;
      openFormat = format;
      stopReason = null;
      st.logActive = true;
      updateLogStatusUI();
      message(LOG_TEXT.started + path);
    } finally {
      starting = false;
    }
    // The connection went down while the file was being opened.
    if (stopWhenOpen) await stopLogging();
  }

  // `reason`: why the log stops by itself; none for a stop asked for.
  function stopLogging(reason = null) {
    if (!st.logActive) return Promise.resolve();
    // No line is written after this; those queued go before the stop.
    st.logActive = false;
    stopping = (async () => {
      await drained();
      try {
        await invoke('log_stop');
      } catch (e) {
        message(LOG_TEXT.stopError + errorText(e));
      }
      st.logFilePath = null;
      stopReason = reason;
      updateLogStatusUI();
      message(reason === null ? LOG_TEXT.stopped : LOG_TEXT.stoppedBecause + reason);
    })().finally(() => {
      stopping = null;
    });
    return stopping;
  }

  // The window closes: the queued lines are written and an open log gets its closing lines.
  function flushForExit() {
    return st.logActive ? stopLogging() : drained();
  }

  // "connected": auto-start when asked for.
  function onConnected() {
    if (st.logEnabled && st.logAutoStart && !st.logActive) return startLogging();
    return Promise.resolve();
  }

  // "disconnected" or "connection-lost": a log goes, also one still opening.
  function onConnectionDown() {
    if (starting) stopWhenOpen = true;
    if (st.logActive) return stopLogging();
    return Promise.resolve();
  }

  function showFolder() {
    const box = $('log-folder-display');
    if (box) box.textContent = st.logFolder || LOG_TEXT.notSet;
  }

  async function loadLogSettings() {
    try {
      // Behind the writes queued before it, so that an option just changed reads as changed.
      const s = await inSettingsOrder(() => invoke('get_settings'));
      // Values of the wrong type read as their defaults.
      const bool = (v) => v === true;
      const text = (v, d) => (typeof v === 'string' && v !== '' ? v : d);
      st.logEnabled = bool(s.log_enabled);
      st.logAutoStart = bool(s.log_auto_start);
      st.logFormat = text(s.log_format, 'html');
      st.logTimestamps = bool(s.log_timestamps);
      st.logSentCommands = bool(s.log_sent_commands);
      st.logFolder = text(s.log_folder, '');
      for (const [id, , key] of CHECKBOXES) {
        const box = $(id);
        if (box) box.checked = st[key];
      }
      const select = $('log-format');
      if (select) select.value = st.logFormat;
      showFolder();
      updateLogStatusUI();
    } catch {
      // the state keeps what it had
    }
  }

  function saveLogSetting(key, value) {
    return withSettings((s) => {
      s[key] = value;
    });
  }

  const saveLater = (key, value) => {
    saveLogSetting(key, value).catch(() => {}); // the store reports on the console
  };

  function wireLogControls() {
    for (const [id, key, field] of CHECKBOXES) {
      const box = $(id);
      if (!box) continue;
      box.addEventListener('change', () => {
        st[field] = box.checked;
        saveLater(key, box.checked);
      });
    }
    const select = $('log-format');
    if (select) {
      select.addEventListener('change', () => {
        st.logFormat = select.value;
        saveLater('log_format', select.value);
      });
    }
    const browse = $('log-browse-btn');
    if (browse) {
      browse.addEventListener('click', async () => {
        let folder;
        try {
          folder = await invoke('pick_log_folder');
        } catch (e) {
          message(LOG_TEXT.browseError + errorText(e));
          return;
        }
        if (typeof folder !== 'string' || folder === '') return;
        st.logFolder = folder;
        saveLater('log_folder', folder);
        showFolder();
      });
    }
    const toggle = $('log-toggle-btn');
    if (toggle) {
      toggle.addEventListener('click', () => {
        (st.logActive ? stopLogging() : startLogging()).catch((e) => console.error('[log]', e));
      });
    }
  }

  return {
    state: st,
    isLogging,
    logLine,
    logSentCommand,
    startLogging,
    stopLogging,
    flushForExit,
    onConnected,
    onConnectionDown,
    updateLogStatusUI,
    loadLogSettings,
    saveLogSetting,
    wireLogControls,
  };
}
