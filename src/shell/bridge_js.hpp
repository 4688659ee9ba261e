/*
 * Gives the page one object through which it calls the shell and receives its events. A call
 * leaves as a single text message and comes back as a promise; events arrive as batches of JSON
 * text, are queued, and reach the listeners in short slices between frames. The core script has to
 * run first, because the dialog and notification scripts hang their functions on its object and do
 * nothing when it is absent. The batch layout read here is the one BatchEntries and ShortColours
 * write in batch_js.hpp, so a change of form must be made on both sides together.
 */
#pragma once
// The page-side scripts that the shell injects at document start, top frame only.
// "@TOKEN@" is replaced by a per-run secret: the shell refuses messages without it,
// so a frame that reaches the message handler directly cannot call anything.

namespace brimble::shell {

// The scripts below and kDeliverBatchJs spell this name out instead of using the constant, so a
// new name has to be changed in all of them. The core script defines the property as neither
// writable nor configurable, which keeps page code from replacing it, and returns at once if it is
// already there. The object itself stays open for additions, which is how `dialog` and
// `notification` get onto it. Its `listen` stores the handler before it calls the shell, so an
// event that comes ahead of the reply is not missed; a refused call takes the handler out again.
inline constexpr const char* kBridgeGlobal = "__BRIMBLE__";
// The core script spells this name out too. A message has three lines: the token, the command as a
// JSON string, and the arguments, 'J' before JSON or 'B' before an array of bytes.
// invoke('plugin:app|name') ends in "J{}", and a Uint8Array of 1 and 2 in "B[1,2]". Quoting the
// command escapes any newline in it, so the lines stay apart. A reply must be a non-empty string:
// '1' (code 49) and then the JSON result, with "1" alone meaning null; after any other first
// character the rest is the error text with which the promise rejects.
inline constexpr const char* kMessageHandler = "brimble";

inline constexpr const char* kCoreBridgeJs = R"JS((function () {
  'use strict';
  if (window.__BRIMBLE__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.brimble) return;
  const TOKEN = '@TOKEN@';
  const handler = window.webkit.messageHandlers.brimble;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  // Per event name, the [id, handler] pairs as an array made anew on every change, so
  // delivery neither copies a list per event nor sees a change made by a handler.
  const listeners = new Map();
  let nextHandlerId = 1;

