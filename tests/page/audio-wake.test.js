import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './harness.js';

// A context whose state changes only when its suspend or resume has gone through (a
// microtask later), as a real one's does; its tones end when the test says so.
function fakeWindow(log) {
  const tones = [];
  class AudioContext {
    constructor() {
      log.push('context');
      this.state = 'suspended';
      this.currentTime = 0;
      this.destination = {};
    }
    resume() {
      log.push('resume');
      return Promise.resolve().then(() => { this.state = 'running'; });
    }
    suspend() {
      log.push('suspend');
      return Promise.resolve().then(() => { this.state = 'suspended'; });
    }
    createOscillator() {
      const osc = { frequency: {}, connect() {}, disconnect() {}, start() {}, stop() { tones.push(osc); } };
      return osc;
    }
    createGain() {
      return { gain: {}, connect() {}, disconnect() {} };
    }
  }
  return { win: { AudioContext }, endTone: () => tones.shift().onended() };
}

const ticks = () => new Promise((r) => setTimeout(r, 0));

test('the audio context rests while no wake tone plays and wakes for the next', async () => {
  const { ns } = await loadModule('audio-wake.js');
  const log = [];
  const { win, endTone } = fakeWindow(log);
  const audio = ns.createAudioWake(win);
  audio.unlock();
  await ticks();
  assert.deepEqual(log, ['context', 'resume', 'suspend'], 'made and started by the gesture, then suspended');
  const ctx = audio.getAudioCtx();
  await ticks();
  log.length = 0;

  // Two tones at once: the context stays up until the last has ended.
  const first = audio.wakeBluetooth();
  const second = audio.wakeBluetooth();
  await ticks();
  assert.equal(ctx.state, 'running');
  endTone();
  await first;
  assert.ok(!log.includes('suspend'), 'one tone still plays');
  endTone();
  await second;
  await ticks();
  assert.equal(ctx.state, 'suspended');
  assert.deepEqual(log.filter((l) => l === 'suspend').length, 1);

  // A tone that starts while the suspend is on its way still gets a running context.
  const third = audio.wakeBluetooth();
  await ticks();
  assert.equal(ctx.state, 'running');
  log.length = 0;
  endTone(); // the suspend is asked for and has not gone through yet
  const fourth = audio.wakeBluetooth();
  await third;
  await ticks();
  assert.deepEqual(log, ['suspend', 'resume']);
  assert.equal(ctx.state, 'running', 'the fourth tone brought it back');
  endTone();
  await fourth;
  await ticks();
  assert.equal(ctx.state, 'suspended');
});

test('without web audio the tone resolves at once and nothing is made', async () => {
  const { ns } = await loadModule('audio-wake.js');
  const audio = ns.createAudioWake({});
  audio.unlock();
  assert.equal(audio.getAudioCtx(), null);
  await audio.wakeBluetooth();
});
