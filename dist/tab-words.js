// The words that tab completion takes from lines of output (plain script). It runs in
// the page, where it publishes `__brimbleTabWords`, and as a worker of its own, which
// reads a flood's packed lines off the page's thread so the output keeps its pace.
(function (scope) {
  'use strict';
  var MIN_WORD_LENGTH = 3;
  // Longer runs are no word anyone completes (a hostile line's thousands of letters):
  // they are passed over, so the dictionary and its saves stay small.
  var MAX_WORD_LENGTH = 64;
  var DELIMITERS = /[\s0-9,.[\](){}"':;!?<>/\\|`~@#$%^&*+=]+/;
  var DELIMITER = new RegExp('^' + DELIMITERS.source.slice(0, -1) + '$');

  // The ASCII delimiters by code, so a flood's lines are split without the pattern.
  var ASCII_DELIMITER = new Uint8Array(128);
  for (var c = 0; c < 128; c++) ASCII_DELIMITER[c] = DELIMITER.test(String.fromCharCode(c)) ? 1 : 0;

  function isDelimiter(ch) {
    return DELIMITER.test(ch);
  }

  // The words of lines [from, to) of a pack: `text` the lines joined, `ends[i]` where
  // line i ends in it, `times[i]` when it came. Answers each key (the word lower-cased)
  // once, in the order of its first occurrence, with the word as it stood at its latest
  // occurrence and that occurrence's time: { keys, words, times }. Fed to the dictionary
  // in that order, they leave it as the lines fed one by one would, unless it is trimmed
  // meanwhile.
  function wordsOfLines(text, ends, times, from, to) {
    var keys = [];
    var words = [];
    var seen = [];
    // Keys by a hash of their letters, chained through `next`: a word seen before in
    // the pack costs no new string.
    var byHash = new Map();
    var next = [];

    // The word text[start, end), its key lower[l, l + keyLength) hashed to h, seen at `at`.
    function take(lower, l, keyLength, start, end, h, at) {
      var j = byHash.get(h);
      while (j !== undefined && !(keys[j].length === keyLength && lower.startsWith(keys[j], l))) j = next[j];
      if (j === undefined) {
        j = keys.length;
        keys.push(lower.slice(l, l + keyLength));
        words.push(text.slice(start, end));
        seen.push(at);
        next.push(byHash.get(h));
        byHash.set(h, j);
        return;
      }
      if (words[j].length !== end - start || !text.startsWith(words[j], start)) words[j] = text.slice(start, end);
      seen[j] = at;
    }

    // Letter case that changes a text's length (a few non-ASCII letters) takes the
    // words of that line one by one.
    function oneByOne(begin, finish, at) {
      var start = begin;
      for (var i = begin; i <= finish; i++) {
        if (i < finish && !isDelimiter(text[i])) continue;
        var len = i - start;
        if (len >= MIN_WORD_LENGTH && len <= MAX_WORD_LENGTH) {
          var key = text.slice(start, i).toLowerCase();
          var h = 0;
          for (var k = 0; k < key.length; k++) h = (Math.imul(h, 31) + key.charCodeAt(k)) | 0;
          take(key, 0, key.length, start, i, h, at);
        }
        start = i + 1;
      }
    }

    // One lower-case copy of the lines read, or of each line where that changes a length
    // or where a capital sigma lowers by what follows it, which may be the next line.
    var first = from === 0 ? 0 : ends[from - 1];
    var whole = to > from ? text.slice(first, ends[to - 1]) : '';
    if (whole.indexOf('\u03a3') !== -1) whole = null;
    else if ((whole = whole.toLowerCase()).length !== (to > from ? ends[to - 1] - first : 0)) whole = null;
    for (var line = from; line < to; line++) {
      var begin = line === 0 ? 0 : ends[line - 1];
      var finish = ends[line];
      var at = times[line];
      var lower = whole;
      var shift = first;
      if (lower === null) {
        lower = text.slice(begin, finish).toLowerCase();
        if (lower.length !== finish - begin) {
          oneByOne(begin, finish, at);
          continue;
        }
        shift = begin;
      }
      // The words are the runs between delimiters; each is hashed as it is scanned.
      var start = begin;
      var h = 0;
      for (var i = begin; i <= finish; i++) {
        if (i < finish) {
          var code = lower.charCodeAt(i - shift);
          if (code < 128 ? ASCII_DELIMITER[code] === 0 : !DELIMITER.test(text[i])) {
            h = (Math.imul(h, 31) + code) | 0;
            continue;
          }
        }
        var len = i - start;
        if (len >= MIN_WORD_LENGTH && len <= MAX_WORD_LENGTH) take(lower, start - shift, len, start, i, h, at);
        start = i + 1;
        h = 0;
      }
    }
    return { keys: keys, words: words, times: seen };
  }

  var inWorker = typeof scope.window === 'undefined' && typeof scope.postMessage === 'function' && typeof scope.importScripts === 'function';
  if (inWorker) {
    // One message per pack: { id, text, ends, times }; the answer carries its id.
    scope.onmessage = function (e) {
      var m = e.data;
      var r = wordsOfLines(m.text, m.ends, m.times, 0, m.ends.length);
      r.id = m.id;
      scope.postMessage(r);
    };
  } else {
    scope.__brimbleTabWords = {
      MIN_WORD_LENGTH: MIN_WORD_LENGTH,
      MAX_WORD_LENGTH: MAX_WORD_LENGTH,
      isDelimiter: isDelimiter,
      wordsOfLines: wordsOfLines,
    };
  }
})(typeof self !== 'undefined' ? self : this);