  function invoke(cmd, args) {
    // 'J' + JSON arguments, or 'B' + the bytes of a binary payload as a JSON array.
    let a;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const u8 = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        a = 'B[' + Array.prototype.join.call(u8, ',') + ']';
      } else {
        a = args === undefined || args === null ? '{}' : stringify(args);
        a = 'J' + (a === undefined ? '{}' : a);
      }
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return call(TOKEN + '\n' + stringify(String(cmd)) + '\n' + a);
  }

  // A call of one text argument, `key`, given as the pieces of its JSON string's body
  // (escaped, without quotes): joined once behind the call's head, a long text is copied
  // once on its way to the shell, not encoded again. Takes the array.
  function invokeText(cmd, key, pieces) {
    if (!Array.isArray(pieces)) return Promise.reject('invokeText needs an array of pieces');
    let message;
    try {
      pieces.unshift(TOKEN + '\n' + stringify(String(cmd)) + '\nJ{' + stringify(String(key)) + ':"');
      pieces.push('"}');
      message = pieces.join('');
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return call(message);
  }

  function call(message) {
    let sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return sent.then((r) => {
      if (typeof r !== 'string' || r.length === 0) throw 'Bridge failure: malformed reply';
      if (r.charCodeAt(0) === 49) return r.length > 1 ? parse(r.slice(1)) : null;
      throw r.slice(1);
    }, (e) => { throw String(e && e.message || e); });
  }

  function drop(name, id) {
    const list = listeners.get(name);
    if (!list) return;
    const rest = list.filter((pair) => pair[0] !== id);
    if (rest.length === list.length) return;
    if (rest.length === 0) listeners.delete(name);
    else listeners.set(name, rest);
  }

  function unlisten(name, id) {
    drop(name, id);
    return invoke('plugin:event|unlisten', { event: name, eventId: id });
  }

  function listen(name, cb) {
    if (typeof cb !== 'function') return Promise.reject('listen needs a handler function');
    name = String(name);
    const id = nextHandlerId++;
    listeners.set(name, (listeners.get(name) || []).concat([[id, cb]]));
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      () => () => { unlisten(name, id).catch(() => {}); },
      (e) => { drop(name, id); throw e; });
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, name, payload) {
    return invoke('plugin:event|emit_to',
      { target, event: String(name), payload: payload === undefined ? null : payload });
  }

  function send(list, name, payload) {
    for (let j = 0; j < list.length; j++) {
      const id = list[j][0];
      try {
        list[j][1]({ event: name, id, payload });
      } catch (e) {
        console.error('[bridge] listener of ' + name + ' failed:', e);
      }
    }
  }

  // Consecutive game lines in the batch's short form, [name, 1, line...], each line
  // id, text, count, (length, fg, bg, flags) * count: the segments' texts joined, each
  // segment's length in string units. Each becomes the payload the backend wrote, key
  // for key. A colour that is a number is its place in the batch's colour table.
  // Goes on from job.k; answers false, job.k where it stopped, once `until` has passed.
  // The clock is read by work done, the lines' characters and runs, so that a few long
  // lines cannot stretch a slice.
  function sendLines(name, e, job, until) {
    const colours = job.colours;
    for (let k = job.k, work = 0; k < e.length;) {
      if (work >= WORK_PER_CHECK) {
        if (performance.now() >= until) {
          job.k = k;
          return false;
        }
        work = 0;
      }
      const lineId = e[k];
      const text = e[k + 1];
      const n = e[k + 2];
      k += 3;
      work += LINE_WORK + text.length + RUN_WORK * n;
      charsSinceFrame += text.length;
      // Looked up per line, as per event: a handler may have listened or stopped.
      const list = listeners.get(name);
      if (!list) {
        k += 4 * n;
        continue;
      }
      const payload = linePayload(lineId, text, e, k, n, colours);
      k += 4 * n;
      lineOf = payload;
      lineText = text;
      lineRuns = n;
      send(list, name, payload);
    }
    return true;
  }

  // A line's payload, its segments made when first read: in a flood most lines never
  // reach the pane, and then cost no segment objects. Read or set, `segments` becomes
  // an ordinary property.
  function linePayload(lineId, text, e, k, n, colours) {
    return {
      type: 'line',
      line_id: lineId,
      get segments() {
        return ownSegments(this, segmentsOf(text, e, k, n, colours));
      },
      set segments(v) {
        ownSegments(this, v);
      },
    };
  }

  function ownSegments(p, v) {
    Object.defineProperty(p, 'segments', { value: v, writable: true, enumerable: true, configurable: true });
    return v;
  }

  function segmentsOf(text, e, k, n, colours) {
    const segments = new Array(n);
    for (let q = 0, at = 0; q < n; q++, k += 4) {
      const f = e[k + 3];
      let fg = e[k + 1];
      let bg = e[k + 2];
      if (typeof fg === 'number') fg = colours[fg];
      if (typeof bg === 'number') bg = colours[bg];
      segments[q] = { text: text.slice(at, (at += e[k])), fg, bg, bold: (f & 1) !== 0, italic: (f & 2) !== 0, underline: (f & 4) !== 0 };
    }
    return segments;
  }

  // The page's own handler reads a line's text as it came, not joined again, and its
  // number of runs without making them.
  let lineOf = null;
  let lineText = '';
  let lineRuns = 0;
  const textOfLine = (p) => (p === lineOf ? lineText : undefined);
  const runsOfLine = (p) => (p === lineOf ? lineRuns : undefined);

  // Delivers a batch's events in emission order from where the job stands; answers
  // false once `until` has passed, the job marking where to go on.
  function deliverSome(job, until) {
    const batch = job.batch;
    for (; job.i < batch.length; job.i++, job.k = 2) {
      const e = batch[job.i];
      const name = e[0];
      if (e.length !== 2) {
        if (!sendLines(name, e, job, until)) return false;
        continue;
      }
      const list = listeners.get(name);
      if (list) send(list, name, e[1]);
      if ((job.i & 31) === 31 && job.i + 1 < batch.length && performance.now() >= until) {
        job.i++;
        return false;
      }
    }
    return true;
  }

  // Batches come back to back in a flood; the page paints between them. Once a batch
  // has run since the last frame began and FRAME_SPAN_MS have passed since, the rest
  // waits for a frame, or at most FRAME_WAIT_MS, as a page that is not shown gets none.
  // Counting from the frame's start counts its own drawing too, so a heavy frame is
  // followed by less output; but output gets at least as long as the drawing took, or
  // on a busy machine, where every frame is slow, a frame would follow each slice and
  // the flood would crawl. Typed input comes before output: batches are delivered in
  // slices of SLICE_MS, so a key waits for one slice at most, and a key pressed since
  // the last frame began makes the rest wait for a frame, so it is handled, sent and
  // painted first.
  const FRAME_SPAN_MS = 40;
  // One line of no text counts LINE_WORK, a run RUN_WORK more, a character one more.
  const WORK_PER_CHECK = 8192;
  const LINE_WORK = 256;
  const RUN_WORK = 16;
  // Lines' characters between two frames, looked at between slices: past it the rest
  // waits for a frame. Each character costs the web process garbage to collect, so very
  // long lines are taken no faster than it can.
  const FRAME_CHARS = 512 * 1024;
  const FRAME_WAIT_MS = 100;
  const DRAWING_MS = 250;
  const SLICE_MS = 8;
  const waiting = [];
  let job = null;
  let frameAt = 0;
  // When output ran first after the frame began: the time between is the frame's drawing.
  let resumedAt = 0;
  let keyAt = -1;
  let ranSinceFrame = false;
  let charsSinceFrame = 0;
  let framePending = false;
  let pumping = false;
  let delivering = false;

  window.addEventListener('keydown', () => { keyAt = performance.now(); }, true);

  function frameBegun(t) {
    framePending = false;
    frameAt = t;
    ranSinceFrame = false;
    charsSinceFrame = 0;
  }

  function mustYield() {
    if (document.visibilityState === 'hidden') return false;
    if (keyAt >= frameAt || charsSinceFrame >= FRAME_CHARS) return true;
    if (!ranSinceFrame) return false;
    // At most DRAWING_MS, for a page that was idle since its last frame.
    const drawing = Math.min(resumedAt - frameAt, DRAWING_MS);
    return performance.now() - frameAt > Math.max(FRAME_SPAN_MS, 2 * drawing);
  }

  function ran() {
    if (!ranSinceFrame) resumedAt = performance.now();
    ranSinceFrame = true;
    if (!framePending) {
      framePending = true;
      requestAnimationFrame(frameBegun);
    }
  }

  function afterFrame(fn) {
    let done = false;
    let framed = false;
    const go = () => {
      if (done) return;
      done = true;
      // No frame came in time: the wait stands for one.
      if (!framed) frameBegun(performance.now());
      fn();
    };
    requestAnimationFrame((t) => {
      framed = true;
      frameBegun(t);
      setTimeout(go, 0);
    });
    setTimeout(go, FRAME_WAIT_MS);
  }

  function pump() {
    pumping = true;
    const until = performance.now() + SLICE_MS;
    for (;;) {
      if (!job && !waiting.length) {
        pumping = false;
        return;
      }
      if (mustYield()) {
        afterFrame(pump);
        return;
      }
      if (performance.now() >= until) {
        setTimeout(pump, 0);
        return;
      }
      if (!job) {
        const [text, done, local] = waiting.shift();
        if (local) {
          runLocal(local);
          continue;
        }
        try {
          const batch = parse(text);
          // A batch's colour table comes first: [0, colour, ...].
          const colours = batch.length && batch[0][0] === 0 ? batch[0] : null;
          job = { batch, colours, i: colours ? 1 : 0, k: 2, done };
        } catch (e) {
          console.error('[bridge] a batch of events failed:', e);
          done();
          continue;
        }
      }
      ran();
      let finished = true;
      delivering = true;
      try {
        finished = deliverSome(job, until);
      } catch (e) {
        console.error('[bridge] a batch of events failed:', e);
      } finally {
        delivering = false;
      }
      if (finished) {
        const done = job.done;
        job = null;
        done();
      }
    }
  }

  function runLocal(fn) {
    try {
      fn();
    } catch (e) {
      console.error('[bridge] a line of the page failed:', e);
    }
  }

  // What the page writes of its own (an echoed command, a message) takes its place among
  // the events: after every batch the page has been handed, before any handed later. A
  // listener's own lines are in their place already, and with nothing waiting now is it.
  function inOrder(fn) {
    if (delivering || (!job && !waiting.length)) fn();
    else waiting.push([null, null, fn]);
  }

  // Called by the shell with one batch (its JSON text); answers a promise, settled
  // once the batch has been delivered.
  function take(text) {
    return new Promise((done) => {
      waiting.push([text, done]);
      if (!pumping) pump();
    });
  }

  const bridge = {};
  const fixed = (v) => ({ value: v, enumerable: true, writable: false, configurable: false });
  Object.defineProperty(bridge, 'core', fixed(Object.freeze({ invoke })));
  Object.defineProperty(bridge, 'event', fixed(Object.freeze({ listen, unlisten, emit, emitTo })));
  Object.defineProperty(bridge, '__deliver', { value: take });
  Object.defineProperty(bridge, '__invokeText', { value: invokeText });
  Object.defineProperty(bridge, '__lineText', { value: textOfLine });
  Object.defineProperty(bridge, '__lineRuns', { value: runsOfLine });
  Object.defineProperty(bridge, '__inOrder', { value: inOrder });
  Object.defineProperty(window, '__BRIMBLE__', { value: bridge, enumerable: false, writable: false, configurable: false });
})();
)JS";

