// The page's one audio context and the inaudible tone that wakes speakers which sleep
// when idle, so the start of a real sound is not lost. A running context renders
// silence without end, which costs the page CPU: it is suspended whenever no tone
// plays and resumed for the next one.

const WAKE_HZ = 440;
const WAKE_GAIN = 0.001;
const WAKE_SECONDS = 0.3;

export function createAudioWake(win = window) {
  let ctx = null;
  let tones = 0;
  // The last resume asked for, while it is on its way.
  let resuming = null;

  function idle() {
    if (!ctx || tones > 0 || ctx.state !== 'running' || typeof ctx.suspend !== 'function') return;
    const c = ctx;
    c.suspend().then(
      // A tone that started while the suspend was on its way needs the context back.
      () => {
        if (tones > 0 && c.state === 'suspended') c.resume().catch(() => {});
      },
      () => {},
    );
  }

  // The context, made on first use and resumed when suspended.
  function getAudioCtx() {
    if (!ctx) {
      const Ctx = win.AudioContext || win.webkitAudioContext;
      if (!Ctx) return null;
      ctx = new Ctx();
    }
    if (ctx.state === 'suspended') {
      const r = (resuming = Promise.resolve(ctx.resume()).catch(() => {}));
      r.then(() => {
        if (resuming === r) resuming = null;
      });
    }
    return ctx;
  }

  // From a user gesture: the context is made or allowed to start, then rests.
  function unlock() {
    if (!getAudioCtx()) return;
    Promise.resolve(resuming).then(idle);
  }

  // Resolves when the wake tone has ended; any failure to set it up resolves at once.
  function wakeBluetooth() {
    return new Promise((resolve) => {
      try {
        const c = getAudioCtx();
        if (!c) {
          resolve();
          return;
        }
        const osc = c.createOscillator();
        const gain = c.createGain();
        osc.frequency.value = WAKE_HZ;
        gain.gain.value = WAKE_GAIN;
        osc.connect(gain);
        gain.connect(c.destination);
        tones++;
        osc.onended = () => {
          try {
            osc.disconnect();
            gain.disconnect();
          } catch {
            // already gone
          }
          tones--;
          idle();
          resolve();
        };
        osc.start();
        osc.stop(c.currentTime + WAKE_SECONDS);
      } catch {
        resolve();
      }
    });
  }

  return { getAudioCtx, unlock, wakeBluetooth };
}
