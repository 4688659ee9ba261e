// Bridge throughput of the real program (test build) under Xvfb:
//   events per second delivered to a page listener (emitted from a worker thread),
//   round trips per second of a trivial command, one at a time and 256 in flight.
// Baselines from the same run: the page calling its listener directly, and a raw
// message to the shell that is refused at once (no queue, no dispatcher).
// Run: bash bench/bridge.sh
import { inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';

const EVENTS = Number(process.env.BENCH_EVENTS || 200000);
const CALLS = Number(process.env.BENCH_CALLS || 5000);

const service = await startVersionService();
const driver = await startDriver();
let session;
try {
  session = await openProgram(driver);
  const r = await inPage(session, `
    const B = window.__BRIMBLE__;
    const [EVENTS, CALLS] = arguments;
    const now = () => performance.now();
    let n = 0;
    const cb = (e) => { if (e.payload === n) n++; };
    const unlisten = await B.event.listen('bench-event', cb);
    await B.core.invoke('__test_emit_events', { count: 1000, event: 'bench-event' }); // warm up
    n = 0;
    let t = now();
    await B.core.invoke('__test_emit_events', { count: EVENTS, event: 'bench-event' });
    const eventsMs = now() - t;
    const delivered = n;
    unlisten();

    n = 0;
    t = now();
    for (let i = 0; i < EVENTS; i++) cb({ event: 'bench-event', id: 1, payload: i });
    const directMs = now() - t;

    for (let i = 0; i < 200; i++) await B.core.invoke('get_app_version');
    t = now();
    for (let i = 0; i < CALLS; i++) await B.core.invoke('get_app_version');
    const seqMs = now() - t;

    t = now();
    for (let i = 0; i < CALLS; i += 256) {
      const batch = [];
      for (let j = 0; j < 256 && i + j < CALLS; j++) batch.push(B.core.invoke('get_app_version'));
      await Promise.all(batch);
    }
    const parMs = now() - t;

    const raw = window.webkit.messageHandlers.brimble;
    t = now();
    for (let i = 0; i < CALLS; i++) await raw.postMessage('x');
    const rawMs = now() - t;

    t = now();
    for (let i = 0; i < CALLS; i++) await B.core.invoke('plugin:app|version');
    const shellMs = now() - t;
    return { eventsMs, delivered, directMs, seqMs, parMs, rawMs, shellMs };
  `, EVENTS, CALLS);
  if (!r.ok) throw new Error(String(r.value));
  const v = r.value;
  const rate = (count, ms) => count / (ms / 1000);
  const fmt = (x) => Math.round(x).toLocaleString('en-US');
  const events = rate(EVENTS, v.eventsMs);
  const direct = rate(EVENTS, v.directMs);
  const seq = rate(CALLS, v.seqMs);
  const par = rate(CALLS, v.parMs);
  const raw = rate(CALLS, v.rawMs);
  const shell = rate(CALLS, v.shellMs);
  console.log(`events delivered to a page listener: ${fmt(events)}/s (${v.delivered} of ${EVENTS} in order)`);
  console.log(`  baseline, page calling the listener itself: ${fmt(direct)}/s; bridge/baseline ${(events / direct).toFixed(3)}`);
  console.log(`round trips of get_app_version, one at a time: ${fmt(seq)}/s`);
  console.log(`round trips of get_app_version, 256 in flight: ${fmt(par)}/s`);
  console.log(`round trips of plugin:app|version (shell only): ${fmt(shell)}/s`);
  console.log(`  baseline, raw message refused at once: ${fmt(raw)}/s; invoke/raw ${(seq / raw).toFixed(3)}`);
} finally {
  if (session) await session.quit().catch(() => {});
  await driver.stop();
  await service.close();
}