// Needs the core script's object, and returns if `dialog` is already there, since defining that
// fixed property again would throw. `ask`, `confirm` and `message` go through `box`, which sends
// flat arguments: box('ask', 'Delete?', 'Sure') calls plugin:dialog|ask with message 'Delete?',
// title 'Sure' and null for kind and both button labels. `open` and `save` instead pass the
// caller's object on, nested under `options`. Each of the five returns the promise of `invoke`, so
// a refusal reaches the caller as a rejection. Their names must match the dialog group in
// grant_table, or check_builtin refuses the call.
inline constexpr const char* kDialogJs = R"JS((function () {
  'use strict';
  const b = window.__BRIMBLE__;
  if (!b || b.dialog) return;
  const invoke = b.core.invoke;
  const opts = (o) => (typeof o === 'string' ? { title: o } : (o || {}));
  function box(cmd, message, options) {
    const o = opts(options);
    return invoke('plugin:dialog|' + cmd, {
      message: String(message === undefined ? '' : message),
      title: o.title === undefined ? null : String(o.title),
      kind: o.kind === undefined ? null : String(o.kind),
      okLabel: o.okLabel === undefined ? null : String(o.okLabel),
      cancelLabel: o.cancelLabel === undefined ? null : String(o.cancelLabel),
    });
  }
  Object.defineProperty(b, 'dialog', { enumerable: true, value: Object.freeze({
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    ask: (message, options) => box('ask', message, options),
    confirm: (message, options) => box('confirm', message, options),
    message: (message, options) => box('message', message, options),
  }) });
})();
)JS";

