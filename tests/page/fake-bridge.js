// A stand-in for the shell's bridge global that answers like the backend: it keeps
// settings, profiles and passwords in memory, records every call and emits events.
//
// createFakeBridge must stay self-contained (no references outside its body): the
// browser tests inject its source text into the page.

export function createFakeBridge(opts = {}) {
  const SETTINGS_FIELDS = [
    ['last_profile_id', 'uuid'],
    ['inter_command_delay_ms', 'u64'],
    ['speedwalk_delay_ms', 'u64'],
    ['theme', 'text'],
    ['custom_themes', 'json'],
    ['layout', 'json'],
    ['keybindings', 'json'],
    ['zarn_db_path', 'text'],
    ['ui_scale', 'float'],
    ['game_font_size', 'float'],
    ['custom_layouts', 'json'],
    ['player_colors', 'json'],
    ['show_ansi_debug', 'bool'],
    ['custom_titles', 'json'],
    ['disabled_plugins', 'texts'],
    ['log_enabled', 'bool'],
    ['log_auto_start', 'bool'],
    ['log_format', 'text'],
    ['log_timestamps', 'bool'],
    ['log_sent_commands', 'bool'],
    ['log_folder', 'text'],
    ['game_font_family', 'text'],
    ['ui_font_family', 'text'],
    ['chat_font_family', 'text'],
    ['keep_last_command', 'bool'],
    ['command_echo', 'bool'],
    ['command_echo_color', 'text'],
    ['panel_shadows', 'bool'],
  ];
  const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  // Code-point order, which is the order of UTF-8 bytes.
  const cpCompare = (a, b) => {
    const x = Array.from(a, (c) => c.codePointAt(0));
    const y = Array.from(b, (c) => c.codePointAt(0));
    for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
    return x.length - y.length;
  };
  const sortKeys = (v) => {
    if (Array.isArray(v)) return v.map(sortKeys);
    if (v && typeof v === 'object') {
      const out = {};
      for (const k of Object.keys(v).sort(cpCompare)) out[k] = sortKeys(v[k]);
      return out;
    }
    return v;
  };

  // Cut at every ";" not after a backslash ("\\;" gives ";"), pieces trimmed, a
  // leading empty piece dropped when there are several, all-empty gives none.
  const splitCommands = (text) => {
    const pieces = [];
    let cur = '';
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\\' && text[i + 1] === ';') {
        cur += ';';
        i++;
      } else if (c === ';') {
        pieces.push(cur.trim());
        cur = '';
      } else {
        cur += c;
      }
    }
    pieces.push(cur.trim());
    if (pieces.length >= 2 && pieces[0] === '') pieces.shift();
    return pieces.every((p) => p === '') ? [] : pieces;
  };

  const argError = (cmd, key, why) => `invalid args \`${key}\` for command \`${cmd}\`: ${why}`;

  // The backend's reading of an AppSettings: unknown keys dropped, absent optional
  // fields null, JSON values with sorted object members. Throws the bridge's text.
  const readSettings = (raw) => {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) {
      throw argError('save_settings', 'newSettings', 'expected an object');
    }
    const out = {};
    for (const [key, kind] of SETTINGS_FIELDS) {
      const v = raw[key];
      const bad = (what) => {
        throw argError('save_settings', 'newSettings', `${key}: expected ${what}`);
      };
      if (kind === 'u64') {
        if (!Number.isInteger(v) || v < 0) bad('a non-negative integer');
        out[key] = v;
      } else if (kind === 'texts') {
        if (v === undefined) out[key] = [];
        else if (!Array.isArray(v) || v.some((x) => typeof x !== 'string')) bad('a list of texts');
        else out[key] = v.slice();
      } else if (v === undefined || v === null) {
        out[key] = null;
      } else if (kind === 'bool') {
        if (typeof v !== 'boolean') bad('a boolean');
        out[key] = v;
      } else if (kind === 'text') {
        if (typeof v !== 'string') bad('a text');
        out[key] = v;
      } else if (kind === 'float') {
        if (typeof v !== 'number') bad('a number');
        out[key] = v;
      } else if (kind === 'uuid') {
        if (typeof v !== 'string' || !UUID_RE.test(v)) bad('a UUID');
        out[key] = v.toLowerCase();
      } else {
        out[key] = sortKeys(clone(v));
      }
    }
    return out;
  };

  // A manifest as the backend answers it: all keys, absent values null.
  const fullManifest = (m) => {
    const o = (v) => (v === undefined ? null : v);
    const p = m.panel || null;
    return {
      id: m.id,
      name: m.name,
      version: m.version,
      author: o(m.author),
      description: o(m.description),
      main: m.main || 'index.js',
      panel: p && {
        html: p.html,
        css: o(p.css),
        title: p.title,
        default_dock: o(p.default_dock),
        default_width: o(p.default_width),
        default_height: o(p.default_height),
        no_dock: p.no_dock === true,
      },
      settings: o(m.settings),
      permissions: m.permissions || [],
      builtin: m.builtin === true,
      load_order: m.load_order || 0,
      minClientVersion: o(m.minClientVersion),
    };
  };
  const pluginOrder = (a, b) =>
    (b.builtin === true) - (a.builtin === true) || a.load_order - b.load_order || cpCompare(a.id, b.id);
  const validPluginId = (id) => typeof id === 'string' && id !== '' && id !== '.' && !/\.\.|[/\\]|\0/.test(id);
  const needPluginId = (id) => {
    if (!validPluginId(id)) throw 'Invalid plugin ID';
  };
  const NO_FILE = 'No such file or directory (os error 2)';

  const defaultSettings = () => {
    const s = {};
    for (const [key] of SETTINGS_FIELDS) s[key] = null;
    s.inter_command_delay_ms = 0;
    s.speedwalk_delay_ms = 150;
    s.disabled_plugins = [];
    return s;
  };

  const state = {
    settings: readSettings(Object.assign(defaultSettings(), clone(opts.settings || {}))),
    profiles: [],
    passwords: Object.assign({}, opts.passwords || {}),
    updateInfo: opts.updateInfo === undefined ? null : opts.updateInfo,
    installedVersions: Object.assign({}, opts.installedVersions || {}),
    // The plugin that a start was loading when it stopped (null: none).
    pluginLoadMark: opts.pluginLoadMark ?? null,
    plugins: (opts.plugins || []).map((m) => fullManifest(m)),
    // plugin id → file name → text, as in the plugin folders
    pluginFiles: clone(opts.pluginFiles || {}),
    // folder path → file name → text, for install_plugin
    pluginSources: clone(opts.pluginSources || {}),
    // plugin id → key → value, as the storage.json files
    storage: clone(opts.storage || {}),
    // the backend's accepted community download prefixes
    communityPrefixes: clone(opts.communityPrefixes || ['http://127.0.0.1:8766/']),
    appVersion: opts.appVersion || '1.16.0',
    changelog: opts.changelog === undefined ? '# Changelog\n' : opts.changelog,
    connected: false,
    written: [],
    speedwalks: [],
    log: null,
    logs: [],
  };
  for (const p of opts.profiles || []) state.profiles.push(clone(p));

  const calls = [];
  // The top-level keys a recorded save_settings call changes in what was stored when it came.
  const changedKeys = (c) => {
    const was = JSON.parse(c.stored);
    const now = (c.args && c.args.newSettings) || {};
    const keys = new Set([...Object.keys(was), ...Object.keys(now)]);
    return [...keys].filter((k) => JSON.stringify(was[k]) !== JSON.stringify(now[k]));
  };
  const listeners = {};
  const handlers = {};
  const failures = Object.assign({}, opts.fail || {});
  const holds = {};
  const latency = opts.latency || 0;
  let listenIds = 0;

  const fake = {
    state,
    calls,
    listeners,
    // Later calls of `cmd` answer through fn(args, fake); it may throw a text.
    handle(cmd, fn) {
      handlers[cmd] = fn;
    },
    // Later calls of `cmd` fail with `text` (null: stop failing).
    fail(cmd, text) {
      if (text === null) delete failures[cmd];
      else failures[cmd] = text;
    },
    // Later calls of `cmd` wait, as behind a busy backend, until release(); each is then
    // answered as it would be at that moment (so a fail() set meanwhile counts).
    hold(cmd) {
      const waiting = [];
      holds[cmd] = () => new Promise((go) => waiting.push(go));
      return {
        get waiting() {
          return waiting.length;
        },
        // Lets the waiting calls go and holds no more.
        release() {
          delete holds[cmd];
          for (const go of waiting.splice(0)) go();
        },
      };
    },
    // Calls made and not answered yet.
    pending() {
      return inFlight;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    // The save_settings calls that change a stored key besides the layout, which the page
    // stores by itself a second after start-up or a change, whenever a test runs that long.
    settingsSaves() {
      return calls.filter((c) => c.cmd === 'save_settings' && changedKeys(c).some((k) => k !== 'layout'));
    },
    commandNames() {
      return calls.map((c) => c.cmd);
    },
    emit(name, payload) {
      for (const { id, cb } of (listeners[name] || []).slice()) cb({ event: name, id, payload: clone(payload) });
    },
  };

  // The text at a community address under an accepted prefix, as the backend downloads it.
  const communityDownload = async (url, what) => {
    if (!state.communityPrefixes.some((p) => typeof url === 'string' && url.startsWith(p))) {
      throw 'URL must be a Firebase Storage URL';
    }
    const res = await fetch(url);
    if (!res.ok) throw what + ' failed with status: ' + res.status;
    return res.text();
  };

  const profileSummary = (p) => ({ id: p.id, name: p.name, host: p.host, port: p.port });
  const findProfile = (id) => state.profiles.find((p) => p.id === id);
  const needUuid = (cmd, key, v) => {
    if (typeof v !== 'string' || !UUID_RE.test(v)) throw argError(cmd, key, 'expected a UUID');
  };

  const commands = {
    get_settings: () => clone(state.settings),
    save_settings: (a) => {
      state.settings = readSettings(clone(a && a.newSettings));
      return null;
    },
    get_profiles: () => state.profiles.map(profileSummary),
    load_profile: (a) => {
      needUuid('load_profile', 'id', a && a.id);
      const p = findProfile(a.id);
      if (!p) throw 'Failed to read profile: No such file or directory (os error 2)';
      state.settings.last_profile_id = p.id;
      return clone(p);
    },
    // Stores the profile as it was sent, whatever the page changed since.
    save_profile: (a, sent) => {
      const p = sent().profile;
      if (!p || typeof p !== 'object') throw argError('save_profile', 'profile', 'expected an object');
      needUuid('save_profile', 'profile', p.id);
      if (!Number.isInteger(p.port) || p.port < 0 || p.port > 65535) {
        throw argError('save_profile', 'profile', 'port: expected an integer 0-65535');
      }
      const i = state.profiles.findIndex((x) => x.id === p.id);
      if (i >= 0) state.profiles[i] = p;
      else state.profiles.push(p);
      return null;
    },
    delete_profile: (a) => {
      const i = state.profiles.findIndex((x) => x.id === (a && a.id));
      if (i < 0) throw 'Profile not found';
      state.profiles.splice(i, 1);
      return null;
    },
    store_password: (a) => {
      state.passwords[a.profileId] = a.password;
      return null;
    },
    get_password: (a) => (Object.prototype.hasOwnProperty.call(state.passwords, a.profileId) ? state.passwords[a.profileId] : null),
    delete_password: (a) => {
      delete state.passwords[a.profileId];
      return null;
    },
    get_app_version: () => state.appVersion,
    get_update_info: () => state.updateInfo,
    get_changelog: () => {
      if (state.changelog === null) throw 'CHANGELOG.md not found';
      return state.changelog;
    },
    get_installed_versions: () => clone(state.installedVersions),
    mark_plugin_load: (a) => {
      state.pluginLoadMark = a && typeof a.pluginId === 'string' ? a.pluginId : null;
      return null;
    },
    get_unfinished_plugin_load: () => state.pluginLoadMark,
    get_plugins: () => clone(state.plugins.slice().sort(pluginOrder)),
    get_plugin_file: (a) => {
      needPluginId(a.pluginId);
      if (String(a.fileName).includes('..')) throw 'Invalid file name';
      const files = state.pluginFiles[a.pluginId];
      if (!files) throw 'Plugin directory not found: ' + NO_FILE;
      if (!Object.prototype.hasOwnProperty.call(files, a.fileName)) throw 'File not found: ' + NO_FILE;
      return files[a.fileName];
    },
    // Not a real archive: "PK" and the folder's files as JSON, enough to tell uploads apart.
    zip_plugin: (a) => {
      needPluginId(a.pluginId);
      const files = state.pluginFiles[a.pluginId];
      if (!files) throw 'Plugin not found';
      return Array.from(new TextEncoder().encode('PK' + JSON.stringify(files)));
    },
    install_plugin: (a) => {
      const src = state.pluginSources[a.sourceDir];
      if (!src) throw 'Source is not a directory';
      if (!Object.prototype.hasOwnProperty.call(src, 'manifest.json')) throw 'No manifest.json found in selected folder';
      let m;
      try {
        m = JSON.parse(src['manifest.json']);
      } catch (e) {
        throw 'Invalid manifest.json: ' + e.message;
      }
      if (m.builtin === true) throw 'Cannot install a plugin marked as builtin';
      needPluginId(m.id);
      const old = state.plugins.find((p) => p.id === m.id);
      if (old && old.builtin) throw 'Cannot install over a builtin plugin';
      const files = (state.pluginFiles[m.id] = state.pluginFiles[m.id] || {});
      Object.assign(files, clone(src));
      const full = fullManifest(m);
      state.plugins = state.plugins.filter((p) => p.id !== m.id).concat([full]);
      return clone(full);
    },
    // The community download of the backend, with a fake archive: the file at the address is
    // the JSON of the plugin's files ({"manifest.json": "...", ...}).
    install_community_plugin: async (a) => {
      let files;
      try {
        files = JSON.parse(await communityDownload(a && a.url, 'Download'));
      } catch (e) {
        if (typeof e === 'string') throw e;
        throw 'Invalid plugin archive: ' + e.message;
      }
      const m = JSON.parse(files['manifest.json']);
      needPluginId(m.id);
      if (a.pluginId !== undefined && a.pluginId !== null && m.id !== a.pluginId) {
        throw 'The archive holds the plugin "' + m.id + '", not "' + a.pluginId + '"';
      }
      state.pluginFiles[m.id] = clone(files);
      const full = fullManifest(m);
      state.plugins = state.plugins.filter((p) => p.id !== m.id).concat([full]);
      state.installedVersions[m.id] = m.version;
      return clone(full);
    },
    fetch_community_readme: (a) => communityDownload(a && a.url, 'README download'),
    uninstall_plugin: (a) => {
      needPluginId(a.pluginId);
      const m = state.plugins.find((p) => p.id === a.pluginId);
      if (m && m.builtin) throw 'Cannot uninstall a builtin plugin';
      state.plugins = state.plugins.filter((p) => p.id !== a.pluginId);
      delete state.pluginFiles[a.pluginId];
      delete state.storage[a.pluginId];
      return null;
    },
    plugin_storage_get: (a) => {
      needPluginId(a.pluginId);
      const s = state.storage[a.pluginId] || {};
      return Object.prototype.hasOwnProperty.call(s, a.key) ? clone(s[a.key]) : null;
    },
    plugin_storage_set: (a) => {
      needPluginId(a.pluginId);
      (state.storage[a.pluginId] = state.storage[a.pluginId] || {})[a.key] = clone(a.value);
      return null;
    },
    plugin_storage_delete: (a) => {
      needPluginId(a.pluginId);
      if (state.storage[a.pluginId]) delete state.storage[a.pluginId][a.key];
      return null;
    },
    open_external_url: (a) => {
      const url = a && a.url;
      if (typeof url !== 'string' || !(url.startsWith('http://') || url.startsWith('https://'))) {
        throw 'Only http/https URLs are allowed';
      }
      return null;
    },
    connect: (a) => {
      if (!Number.isInteger(a && a.port) || a.port < 0 || a.port > 65535) {
        throw argError('connect', 'port', 'expected an integer 0-65535');
      }
      state.connected = true;
      fake.emit('mud-status', 'connected');
      return null;
    },
    disconnect: () => {
      state.connected = false;
      fake.emit('mud-status', 'disconnected');
      return null;
    },
    // The backend's pipeline, without aliases: speedwalk words, the split at
    // unescaped ";", "#echo", and the lines written to the game in `state.written`;
    // a `literal` text is written as it is.
    send_command: (a) => {
      const text = a.command;
      const write = (cmd) => {
        if (!state.connected) return;
        state.written.push(cmd);
        fake.emit('command-sent', a.hidden === true ? '' : cmd);
      };
      if (a.literal === true || a.hidden === true) {
        if (/[\r\n]/.test(text)) throw 'A command sent as it is cannot hold a line break';
        write(text);
        return null;
      }
      if (text.startsWith('#walk ') || text.startsWith('#sw ')) {
        state.speedwalks.push(text.slice(text.indexOf(' ') + 1));
        return null;
      }
      if (text === '#walkcancel' || text === '#swcancel') {
        state.speedwalks.push(null);
        return null;
      }
      if (text.trim() === '') {
        write('');
        return null;
      }
      for (const piece of splitCommands(text)) {
        if (piece === '#echo') fake.emit('local-echo', '');
        else if (piece.startsWith('#echo ')) fake.emit('local-echo', piece.slice(6));
        else write(piece);
      }
      return null;
    },
    speedwalk_cancel_cmd: () => null,
    read_sound_file: (a) => {
      if (!a || typeof a.path !== 'string') throw argError('read_sound_file', 'path', 'expected a text');
      return 'data:audio/wav;base64,UklGRgAAAABXQVZF';
    },
    pick_log_folder: () => null,
    log_start: (a) => {
      state.log = { path: a.folder + '/' + a.filename, format: a.format, character: a.character, lines: [] };
      state.logs.push(state.log);
      return state.log.path;
    },
    // The files of the logs started in that folder.
    list_log_files: (a) =>
      state.logs.filter((l) => l.path.startsWith(a.folder + '/')).map((l) => ({ name: l.path.slice(a.folder.length + 1), path: l.path })),
    log_append: (a) => {
      if (state.log) state.log.lines.push(a.text);
      return null;
    },
    log_stop: () => {
      state.log = null;
      return null;
    },
    wipe_all_local_data: () => new Promise(() => {}),
  };

  // Handlers get the arguments as passed; commands also get sent(), a fresh copy of
  // them as they were serialised when the call was made.
  const answer = (cmd, args, text) => {
    if (Object.prototype.hasOwnProperty.call(failures, cmd)) throw failures[cmd];
    if (handlers[cmd]) return handlers[cmd](args, fake);
    if (commands[cmd]) return commands[cmd](args, () => (text === undefined ? {} : JSON.parse(text)));
    throw `Command ${cmd} not found`;
  };

  let inFlight = 0;
  const later = (fn) => {
    inFlight++;
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        Promise.resolve()
          .then(fn)
          .finally(() => inFlight--)
          .then(resolve, (e) => reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)));
      }, latency);
    });
  };

  const dialogAnswers = Object.assign({ open: null, save: null, ask: false, confirm: false, message: undefined }, opts.dialog || {});
  const dialogCall = (name) => (...args) => {
    calls.push({ cmd: 'dialog.' + name, args: clone(args) });
    return later(() => clone(dialogAnswers[name]));
  };

  // Like the shell's bridge, one serialisation of the arguments when the call is made;
  // the recorded copy is read back from it only when a test looks.
  const recorded = (cmd, text) => {
    let args;
    let read = text === undefined;
    return {
      cmd,
      get args() {
        if (!read) (args = JSON.parse(text)), (read = true);
        return args;
      },
    };
  };
  // A call as it reaches the shell, `text` its arguments' JSON.
  const send = (cmd, args, text) => {
    const call = recorded(cmd, text);
    if (cmd === 'save_settings') call.stored = JSON.stringify(state.settings);
    calls.push(call);
    const gate = holds[cmd] ? holds[cmd]() : null;
    return later(() => (gate ? gate.then(() => answer(cmd, args, text)) : answer(cmd, args, text)));
  };
  fake.core = {
    invoke: (cmd, args) => send(cmd, args, args === undefined ? undefined : JSON.stringify(args)),
  };
  // As the shell's bridge: the pieces of one text's JSON string, joined into the call's
  // arguments as they are; the array becomes the bridge's.
  Object.defineProperty(fake, '__invokeText', {
    value(cmd, key, pieces) {
      pieces.unshift('{' + JSON.stringify(key) + ':"');
      pieces.push('"}');
      const text = pieces.join('');
      // The shell reads the message as UTF-8: a lone surrogate as it is would not arrive.
      if (/\p{Cs}/u.test(text)) return Promise.reject(`a lone surrogate in the arguments of ${cmd}`);
      let args;
      try {
        args = JSON.parse(text);
      } catch (e) {
        return Promise.reject(`malformed arguments of ${cmd}: ${e.message}`);
      }
      return send(cmd, args, text);
    },
  });
  fake.event = {
    listen(name, cb) {
      if (typeof cb !== 'function') return Promise.reject('listen needs a handler function');
      const entry = { id: ++listenIds, cb };
      (listeners[name] = listeners[name] || []).push(entry);
      return Promise.resolve(() => {
        const list = listeners[name] || [];
        const i = list.indexOf(entry);
        if (i >= 0) list.splice(i, 1);
      });
    },
  };
  fake.dialog = {
    open: dialogCall('open'),
    save: dialogCall('save'),
    ask: dialogCall('ask'),
    confirm: dialogCall('confirm'),
    message: dialogCall('message'),
  };
  fake.notification = {
    isPermissionGranted: () => Promise.resolve(true),
    requestPermission: () => Promise.resolve('granted'),
    sendNotification: (n) => {
      calls.push({ cmd: 'notification.send', args: clone(n) });
    },
  };
  return fake;
}

export function sampleProfile(overrides = {}) {
  return Object.assign(
    {
      id: '3f1c2b9a-8d4e-4f6a-9b2c-1a2b3c4d5e6f',
      name: 'Main',
      host: '127.0.0.1',
      port: 4242,
      auto_connect: false,
      auto_login: false,
      character_name: null,
      default_layout_id: null,
      inter_command_delay_ms: 0,
      triggers: [],
      aliases: [],
      timers: [],
      vitals_triggers: [],
    },
    overrides,
  );
}
