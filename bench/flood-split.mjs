// Where the web process's time goes per line of the game's stream, from the perf
// samples bench/flood.sh takes with BENCH_PERF_DIR set (see bench/flood-split.sh):
// per case (plain, log, trig, triglog) the median over its rounds of the CPU time per
// line in each part, the JS functions named through the JIT's dump.
// Run: node bench/flood-split.mjs DIR LINES
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const [dir, lines] = [process.argv[2], Number(process.argv[3] || 86215)];
const HZ = 1999;
const LOG = /segmentsToHtml|formatLogLine|pushLogLine|pushGameLine|pushRuns|spanOpen|sgrOpen|escHtml|jsonBody|hexColour|invokeText|\/\[&<>|\/\["|logLine|getLogTimestamp|append#|pump#/;
const HIGHLIGHT = /onTriggerMatches|highlightLine|paintMatches|findLine|highlightMatchInLine|paintAt|paintPiece|applyHighlightStyle|applyLineHighlight|pieceOf|styledSpan/;

function part(comm, sym, dso) {
  if (/^HeapHelper|ollector/.test(comm)) return 'garbage: the collector\'s threads';
  if (comm.startsWith('JITWorker')) return 'other threads: compiling JS';
  if (!comm.startsWith('WebKitWebProces')) return `other threads: ${comm.trim()}`;
  if (dso.includes('jitted-') || sym.startsWith('JSC-')) {
    if (LOG.test(sym)) return 'main: JS, log building';
    if (HIGHLIGHT.test(sym)) return 'main: JS, highlight events and their spans';
    return 'main: JS, the rest (line road, output view, words)';
  }
  if (dso.includes('javascriptcore')) return 'main: JS engine (JSON, strings, garbage on the main thread)';
  if (dso.includes('webkit2gtk')) return 'main: WebCore (bridge messages, DOM, style, layout, paint)';
  if (dso.includes('kernel')) return 'main: kernel (page faults, unmapping)';
  if (/cairo|pixman|freetype|harfbuzz|fontconfig|pango/.test(dso)) return 'main: cairo, pixman, fonts';
  if (dso.includes('libc.so')) return 'main: libc';
  return 'main: other libraries';
}

function split(file) {
  const jit = file.replace(/\.data$/, '.jit');
  if (!fs.existsSync(jit)) execFileSync('perf', ['inject', '--jit', '-i', file, '-o', jit], { stdio: 'ignore' });
  const out = execFileSync('perf', ['script', '-i', jit, '-F', 'comm,tid,ip,sym,dso'], { encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
  const counts = new Map();
  for (const line of out.split('\n')) {
    const m = /^\s*(.+?)\s+\d+\s+[0-9a-f]+\s+(.*)\s+\((.*)\)\s*$/.exec(line);
    if (!m) continue;
    const k = part(m[1], m[2], m[3]);
    counts.set(k, (counts.get(k) || 0) + 1);
  }
  return counts;
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const CASES = ['plain', 'log', 'trig', 'triglog'];
const byCase = new Map(CASES.map((c) => [c, []]));
for (const f of fs.readdirSync(dir).sort()) {
  const m = /^([a-z]+)-\d+\.data$/.exec(f);
  if (m && byCase.has(m[1])) byCase.get(m[1]).push(split(`${dir}/${f}`));
}
const parts = [...new Set([...byCase.values()].flat().flatMap((c) => [...c.keys()]))].sort();
const us = (n) => (n / HZ) * 1e6 / lines;
const cell = (c, k) => (byCase.get(c).length ? median(byCase.get(c).map((m) => us(m.get(k) || 0))).toFixed(1) : '-').padStart(9);
console.log(`µs per line (median of ${CASES.map((c) => `${c} ${byCase.get(c).length}`).join(', ')} rounds)`.padEnd(66) + CASES.map((c) => c.padStart(9)).join(''));
for (const k of parts) console.log(k.padEnd(66) + CASES.map((c) => cell(c, k)).join(''));
console.log('total'.padEnd(66) + CASES.map((c) => (byCase.get(c).length ? median(byCase.get(c).map((m) => us([...m.values()].reduce((a, b) => a + b, 0)))).toFixed(1) : '-').padStart(9)).join(''));
