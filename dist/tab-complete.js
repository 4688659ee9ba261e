// Tab completion (plain script): words seen in the game's output, newest first,
// completed into the command input by Tab and stepped through by further presses.
(function () {
  'use strict';
  var MAX_WORDS = 5000;
  var TRIM_ABOVE = MAX_WORDS + 500;
  var MIN_WORD_LENGTH = 3;
  // Longer runs are no word anyone completes (a hostile line's thousands of letters):
  // they are passed over, so the dictionary and its saves stay small.
  var MAX_WORD_LENGTH = 64;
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
  // Words are taken from a line's first characters only, as many as the output pane
  // shows of it: a hostile line costs no more than one it can display.
  var LINE_CHARS = 4096;
  // Work between looks at the clock while feeding, in characters (a line counts a few
  // more), so that long lines cannot stretch a slice.
  var WORK_PER_CHECK = 8192;
  var LINE_WORK = 32;
  var DELIMITERS = /[\s0-9,.[\](){}"':;!?<>/\\|`~@#$%^&*+=]+/;
  var DELIMITER = new RegExp('^' + DELIMITERS.source.slice(0, -1) + '$');

  // key (lower case) → { word, lastSeen, key, hash, next }; a Map, so game words
  // such as "constructor" or "__proto__" are only keys. Its order breaks ties.
  var dictionary = new Map();
  // The same entries by a hash of their key, chained through `next`: a word of a line
  // is looked up where it stands, so a word seen before costs no new string.
  var byHash = new Map();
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

  // The ASCII delimiters by code, so the flood's lines are split without the pattern.
  var ASCII_DELIMITER = new Uint8Array(128);
  for (var c = 0; c < 128; c++) ASCII_DELIMITER[c] = DELIMITER.test(String.fromCharCode(c)) ? 1 : 0;

  function isDelimiter(ch) {
    return DELIMITER.test(ch);
  }

  function delimiterAt(text, i) {
    var code = text.charCodeAt(i);
    return code < 128 ? ASCII_DELIMITER[code] === 1 : DELIMITER.test(text[i]);
  }

  // A copy that shares nothing with the text it came from: the engine's slices keep
  // their whole original alive, so a kept word would hold its line, or a pack of lines.
  // (This plain script cannot import the page's helper of the same work.)
  function ownText(s) {
    return JSON.parse(JSON.stringify(s));
  }

  function hashOf(s, from, to) {
    var h = 0;
    for (var i = from; i < to; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
    return h;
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
    var h = hashOf(key, 0, key.length);
    e = { word: word, lastSeen: lastSeen, key: key, hash: h, next: byHash.get(h) || null };
    dictionary.set(key, e);
    byHash.set(h, e);
  }

  function forget(e) {
    dictionary.delete(e.key);
    var head = byHash.get(e.hash);
    if (head === e) {
      if (e.next) byHash.set(e.hash, e.next);
      else byHash.delete(e.hash);
      return;
    }
    for (var p = head; p; p = p.next) {
      if (p.next === e) {
        p.next = e.next;
        return;
      }
    }
  }

  function trim() {
    var entries = Array.from(dictionary.values());
    entries.sort(function (a, b) {
      return a.lastSeen - b.lastSeen;
    });
    var drop = entries.length - MAX_WORDS;
    for (var i = 0; i < drop; i++) forget(entries[i]);
  }

  // Letter case that changes a text's length (a few non-ASCII letters) takes the
  // words one by one.
  function feedWords(text, now) {
    var took = false;
    var start = 0;
    var n = text.length;
    for (var i = 0; i <= n; i++) {
      if (i < n && !delimiterAt(text, i)) continue;
      if (i - start >= MIN_WORD_LENGTH && i - start <= MAX_WORD_LENGTH) {
        var w = text.slice(start, i);
        remember(w.toLowerCase(), w, now);
        took = true;
      }
      start = i + 1;
    }
    return took;
  }

  function feedNow(text, now) {
    var lower = text.toLowerCase();
    var took;
    if (lower.length !== text.length) {
      took = feedWords(text, now);
    } else {
      took = false;
      var start = 0;
      var n = text.length;
      var h = 0;
      // The words are the runs between delimiters; each is hashed as it is scanned.
      for (var i = 0; i <= n; i++) {
        if (i < n && !delimiterAt(text, i)) {
          h = (Math.imul(h, 31) + lower.charCodeAt(i)) | 0;
          continue;
        }
        var len = i - start;
        if (len >= MIN_WORD_LENGTH && len <= MAX_WORD_LENGTH) {
          var e = byHash.get(h);
          while (e && !(e.key.length === len && lower.startsWith(e.key, start))) e = e.next;
          if (e) {
            if (e.word.length !== len || !text.startsWith(e.word, start)) e.word = ownText(text.slice(start, i));
            e.lastSeen = now;
          } else {
            remember(lower.slice(start, i), text.slice(start, i), now);
          }
          took = true;
        }
        start = i + 1;
        h = 0;
      }
    }
    if (took) dirty = true;
    if (dictionary.size > TRIM_ABOVE) trim();
  }

  function pack() {
    var ends = new Int32Array(arriving.length);
    var end = 0;
    for (var i = 0; i < arriving.length; i++) ends[i] = end += arriving[i].length;
    packs.push({ text: arriving.join(''), ends: ends, times: arrivingTimes });
    arriving = [];
    arrivingTimes = [];
  }

  function feedOldest() {
    if (packs.length === 0) pack();
    var p = packs[0];
    var from = packFed === 0 ? 0 : p.ends[packFed - 1];
    var to = p.ends[packFed];
    var now = p.times[packFed];
    if (++packFed === p.ends.length) {
      packs.shift();
      packFed = 0;
    }
    queued--;
    queuedChars -= to - from;
    // Kept words are copies, so the line can stay a slice of its pack.
    feedNow(p.text.slice(from, to), now);
    return to - from;
  }

  function feedQueued() {
    while (queued > 0) feedOldest();
  }

  // Waits while lines keep arriving, then feeds a few milliseconds' worth at a time.
  function onIdle() {
    idleTimer = false;
    if (queued === 0) return;
    if (Date.now() - lastArrival < IDLE_MS) {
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
    if (arriving.length === PACK_LINES) pack();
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
    while (start > 0 && !isDelimiter(value[start - 1])) start--;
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
