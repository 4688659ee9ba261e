// The real program under Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  WAIT, canDriveDialogs, dialogKey, driveNamedDialog, inPage, openProgram, root, startProgram, stopPrivateProgram,
  typePathKeys,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';

describe('the program in its window', () => {
  let service;
  let driver;
  let session;

  before(async () => {
    ({ service, driver, session } = await startProgram());
  });

  after(() => stopPrivateProgram({ session, driver, service }));

  test('get_app_version resolves "1.16.0"', async () => {
    assert.deepEqual(await inPage(session, `return ${B}.core.invoke('get_app_version')`), { ok: true, value: '1.16.0' });
  });

  test('an unknown command rejects with the plain error text', async () => {
    for (const name of ['nope', 'Connect', 'connect ']) {
      const r = await inPage(session, `return ${B}.core.invoke(arguments[0])`, name);
      assert.deepEqual(r, { ok: false, type: 'string', isError: false, value: `Command ${name} not found` });
    }
  });

  test('a bad argument rejects with the dispatcher\'s text', async (t) => {
    const r = await inPage(session, `return ${B}.core.invoke('connect', { host: 'localhost', port: 70000 })`);
    if (r.value === 'Command connect not found') return t.skip('connect is not in the command table yet');
    assert.equal(r.ok, false);
    assert.equal(r.type, 'string');
    assert.ok(r.value.startsWith('invalid args `port` for command `connect`: '), r.value);
  });

  test('arguments sent as raw bytes are refused naming the first key', async (t) => {
    const r = await inPage(session, `return ${B}.core.invoke('get_profile', new Uint8Array([1, 2, 3]))`);
    if (r.value === 'Command get_profile not found') return t.skip('get_profile is not in the command table yet');
    assert.deepEqual(r, { ok: false, type: 'string', isError: false,
      value: 'invalid args `id` for command `get_profile`: command get_profile expected a value for key id but the IPC call used a bytes payload' });
  });

  test('10,000 events emitted from a worker thread arrive in order, before the reply', async () => {
    const r = await inPage(session, `
      const got = [];
      const unlisten = await ${B}.event.listen('test-event', (e) => got.push(e.payload));
      const answer = await ${B}.core.invoke('__test_emit_events', { count: 10000 });
      const atReply = got.length;
      unlisten();
      let inOrder = true;
      for (let i = 0; i < got.length; i++) if (got[i] !== i) { inOrder = false; break; }
      return { answer, atReply, inOrder };
    `);
    assert.deepEqual(r, { ok: true, value: { answer: 10000, atReply: 10000, inOrder: true } });
  });

  test('the session log\'s answer passes the events queued before it', async () => {
    // The listener takes about 2 s for them all; every event is queued long before the
    // call, which comes a second after the first.
    const r = await inPage(session, `
      const N = 200000;
      let seen = 0;
      const unlisten = await ${B}.event.listen('test-event', () => {
        if (seen++ % 100 === 0) for (const t = performance.now(); performance.now() - t < 1;);
      });
      const emitted = ${B}.core.invoke('__test_emit_events', { count: N }).then(() => seen);
      while (seen === 0) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => setTimeout(r, 1000));
      // No log is open: the call writes nothing and answers at once.
      const logged = await ${B}.core.invoke('log_append', { text: 'x' }).then(() => seen);
      const atEmitted = await emitted;
      unlisten();
      return { logged, atEmitted };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.value.atEmitted, 200000);
    assert.ok(r.value.logged < 200000, `answered after ${r.value.logged} of the 200,000 events`);
  });

  test('game lines reach listeners exactly as the backend wrote them, whatever form they travel in', async () => {
    const style = (fg, bg, bold, italic, underline) => `"fg":${fg},"bg":${bg},"bold":${bold},"italic":${italic},"underline":${underline}`;
    const plain = style('null', 'null', false, false, false);
    const payloads = [
      `{"type":"line","line_id":9001,"segments":[{"text":"You see ",${style('"#c0c0c0"', 'null', false, false, false)}},` +
        `{"text":"a \\"goblin\\" \\\\ \\u001b ]}, caf\u00e9 \u{1F600}",${style('"#ff5555"', '"#000080"', true, false, true)}},` +
        `{"text":"x\\ud83d\\ude00y\\n",${style('"#c0c0c0"', '"#ff5555"', false, false, false)}},` +
        `{"text":"",${style('null', 'null', false, true, false)}}]}`,
      '{"type":"line","line_id":9002,"segments":[]}',
      `{"type":"line","line_id":9003,"segments":[{"text":"north",${plain},` +
        '"interactable":{"kind":"send","name":"north","menu":[]}}]}',
      '{"type":"gmcp","module":"char.vitals","data":"{\\"hp\\":1}"}',
      '{"type":"line","line_id":9004,"segments":[],"extra":true}',
      `{"type":"line","line_id":9005,"segments":[{"text":"\u00e9t\u00e9",${plain}},{"text":"!",${plain}}]}`,
      `{"type":"line","line_id":9006,"segments":[{"text":"last",${plain}}]}`,
    ];
    const r = await inPage(session, `
      const [payloads] = arguments;
      const got = [];
      const first = [];
      const texts = [];
      const unlisten = await ${B}.event.listen('mud-output', (e) => {
        if (e.payload && (e.payload.line_id > 9000 || e.payload.type === 'gmcp')) got.push(JSON.stringify(e.payload));
        // The line's text as it travelled, for the short form only.
        if (e.payload && e.payload.line_id > 9000) {
          texts.push([e.payload.line_id, ${B}.__lineText(e.payload) ?? null, e.payload.segments.map((s) => s.text).join('')]);
        }
      });
      // Stops after the first line: the next line, in the same entry, no longer reaches it.
      let stop;
      stop = await ${B}.event.listen('mud-output', (e) => {
        if (!e.payload || !(e.payload.line_id > 9000)) return;
        first.push(e.payload.line_id);
        stop();
      });
      await ${B}.core.invoke('__test_emit_events', { event: 'mud-output', payloads });
      unlisten();
      return { got, first, texts };
    `, payloads);
    assert.deepEqual(r.value.got, payloads.map((p) => JSON.stringify(JSON.parse(p))));
    assert.deepEqual(r.value.first, [9001]);
    const joined = Object.fromEntries(r.value.texts.map(([id, text, join]) => [id, text === null ? null : text === join]));
    assert.deepEqual(joined, { 9001: true, 9002: true, 9003: null, 9004: null, 9005: true, 9006: true });
  });

  test('a line of the page\'s own goes in after every game line handed to the page before it', async () => {
    const r = await inPage(session, `
      const line = (id) => ['mud-output', { type: 'line', line_id: id, segments: [{ text: 'in order ' + id, fg: null, bg: null, bold: false, italic: false, underline: false }] }];
      const lines = [];
      let handed = false;
      const unlisten = await ${B}.event.listen('mud-output', (e) => {
        if (!e.payload || !(e.payload.line_id > 7100)) return;
        lines.push(e.payload.line_id);
        // A listener's own line is in its place already.
        if (e.payload.line_id === 7102) window.__brimbleEcho('in order: a listener');
        if (handed) return;
        handed = true;
        // A second batch comes while the first is delivered, and a key makes it wait a frame.
        ${B}.__deliver(JSON.stringify([line(7103)]));
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }));
      });
      const first = ${B}.__deliver(JSON.stringify([line(7101), line(7102)]));
      const waited = lines.length;
      // Written while the second batch waits.
      window.__brimbleEcho('in order: the page');
      await first;
      const out = document.getElementById('game-output');
      for (let i = 0; i < 600 && out.lastElementChild?.textContent !== 'in order: the page'; i++) await new Promise((res) => setTimeout(res, 50));
      unlisten();
      return { waited, lines, pane: [...out.children].map((e) => e.textContent).filter((t) => t.startsWith('in order')) };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.value.waited, 2, 'the second batch waited');
    assert.deepEqual(r.value.lines, [7101, 7102, 7103]);
    assert.deepEqual(r.value.pane, ['in order 7101', 'in order 7102', 'in order: a listener', 'in order 7103', 'in order: the page']);
  });

  test('listeners: every listener gets the event; an unlistened one gets no more', async () => {
    const oddName = "it's a \\ name";
    const tricky = { s: 'quote \' back\\slash \n line \r\n \u2028\u2029 "dq" \u00e9 \u{1F600} </script>', list: [null, true, 1.5, 'x'] };
    const r = await inPage(session, `
      const a = [], b = [];
      const ua = await ${B}.event.listen('ping', (e) => a.push(e.payload));
      const ub = await ${B}.event.listen('ping', (e) => b.push(e.payload));
      await ${B}.event.emit('ping', { n: 1 });
      ub();
      await ${B}.event.emit('ping', { n: 2 });
      ua();
      await ${B}.event.emit('ping', { n: 3 });
      const [name, tricky] = arguments;
      const odd = [];
      const uo = await ${B}.event.listen(name, (e) => odd.push(e));
      await ${B}.event.emit(name, tricky);
      uo();
      return { a, b, odd };
    `, oddName, tricky);
    assert.deepEqual(r.value.a, [{ n: 1 }, { n: 2 }]);
    assert.deepEqual(r.value.b, [{ n: 1 }]);
    assert.equal(r.value.odd.length, 1);
    assert.equal(r.value.odd[0].event, oddName);
    assert.deepEqual(r.value.odd[0].payload, tricky, 'payload and name arrive unchanged');
  });

  test('listeners changed by a handler take effect from the next event on', async () => {
    const r = await inPage(session, `
      const a = [], b = [], c = [];
      let ub, uc;
      const ua = await ${B}.event.listen('turn', (e) => {
        a.push(e.payload);
        if (e.payload !== 1) return;
        ub();
        ${B}.event.listen('turn', (e2) => c.push(e2.payload)).then((u) => { uc = u; });
      });
      ub = await ${B}.event.listen('turn', (e) => b.push(e.payload));
      await ${B}.event.emit('turn', 1);
      await ${B}.event.emit('turn', 2);
      ua();
      if (uc) uc();
      return { a, b, c };
    `);
    assert.deepEqual(r.value, { a: [1, 2], b: [1], c: [2] });
  });

  test('shell commands follow the grants', async () => {
    const call = (cmd, args) => inPage(session, `return ${B}.core.invoke(arguments[0], arguments[1])`, cmd, args || {});
    assert.deepEqual(await call('plugin:window|title'), { ok: true, value: 'Brimble — Ombrelund MUD Client' });
    assert.deepEqual(await call('plugin:window|scale_factor'), { ok: true, value: 1 });
    for (const cmd of ['plugin:window|set_title', 'plugin:window|close', 'plugin:window|create',
      'plugin:webview|create_webview_window']) {
      const r = await call(cmd, { title: 'changed', label: 'x' });
      assert.equal(r.value, `Command ${cmd} not allowed by ACL`);
    }
    assert.equal((await call('plugin:window|title')).value, 'Brimble — Ombrelund MUD Client', 'nothing happened');
    assert.deepEqual(await call('plugin:window|inner_size'), { ok: true, value: { width: 1200, height: 800 } });
    for (const [cmd, want] of [['is_visible', true], ['is_focused', true], ['is_decorated', true],
      ['is_resizable', true], ['is_maximized', false], ['is_fullscreen', false], ['is_always_on_top', false]]) {
      assert.deepEqual(await call(`plugin:window|${cmd}`), { ok: true, value: want }, cmd);
    }
    assert.deepEqual(await call('plugin:app|version'), { ok: true, value: '1.16.0' });
    assert.deepEqual(await call('plugin:path|join', { paths: ['/a', 'b', '../c'] }), { ok: true, value: '/a/c' });
    const namespaces = await inPage(session, `return ['core', 'event', 'dialog', 'notification'].map((n) => typeof ${B}[n])
      .concat(['open', 'save', 'ask', 'confirm', 'message'].map((n) => typeof ${B}.dialog[n]))`);
    assert.ok(namespaces.value.every((t) => t === 'object' || t === 'function'), String(namespaces.value));
  });

  test('images made by page scripts live until closed', async () => {
    const icon = path.join(root, 'src', 'shell', 'icons', '32x32.png');
    const r = await inPage(session, `
      const inv = ${B}.core.invoke;
      const px = [255, 0, 0, 255, 0, 0, 255, 128];
      const rid = await inv('plugin:image|new', { rgba: px, width: 2, height: 1 });
      const out = { size: await inv('plugin:image|size', { rid }), rgba: await inv('plugin:image|rgba', { rid }) };
      out.closed = await inv('plugin:resources|close', { rid });
      out.after = await inv('plugin:image|size', { rid }).catch((e) => e);
      out.bad = await inv('plugin:image|new', { rgba: [1, 2, 3], width: 1, height: 1 }).catch((e) => e);
      const icon = await inv('plugin:image|from_path', { path: arguments[0] });
      out.icon = await inv('plugin:image|size', { rid: icon });
      out.iconBytes = (await inv('plugin:image|rgba', { rid: icon })).length;
      out.notImage = await inv('plugin:image|from_bytes', { bytes: [1, 2, 3, 4] }).catch((e) => typeof e);
      return out;
    `, icon);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value.size, { width: 2, height: 1 });
    assert.deepEqual(r.value.rgba, [255, 0, 0, 255, 0, 0, 255, 128]);
    assert.equal(r.value.closed, null);
    assert.match(r.value.after, /^resource id \d+ is invalid$/);
    assert.match(r.value.bad, /^invalid image: /);
    assert.deepEqual(r.value.icon, { width: 32, height: 32 });
    assert.equal(r.value.iconBytes, 32 * 32 * 4);
    assert.equal(r.value.notImage, 'string');
  });

  test('messages that do not come from the bridge are refused; frames get no bridge', async () => {
    const r = await inPage(session, `
      const direct = await window.webkit.messageHandlers.brimble.postMessage('guess\\n"get_app_version"\\n{}');
      const f = document.createElement('iframe');
      f.srcdoc = '<p>frame</p>';
      document.body.appendChild(f);
      await new Promise((res) => f.addEventListener('load', res, { once: true }));
      const w = f.contentWindow;
      const inFrame = {
        bridge: typeof w.__BRIMBLE__,
        reply: await w.webkit.messageHandlers.brimble.postMessage('guess\\n"get_app_version"\\n{}'),
      };
      f.remove();
      return { direct, inFrame };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.match(r.value.direct, /^0Message refused/);
    assert.equal(r.value.inFrame.bridge, 'undefined');
    assert.match(r.value.inFrame.reply, /^0Message refused/);
  });

  test('a same-origin frame reaches the bridge through parent; a sandboxed one cannot', async () => {
    // Each frame reports to the page what it could do with the page's bridge.
    const probe = `<script>
      const report = (r) => parent.postMessage({ frameProbe: r }, '*');
      let bridge;
      try { bridge = parent.__BRIMBLE__; } catch (e) { bridge = e.name; }
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brimble;
      const direct = h ? h.postMessage('guess\\n"get_app_version"\\n{}').catch(String) : Promise.resolve('no handler');
      const viaParent = typeof bridge === 'object' ? bridge.core.invoke('get_app_version') : Promise.resolve(String(bridge));
      Promise.all([viaParent, direct]).then(([via, d]) => report({ own: typeof window.__BRIMBLE__, via, direct: d }),
        (e) => report({ error: String(e) }));
    <\/script>`;
    const r = await inPage(session, `
      const [probe] = arguments;
      const kinds = {
        srcdoc: (f) => { f.srcdoc = probe; },
        written: null,
        sameOriginSandbox: (f) => { f.sandbox = 'allow-scripts allow-same-origin'; f.srcdoc = probe; },
        sandboxed: (f) => { f.sandbox = 'allow-scripts'; f.srcdoc = probe; },
      };
      const out = {};
      for (const [kind, setUp] of Object.entries(kinds)) {
        const f = document.createElement('iframe');
        const got = new Promise((res) => {
          const on = (e) => {
            if (e.source !== f.contentWindow || !e.data || !e.data.frameProbe) return;
            window.removeEventListener('message', on);
            res(e.data.frameProbe);
          };
          window.addEventListener('message', on);
        });
        if (setUp) setUp(f);
        document.body.appendChild(f);
        if (!setUp) {  // an about:blank frame that the page writes into
          f.contentDocument.open();
          f.contentDocument.write(probe);
          f.contentDocument.close();
        }
        out[kind] = await Promise.race([got, new Promise((res) => setTimeout(() => res('no report'), ${WAIT}))]);
        f.remove();
      }
      return out;
    `, probe);
    assert.equal(r.ok, true, JSON.stringify(r));
    const refused = /^0Message refused/;
    for (const kind of ['srcdoc', 'written', 'sameOriginSandbox']) {
      const got = r.value[kind];
      assert.equal(got.own, 'undefined', `${kind}: no bridge of its own`);
      assert.equal(got.via, '1.16.0', `${kind}: the documented case, parent's bridge answers`);
      assert.match(got.direct, refused, kind);
    }
    const sandboxed = r.value.sandboxed;
    assert.equal(sandboxed.own, 'undefined');
    assert.equal(sandboxed.via, 'SecurityError', 'a frame sandboxed without allow-same-origin cannot reach parent');
    assert.ok(sandboxed.direct === 'no handler' || refused.test(sandboxed.direct), sandboxed.direct);
  });

  test('assets come from app://localhost with their types; unknown paths answer 404', async () => {
    const r = await inPage(session, `
      const out = {};
      for (const p of ['/index.html', '/bridge.js', '/styles.css', '/nope.js', '/../index.html', '/a/../../x']) {
        const res = await fetch(p);
        out[p] = [res.status, (res.headers.get('content-type') || '').split(';')[0]];
      }
      return { origin: location.origin, href: location.href, secure: window.isSecureContext, out };
    `);
    assert.equal(r.value.href, 'app://localhost/index.html');
    assert.equal(r.value.secure, true);
    assert.deepEqual(r.value.out['/index.html'], [200, 'text/html']);
    assert.deepEqual(r.value.out['/bridge.js'], [200, 'text/javascript']);
    assert.deepEqual(r.value.out['/styles.css'], [200, 'text/css']);
    assert.equal(r.value.out['/nope.js'][0], 404);
  });

  test('the page cannot navigate away or open windows', async () => {
    await session.executeScript(`window.open('https://example.invalid/'); location.href = 'https://example.invalid/';`);
    await session.executeScript(`location.href = 'file:///etc/hostname';`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await session.executeScript('return location.href'), 'app://localhost/index.html');
    assert.equal((await session.getAllWindowHandles()).length, 1);
    assert.equal(await session.executeScript(`return window.open('app://localhost/index.html')`), null);
  });

  test('a screenshot of the window under Xvfb', async (t) => {
    const importBin = '/usr/bin/import';
    if (!process.env.DISPLAY || !fs.existsSync(importBin)) return t.skip('no display or no import tool');
    const out = path.join(root, 'tests', 'e2e', 'out');
    fs.mkdirSync(out, { recursive: true });
    await new Promise((r) => setTimeout(r, 1500)); // let the page paint
    execFileSync(importBin, ['-window', 'root', path.join(out, 'window.png')]);
    assert.ok(fs.statSync(path.join(out, 'window.png')).size > 1000);
  });

  test('the window resizes down to its minimum size and no further', async () => {
    // The size once it answers `ready` (the window manager takes its time under load).
    const sizeAfter = async (width, height, ready) => {
      await session.manage().window().setRect({ width, height });
      let size;
      await session.wait(async () => {
        size = (await inPage(session, `return ${B}.core.invoke('plugin:window|inner_size')`)).value;
        return ready(size);
      }, WAIT).catch(() => {});
      return size;
    };
    const big = await sizeAfter(1000, 700, (s) => s.width < 1200);
    assert.ok(big.width < 1200 && big.width >= 990 && big.height < 800, JSON.stringify(big));
    assert.deepEqual(await sizeAfter(400, 300, (s) => s.width <= 800), { width: 800, height: 500 });
    await sizeAfter(1200, 800, (s) => s.width === 1200);
  });

  test('native dialogs answer the page: ask, confirm, message, open', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    // Starts the dialog from the page, waits for it to show, types, returns what the page got.
    const answer = async (script, title, ...actions) => {
      await session.executeScript(`window.__e2eDialog = undefined;
        Promise.resolve(${script}).then((v) => { window.__e2eDialog = { ok: true, v }; },
          (e) => { window.__e2eDialog = { ok: false, v: e }; });`);
      await driveNamedDialog(title, actions);
      await session.wait(() => session.executeScript('return window.__e2eDialog !== undefined'), WAIT);
      return session.executeScript('return window.__e2eDialog');
    };
    const ask = `${B}.dialog.ask('Delete all?', { title: 'Confirm', kind: 'warning' })`;
    assert.deepEqual(await answer(ask, 'Confirm', dialogKey('Return')), { ok: true, v: true });
    assert.deepEqual(await answer(ask, 'Confirm', dialogKey('Escape')), { ok: true, v: false });
    assert.deepEqual(await answer(`${B}.dialog.confirm('Sure?', 'Title')`, 'Title', dialogKey('Escape')), { ok: true, v: false });
    assert.deepEqual(await answer(`${B}.dialog.message('Done.')`, 'Brimble', dialogKey('Return')), { ok: true, v: null });
    assert.deepEqual(await answer(`${B}.dialog.open({ title: 'Pick', directory: true })`, 'Pick', dialogKey('Escape')),
      { ok: true, v: null });
    const file = path.join(fs.mkdtempSync(path.join(process.env.HOME || '/tmp', 'pick-')), 'notes.txt');
    fs.writeFileSync(file, 'x');
    const opened = await answer(`${B}.dialog.open({ title: 'Pick', filters: [{ name: 'Text', extensions: ['txt'] }] })`,
      'Pick', ...typePathKeys(file));
    assert.deepEqual(opened, { ok: true, v: file });
  });

  test('localStorage and IndexedDB survive closing and starting the program again', async () => {
    const value = `kept-${Date.now()}`;
    const idb = `
      const open = () => new Promise((res, rej) => {
        const q = indexedDB.open('e2e', 1);
        q.onupgradeneeded = () => q.result.createObjectStore('kv');
        q.onsuccess = () => res(q.result);
        q.onerror = () => rej(String(q.error));
      });
      const db = await open();
      const tx = (mode) => db.transaction('kv', mode).objectStore('kv');
      const req = (r) => new Promise((res, rej) => { r.onsuccess = () => res(r.result); r.onerror = () => rej(String(r.error)); });`;
    const wrote = await inPage(session, `${idb}
      localStorage.setItem('e2e-kept', arguments[0]);
      await req(tx('readwrite').put(arguments[0], 'k'));
      db.close();
      return true`, value);
    assert.deepEqual(wrote, { ok: true, value: true });
    await session.close(); // closes the window: the program ends as when a user closes it
    await session.quit().catch(() => {});
    session = await openProgram(driver);
    const r = await inPage(session, `${idb}
      const v = await req(tx('readonly').get('k'));
      db.close();
      return { local: localStorage.getItem('e2e-kept'), idb: v, id: await window.__BRIMBLE__.core.invoke('plugin:app|identifier') }`);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.value.local, value);
    assert.equal(r.value.idb, value);
    // Web storage lives in the program's own data folder, named by its identifier.
    const store = path.join(process.env.XDG_DATA_HOME, r.value.id, 'webview');
    assert.ok(fs.existsSync(store) && fs.readdirSync(store).length > 0, store);
  });
});
