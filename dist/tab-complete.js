// Tab completion (plain script): words seen in the game's output, newest first,
// completed into the command input by Tab and stepped through by further presses.
(function () {
  'use strict';
  // The words of a line: tab-words.js, loaded before this script.
  var WORDS = window.__brimbleTabWords;
  var MAX_WORDS = 5000;
  var TRIM_ABOVE = MAX_WORDS + 500;
  var MAX_WORD_LENGTH = WORDS.MAX_WORD_LENGTH;
  var SAVE_INTERVAL_MS = 60000;
  var STORAGE_KEY = 'brimble-tab-complete-dict';
  // Lines wait in a queue while they arrive and are fed once the page is idle, or
  // before anything reads the dictionary; past either bound, each new line feeds the
  // oldest. The characters' bound holds when every line is long. A Tab pressed in a
  // flood feeds all that waits first: the bounds keep that to a few tens of
  // milliseconds, where a hundred thousand lines held the key for over a tenth of a second.
  var QUEUE_BOUND = 20000;
  var QUEUE_CHARS = 2 << 20;
  var PACK_LINES = 1000;
  var IDLE_MS = 100;
  var SLICE_MS = 4;
  // Every full pack goes to a worker of its own, which answers its words once each:
  // in a flood the page's thread only queues the lines, where reading them took a
  // quarter of its time. Answers are fed in the queue's order; a pack the page had to
  // feed itself meanwhile (a Tab, a save, the bound) drops its answer. The idle feed
  // waits this long for an answer before it reads the pack itself.
  var WORKER_SCRIPT = 'tab-words.js';
  var ANSWER_WAIT_MS = 1000;
  // Words are taken from a line's first characters only, as many as the output pane
  // shows of it: a hostile line costs no more than one it can display.
  var LINE_CHARS = 4096;
  // Work between looks at the clock while feeding, in characters (a line counts a few
  // more), so that long lines cannot stretch a slice.
  var WORK_PER_CHECK = 8192;
  var LINE_WORK = 32;

  // key (lower case) → { word, lastSeen, key }; a Map, so game words such as
  // "constructor" or "__proto__" are only keys. Its order breaks ties.
  var dictionary = new Map();
  var cycle = null;
  var dirty = false;
  // The queue: the newest lines as they came, and the older ones packed by PACK_LINES
  // into one string each with the lines' ends and times. A flood's worth of small
  // strings outliving its garbage would hold several times their size in memory.
  var arriving = [];
  var arrivingTimes = [];
  var packs = [];
  var packFed = 0; // lines of packs[0] already fed
  var queued = 0;
  var queuedChars = 0;
  var lastArrival = 0;
  var idleTimer = false;
  var worker; // undefined until the first full pack; null when there is none
  var nextPackId = 1;

  // A copy that shares nothing with the text it came from: the engine's slices keep
  // their whole original alive, so a kept word would hold its line, or a pack of lines.
  // (This plain script cannot import the page's helper of the same work.)
  function ownText(s) {
    return JSON.parse(JSON.stringify(s));
  }

  // Seen now as `word`: updates the key's entry or adds one.
  function remember(key, word, lastSeen) {
    var e = dictionary.get(key);
    if (e) {
      if (e.word !== word) e.word = ownText(word);
      e.lastSeen = lastSeen;
      return;
    }
    key = ownText(key);
    word = word === key ? key : ownText(word);
    dictionary.set(key, { word: word, lastSeen: lastSeen, key: key });
  }

  function trim() {
    var entries = Array.from(dictionary.values());
    entries.sort(function (a, b) {
      return a.lastSeen - b.lastSeen;
    });
    var drop = entries.length - MAX_WORDS;
    for (var i = 0; i < drop; i++) dictionary.delete(entries[i].key);
  }

  // The words of some lines, as WORDS.wordsOfLines answers them.
  function feedWords(r) {
    for (var j = 0; j < r.keys.length; j++) remember(r.keys[j], r.words[j], r.times[j]);
    if (r.keys.length) dirty = true;
    if (dictionary.size > TRIM_ABOVE) trim();
  }

  function newKeys(r) {
    var n = 0;
    for (var j = 0; j < r.keys.length; j++) if (!dictionary.has(r.keys[j])) n++;
    return n;
  }

  // Lines [from, to) of a pack, as if fed one by one: at once, unless the dictionary
  // would pass the trim's size on the way, where the lines go one by one.
  function feedPackLines(p, from, to, answer) {
    var r = answer || WORDS.wordsOfLines(p.text, p.ends, p.times, from, to);
    if (to - from === 1 || dictionary.size + newKeys(r) <= TRIM_ABOVE) {
      feedWords(r);
      return;
    }
    for (var q = from; q < to; q++) feedWords(WORDS.wordsOfLines(p.text, p.ends, p.times, q, q + 1));
  }

  function pack() {
    var ends = new Int32Array(arriving.length);
    var end = 0;
    for (var i = 0; i < arriving.length; i++) ends[i] = end += arriving[i].length;
    var p = { text: arriving.join(''), ends: ends, times: arrivingTimes, id: 0, sentAt: 0, answer: null };
    packs.push(p);
    arriving = [];
    arrivingTimes = [];
    return p;
  }

  function startWorker() {
    worker = null;
    if (typeof Worker !== 'function') return;
    try {
      worker = new Worker(WORKER_SCRIPT);
    } catch (e) {
      worker = null;
      return;
    }
    worker.onmessage = onAnswer;
    // The packs it had are read here.
    worker.onerror = worker.onmessageerror = function () {
      if (worker) worker.terminate();
      worker = null;
    };
  }

  function send(p) {
    if (worker === undefined) startWorker();
    if (!worker) return;
    p.id = nextPackId++;
    p.sentAt = Date.now();
    try {
      worker.postMessage({ id: p.id, text: p.text, ends: p.ends, times: p.times });
    } catch (e) {
      p.id = 0;
    }
  }

  function waitsForAnswer(p) {
    return !!worker && p.id !== 0 && p.answer === null && Date.now() - p.sentAt < ANSWER_WAIT_MS;
  }

  function dropHead() {
    var p = packs.shift();
    queued -= p.ends.length - packFed;
    queuedChars -= p.text.length - (packFed === 0 ? 0 : p.ends[packFed - 1]);
    packFed = 0;
  }

  // Feeds the answered packs at the head of the queue. A pack the page has begun to
  // feed itself is left to it: its answer is of the whole pack.
  function feedAnswered() {
    while (packs.length && packFed === 0 && packs[0].answer) {
      var p = packs[0];
      feedPackLines(p, 0, p.ends.length, p.answer);
      dropHead();
    }
  }

  function onAnswer(e) {
    var r = e.data;
    if (!r || !Array.isArray(r.keys)) return;
    for (var i = 0; i < packs.length; i++) {
      if (packs[i].id === r.id) {
        packs[i].answer = r;
        break;
      }
    }
    feedAnswered();
  }

  function feedOldest() {
    feedAnswered();
    if (packs.length === 0) {
      if (arriving.length === 0) return 0;
      pack();
    }
    var p = packs[0];
    var from = packFed === 0 ? 0 : p.ends[packFed - 1];
    var to = p.ends[packFed];
    feedPackLines(p, packFed, packFed + 1);
    if (++packFed === p.ends.length) {
      packFed = 0;
      packs.shift();
    }
    queued--;
    queuedChars -= to - from;
    return to - from;
  }

  function feedQueued() {
    feedAnswered();
    if (arriving.length) pack();
    while (packs.length) {
      var p = packs[0];
      feedPackLines(p, packFed, p.ends.length, packFed === 0 ? p.answer : null);
      dropHead();
    }
  }

  // Waits while lines keep arriving, then feeds a few milliseconds' worth at a time.
  function onIdle() {
    idleTimer = false;
    feedAnswered();
    if (queued === 0) return;
    if (Date.now() - lastArrival < IDLE_MS || (packs.length && packFed === 0 && waitsForAnswer(packs[0]))) {
      idleTimer = true;
      setTimeout(onIdle, IDLE_MS);
      return;
    }
    var until = Date.now() + SLICE_MS;
    var work = 0;
    while (queued > 0) {
      work += feedOldest() + LINE_WORK;
      if (work >= WORK_PER_CHECK) {
        if (Date.now() >= until) break;
        work = 0;
      }
    }
    if (queued > 0) {
      idleTimer = true;
      setTimeout(onIdle, 0);
    }
  }

  function feedLine(text) {
    if (typeof text !== 'string' || text === '') return;
    // A copy of the kept part, so the queue does not hold the whole line.
    if (text.length > LINE_CHARS) text = ownText(text.slice(0, LINE_CHARS));
    var now = Date.now();
    if (queued >= QUEUE_BOUND) feedOldest();
    while (queued > 0 && queuedChars + text.length > QUEUE_CHARS) feedOldest();
    arriving.push(text);
    arrivingTimes.push(now);
    queued++;
    queuedChars += text.length;
    if (arriving.length === PACK_LINES) send(pack());
    lastArrival = now;
    if (!idleTimer) {
      idleTimer = true;
      setTimeout(onIdle, IDLE_MS);
    }
  }

  function getMatches(prefix) {
    if (!prefix) return [];
    feedQueued();
    var p = prefix.toLowerCase();
    var found = [];
    dictionary.forEach(function (e, key) {
      if (key.length > p.length && key.startsWith(p)) found.push(e);
    });
    // Stable: equal times keep the map's order.
    found.sort(function (a, b) {
      return b.lastSeen - a.lastSeen;
    });
    return found.map(function (e) {
      return e.word;
    });
  }

  function wordBeforeCursor(input) {
    var value = String(input.value);
    var end = typeof input.selectionStart === 'number' ? input.selectionStart : value.length;
    var start = end;
    while (start > 0 && !WORDS.isDelimiter(value[start - 1])) start--;
    return { word: value.slice(start, end), start: start, end: end };
  }

  function replace(input, at, candidate) {
    var value = String(input.value);
    input.value = value.slice(0, at.start) + candidate + value.slice(at.end);
    var pos = at.start + candidate.length;
    input.setSelectionRange(pos, pos);
  }

  function handleTab(input, reverse) {
    if (cycle) {
      var cur = wordBeforeCursor(input);
      if (cur.start === cycle.wordStart && cur.word === cycle.lastReplacement) {
        var n = cycle.matches.length;
        cycle.index = (cycle.index + (reverse ? -1 : 1) + n) % n;
        cycle.lastReplacement = cycle.matches[cycle.index];
        replace(input, cur, cycle.lastReplacement);
        return true;
      }
    }
    var at = wordBeforeCursor(input);
    if (at.word === '') return false;
    var matches = getMatches(at.word);
    if (matches.length === 0) return false;
    var index = reverse ? matches.length - 1 : 0;
    replace(input, at, matches[index]);
    cycle = { wordStart: at.start, matches: matches, index: index, lastReplacement: matches[index] };
    return true;
  }

  function resetCycle() {
    cycle = null;
  }

  function save() {
    feedQueued();
    if (!dirty) return;
    try {
      var out = [];
      dictionary.forEach(function (e, key) {
        out.push({ k: key, o: e.word, t: e.lastSeen });
      });
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify(out));
      dirty = false;
    } catch (e) {
      // storage full or unavailable: the next tick tries again
    }
  }

  function load() {
    var list;
    try {
      list = JSON.parse(window.localStorage.getItem(STORAGE_KEY));
    } catch (e) {
      return;
    }
    if (!Array.isArray(list)) return;
    for (var i = 0; i < list.length; i++) {
      var x = list[i];
      if (!x || typeof x !== 'object') continue;
      if (typeof x.k !== 'string' || x.k === '' || typeof x.o !== 'string' || x.o === '') continue;
      if (x.k.length > MAX_WORD_LENGTH) continue;
      if (typeof x.t !== 'number' || !isFinite(x.t)) continue;
      remember(x.k, x.o, x.t);
    }
    if (dictionary.size > TRIM_ABOVE) trim();
  }

  load();
  setInterval(save, SAVE_INTERVAL_MS);
  window.addEventListener('beforeunload', save);

  window.TabComplete = { feedLine: feedLine, handleTab: handleTab, resetCycle: resetCycle };
})();
