// Feeds fake "mud-output" lines to a page in headless Chromium the way the shell delivers
// them, for the page benchmarks.

// The backend offers `rate` lines per second; like the shell, each task hands the
// page every line queued since the last one (so a long frame means a bigger next
// batch). Answers the milliseconds until the last line is in the pane after a
// painted frame. `mode` "page" goes through the page's event handler; "naive"
// renders each line directly.
export const feedLines = (page, mode, from, count, rate) =>
  page.evaluate(
    ([mode, from, count, rate]) =>
      new Promise((resolve) => {
        const out = document.getElementById('game-output');
        const colours = ['#aa0000', '#00aa00', '#55ffff', '#ffff55', null];
        const event = (i) => ({
          type: 'line',
          line_id: i,
          segments: [
            { text: '[' + i + '] ', fg: '#555555', bg: null, bold: false, italic: false, underline: false },
            { text: 'A goblin swings at you', fg: colours[i % 5], bg: null, bold: i % 3 === 0, italic: false, underline: false },
            { text: ' and misses. HP: 120/120 GP: 80/80', fg: null, bg: null, bold: false, italic: false, underline: false },
          ],
        });
        const naive = (ev) => {
          const line = document.createElement('div');
          line.className = 'game-line';
          for (const s of ev.segments) {
            const span = document.createElement('span');
            span.textContent = s.text;
            if (s.fg) span.setAttribute('style', 'color: ' + s.fg);
            if (s.bold) span.className = 'bold';
            line.appendChild(span);
          }
          out.appendChild(line);
          while (out.children.length > 5000) out.firstChild.remove();
          out.scrollTop = out.scrollHeight;
        };
        const emit = (ev) => (mode === 'naive' ? naive(ev) : window.__BRIMBLE__.emit('mud-output', ev));
        const lastText = '[' + (from + count - 1) + '] ';
        const t0 = performance.now();
        let i = from;
        const chan = new MessageChannel();
        chan.port1.onmessage = () => {
          const due = from + Math.min(count, Math.ceil(((performance.now() - t0) * rate) / 1000));
          for (; i < due; i++) emit(event(i));
          if (i < from + count) {
            chan.port2.postMessage(0);
            return;
          }
          const check = () => {
            const last = out.lastElementChild;
            if (last && last.firstChild && last.firstChild.textContent === lastText) {
              requestAnimationFrame(() => resolve(performance.now() - t0));
            } else {
              requestAnimationFrame(check);
            }
          };
          check();
        };
        chan.port2.postMessage(0);
      }),
    [mode, from, count, rate],
  );

