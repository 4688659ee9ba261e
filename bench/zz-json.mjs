import { acceptDisclaimer, inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
const service = await startVersionService();
const driver = await startDriver({ env: { BRIMBLE_TEST_USER_CONSOLE: '1' } });
const session = await openProgram(driver);
try {
  await acceptDisclaimer(session);
  const r = await inPage(session, `
    const cols = ['#cd0000','#00cd00','#cdcd00','#0000ee','#cd00cd','#00cdcd','#e5e5e5','#ff0000','#00ff00','#ffff00','#5c5cff','#ff00ff','#00ffff','#ffffff','#7f7f7f'];
    let seed = 7; const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    const word = () => 'abcdefghij'.slice(0, 3 + Math.floor(rnd() * 6));
    const lines = [];
    for (let i = 0; i < 1024; i++) { const segs = []; for (let k = 0; k < 4; k++) { let t = ''; while (t.length < 18) t += word() + ' '; segs.push([t, rnd() < 0.2 ? null : cols[Math.floor(rnd()*15)], null, rnd() < 0.3 ? 1 : 0]); } lines.push(segs); }
    const A = JSON.stringify(lines.map((s, i) => ['mud-output', 0, i, ...s.flat()]));
    const table = new Map(); const ci = (c) => { if (c === null) return 0; if (!table.has(c)) table.set(c, table.size + 1); return table.get(c); };
    const Bl = lines.map((s, i) => ['mud-output', 1, i, ...s.flatMap((x) => [x[0], ci(x[1]), ci(x[2]), x[3]])]);
    const B = JSON.stringify([['', ...table.keys()], ...Bl]);
    const F = JSON.stringify(lines.map((s, i) => ['mud-output', { type: 'line', line_id: i, segments: s.map((x) => ({ text: x[0], fg: x[1], bg: x[2], bold: !!(x[3] & 1), italic: false, underline: false })) }]));
    const expandA = (b) => { const out = []; for (const e of b) { const segs = []; for (let k = 3; k < e.length; k += 4) { const f = e[k + 3]; segs.push({ text: e[k], fg: e[k+1], bg: e[k+2], bold: (f & 1) !== 0, italic: (f & 2) !== 0, underline: (f & 4) !== 0 }); } out.push({ type: 'line', line_id: e[2], segments: segs }); } return out; };
    const expandB = (b) => { const t = b[0]; t[0] = null; const out = []; for (let i = 1; i < b.length; i++) { const e = b[i]; const segs = []; for (let k = 3; k < e.length; k += 4) { const f = e[k + 3]; segs.push({ text: e[k], fg: t[e[k+1]], bg: t[e[k+2]], bold: (f & 1) !== 0, italic: (f & 2) !== 0, underline: (f & 4) !== 0 }); } out.push({ type: 'line', line_id: e[2], segments: segs }); } return out; };
    const res = { F: [0, 0], A: [0, 0], B: [0, 0], sizes: [F.length, A.length, B.length] };
    const keep = [];
    for (let it = 0; it < 40; it++) {
      for (const [n, s, ex] of [['F', F, null], ['A', A, expandA], ['B', B, expandB]]) {
        const t0 = performance.now(); const p = JSON.parse(s); const t1 = performance.now(); const o = ex ? ex(p) : p; const t2 = performance.now();
        keep.push(o); if (keep.length > 12) keep.shift();
        if (it >= 5) { res[n][0] += t1 - t0; res[n][1] += t2 - t1; }
      }
    }
    return res;`);
  console.log(JSON.stringify(r));
} finally {
  await session.quit().catch(() => {});
  await driver.stop();
  await service.close();
}
