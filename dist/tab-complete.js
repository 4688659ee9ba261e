// Tab completion (plain script): words seen in the game's output, newest first,
// completed into the command input by Tab and stepped through by further presses.
(function () {
  'use strict';
  var MAX_WORDS = 5000;
  var TRIM_ABOVE = MAX_WORDS + 500;
  var MIN_WORD_LENGTH = 3;
  var SAVE_INTERVAL_MS = 60000;
  var STORAGE_KEY = 'brimble-tab-complete-dict';
  var DELIMITERS = /[\s0-9,.[\](){}"':;!?<>/\\|`~@#$%^&*+=]+/;
  var DELIMITER = new RegExp('^' + DELIMITERS.source.slice(0, -1) + '$');

  // key (lower case) → { word, lastSeen }; a Map, so game words such as
  // "constructor" or "__proto__" are only keys. Its order breaks ties.
  var dictionary = new Map();
  var cycle = null;
  var dirty = false;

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

  function trim() {
    var entries = Array.from(dictionary);
    entries.sort(function (a, b) {
      return a[1].lastSeen - b[1].lastSeen;
    });
    var drop = entries.length - MAX_WORDS;
    for (var i = 0; i < drop; i++) dictionary.delete(entries[i][0]);
  }

  function feedLine(text) {
    if (typeof text !== 'string' || text === '') return;
    var now = Date.now();
    var took = false;
    var start = 0;
    var n = text.length;
    // The words are the runs between delimiters.
    for (var i = 0; i <= n; i++) {
      if (i < n && !delimiterAt(text, i)) continue;
      if (i - start >= MIN_WORD_LENGTH) {
        var w = text.slice(start, i);
        var key = w.toLowerCase();
        var e = dictionary.get(key);
        if (e) {
          e.word = w;
          e.lastSeen = now;
        } else {
          dictionary.set(key, { word: w, lastSeen: now });
        }
        took = true;
      }
      start = i + 1;
    }
    if (took) dirty = true;
    if (dictionary.size > TRIM_ABOVE) trim();
  }

  function getMatches(prefix) {
    if (!prefix) return [];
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
      if (typeof x.t !== 'number' || !isFinite(x.t)) continue;
      dictionary.set(x.k, { word: x.o, lastSeen: x.t });
    }
    if (dictionary.size > TRIM_ABOVE) trim();
  }

  load();
  setInterval(save, SAVE_INTERVAL_MS);
  window.addEventListener('beforeunload', save);

  window.TabComplete = { feedLine: feedLine, handleTab: handleTab, resetCycle: resetCycle };
})();