// Set up like the dialog script: it needs the core object and leaves an existing `notification`
// alone. The two permission functions return the promise of `invoke`, but `sendNotification`
// returns nothing and swallows a rejection, so a failed notification neither reaches the caller
// nor shows up as an unhandled rejection. It does not ask for permission itself; a page that cares
// has to call `isPermissionGranted` or `requestPermission` beforehand. A plain string is taken as
// the title: 'Hello' is sent as { options: { title: 'Hello' } }. The three commands used here are
// listed in the notification group of grant_table.
inline constexpr const char* kNotificationJs = R"JS((function () {
  'use strict';
  const b = window.__BRIMBLE__;
  if (!b || b.notification) return;
  const invoke = b.core.invoke;
  Object.defineProperty(b, 'notification', { enumerable: true, value: Object.freeze({
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    sendNotification: (options) => {
      const o = typeof options === 'string' ? { title: options } : (options || {});
      invoke('plugin:notification|notify', { options: o }).catch(() => {});
    },
  }) });
})();
)JS";

#ifdef BRIMBLE_TEST_BUILD
// Test builds with BRIMBLE_TEST_TRACE set: the page's performance marks and paint
// timings go to the shell's start-up trace, with the time the page gave them.
inline constexpr const char* kTraceJs = R"JS((function () {
  'use strict';
  const b = window.__BRIMBLE__;
  if (!b || typeof PerformanceObserver !== 'function') return;
  const put = (e) => b.core.invoke('__test_trace', {
    name: 'page-' + e.name, at: performance.timeOrigin + e.startTime, detail: e.detail === undefined ? null : e.detail,
  }).catch(() => {});
  for (const type of ['mark', 'paint']) {
    try {
      new PerformanceObserver((list) => list.getEntries().forEach(put)).observe({ type, buffered: true });
    } catch (e) { /* not measured by this engine */ }
  }
  put({ name: 'time-origin', startTime: 0 });
  document.addEventListener('DOMContentLoaded', () => put({ name: 'dom-loaded', startTime: performance.now() }));
})();
)JS";

// The page that BRIMBLE_TEST_BLANK_PAGE shows instead of the program's own.
inline constexpr const char* kBlankPageHtml =
    "<!DOCTYPE html><html><body><p>Brimble</p>"
    "<script>requestAnimationFrame(() => performance.mark('brimble-blank-shown'));</script></body></html>";
#endif

}  // namespace brimble::shell
