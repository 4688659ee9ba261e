// Output search (plain script): Ctrl+F opens a find bar above the output that marks
// every occurrence of its text in the shown lines and walks between them.
(function () {
  'use strict';
  var DELAY_MS = 150;
  var TEXTS = { of: ' of ', none: 'No matches' };

  var bar = document.getElementById('output-search-bar');
  var field = document.getElementById('output-search-input');
  var countEl = document.getElementById('output-search-count');
  var output = document.getElementById('game-output');

  var isOpen = false;
  var matches = [];
  var activeIndex = -1;
  var timer = null;
  // Lower-cased text of each line element, kept while the element lives: a line
  // whose text lacks the query holds no match, so its nodes are never walked.
  var lowered = new WeakMap();
  var markedLines = [];

  // Lower case of the same length, so offsets in the lowered text are offsets in
  // the shown text (a few letters grow when lowered; those keep their case).
  function lower(text) {
    var lc = text.toLowerCase();
    if (lc.length === text.length) return lc;
    var out = '';
    for (var i = 0; i < text.length; i++) {
      var c = text[i].toLowerCase();
      out += c.length === 1 ? c : text[i];
    }
    return out;
  }

  function lineText(line) {
    var t = lowered.get(line);
    if (t === undefined) {
      t = lower(line.textContent);
      lowered.set(line, t);
    }
    return t;
  }

  function setCount() {
    if (!countEl) return;
    if (matches.length > 0 && activeIndex >= 0) countEl.textContent = activeIndex + 1 + TEXTS.of + matches.length;
    else countEl.textContent = field && field.value !== '' && matches.length === 0 ? TEXTS.none : '';
  }

  function clearMarks() {
    for (var i = 0; i < markedLines.length; i++) {
      var marks = markedLines[i].querySelectorAll('mark.search-hit');
      var parents = [];
      for (var j = 0; j < marks.length; j++) {
        var m = marks[j];
        var p = m.parentNode;
        if (!p) continue;
        p.replaceChild(document.createTextNode(m.textContent), m);
        if (parents.indexOf(p) < 0) parents.push(p);
      }
      for (var k = 0; k < parents.length; k++) parents[k].normalize();
    }
    markedLines = [];
    matches = [];
    activeIndex = -1;
    if (countEl) countEl.textContent = '';
  }

  // Marks every match of the line's whole text, so a match that crosses colour runs
  // is found too; it then gets one mark per run it covers.
  function markLine(line, text, query, found) {
    var nodes = [];
    var starts = [];
    var walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    var offset = 0;
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      nodes.push(n);
      starts.push(offset);
      offset += n.nodeValue.length;
    }
    var pieces = nodes.map(function () { return []; });
    var k = 0;
    for (var at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) {
      var end = at + query.length;
      var match = [];
      found.push(match);
      while (k < nodes.length && starts[k] + nodes[k].nodeValue.length <= at) k++;
      for (var j = k; j < nodes.length && starts[j] < end; j++) {
        var len = nodes[j].nodeValue.length;
        var from = Math.max(at - starts[j], 0);
        var to = Math.min(end - starts[j], len);
        if (to > from) pieces[j].push({ from: from, to: to, match: match });
      }
    }
    for (var i = 0; i < nodes.length; i++) if (pieces[i].length > 0) splitNode(nodes[i], pieces[i]);
  }

  function splitNode(node, pieces) {
    var value = node.nodeValue;
    var frag = document.createDocumentFragment();
    var pos = 0;
    for (var i = 0; i < pieces.length; i++) {
      var p = pieces[i];
      if (p.from > pos) frag.appendChild(document.createTextNode(value.slice(pos, p.from)));
      var mark = document.createElement('mark');
      mark.className = 'search-hit';
      mark.textContent = value.slice(p.from, p.to);
      frag.appendChild(mark);
      p.match.push(mark);
      pos = p.to;
    }
    if (pos < value.length) frag.appendChild(document.createTextNode(value.slice(pos)));
    node.parentNode.replaceChild(frag, node);
  }

  function search() {
    timer = null;
    clearMarks();
    var raw = field ? field.value : '';
    if (raw === '' || !output) {
      setCount();
      return;
    }
    var query = lower(raw);
    var found = [];
    // Lines are the pane's children; walking siblings keeps no live collection that
    // every inserted mark would invalidate.
    for (var line = output.firstElementChild; line; line = line.nextElementSibling) {
      if (!line.classList.contains('game-line')) continue;
      var text = lineText(line);
      if (text.indexOf(query) < 0) continue;
      markLine(line, text, query, found);
      markedLines.push(line);
    }
    matches = found;
    if (matches.length > 0) goTo(matches.length - 1);
    else setCount();
  }

  // Scrolling reads the layout that the new marks changed; in the next frame that
  // layout is done once, with the frame's own, instead of inside the search.
  var scrollFrame = null;
  function scrollLater(m) {
    var raf = window.requestAnimationFrame;
    var go = function () {
      scrollFrame = null;
      if (m.isConnected && typeof m.scrollIntoView === 'function') m.scrollIntoView({ block: 'center', behavior: 'smooth' });
    };
    if (typeof raf !== 'function') return go();
    if (scrollFrame !== null) window.cancelAnimationFrame(scrollFrame);
    scrollFrame = raf(go);
  }

  function goTo(index) {
    if (matches.length === 0) return;
    var setActive = function (match, on) {
      for (var j = 0; j < match.length; j++) match[j].classList.toggle('search-hit-active', on);
    };
    if (activeIndex >= 0 && activeIndex < matches.length) setActive(matches[activeIndex], false);
    var n = matches.length;
    activeIndex = ((index % n) + n) % n;
    var m = matches[activeIndex];
    setActive(m, true);
    scrollLater(m[0]);
    setCount();
  }

  function next() {
    if (matches.length > 0) goTo(activeIndex + 1);
  }

  function prev() {
    if (matches.length > 0) goTo(activeIndex - 1);
  }

  function open() {
    if (!bar || !field) return;
    if (isOpen) {
      field.focus();
      field.select();
      return;
    }
    isOpen = true;
    bar.classList.remove('hidden');
    field.value = '';
    if (countEl) countEl.textContent = '';
    field.focus();
    // The lines' texts are read while the user types the query, not in the first search.
    var raf = window.requestAnimationFrame || function (fn) { return setTimeout(fn, 0); };
    raf(prime);
  }

  function prime() {
    if (!isOpen || !output) return;
    for (var line = output.firstElementChild; line; line = line.nextElementSibling) {
      if (line.classList.contains('game-line')) lineText(line);
    }
  }

  function close() {
    if (!isOpen) return;
    isOpen = false;
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    bar.classList.add('hidden');
    clearMarks();
    var input = document.getElementById('command-input');
    if (input) input.focus();
  }

  document.addEventListener('keydown', function (ev) {
    if ((ev.ctrlKey || ev.metaKey) && ev.key === 'f') {
      ev.preventDefault();
      open();
    } else if (ev.key === 'Escape' && isOpen) {
      ev.preventDefault();
      close();
    }
  });

  if (field) {
    field.addEventListener('input', function () {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(search, DELAY_MS);
    });
    field.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        if (ev.shiftKey) prev();
        else next();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        close();
      }
    });
  }
  var bind = function (id, fn) {
    var b = document.getElementById(id);
    if (b) b.addEventListener('click', fn);
  };
  bind('output-search-prev', prev);
  bind('output-search-next', next);
  bind('output-search-close', close);

  window.OutputSearch = { open: open, close: close };
})();
