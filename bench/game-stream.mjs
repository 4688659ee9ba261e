// A seeded stream shaped like a game's: lines of 20-80 columns with four to seven SGR
// runs each, their colours from a theme that mixes 16-colour, 256-colour and 24-bit
// ones (some on a background), a coloured prompt with a go-ahead every 8-15 lines, and
// a GMCP message every 40-60 lines. Same form as makeCapture's, for startFloodServer.
// Run alone, it writes the stream to stdout: node bench/game-stream.mjs [lines] [seed]
import { GA, GMCP, IAC, WILL, captureBlocks, gmcp, mulberry32, sentence } from '../tests/support/flood.mjs';

// A theme: what a game paints its rooms, exits, speech and combat with.
const THEME = [
  '31', '32', '33', '36', '1;37', '1;31', '1;33', '90',
  '38;5;208', '38;5;114', '38;5;81', '38;5;141', '38;5;222', '38;5;244', '38;5;160;48;5;236',
  '38;2;255;175;95', '38;2;135;206;250', '38;2;152;251;152', '38;2;238;130;238', '38;2;250;250;210',
  '38;2;205;92;92', '38;2;64;224;208;48;2;30;30;46',
];

export function makeGameCapture({ seed = 29, lines = 86214, blockLines = 500 } = {}) {
  const rnd = mulberry32(seed);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const between = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  const out = captureBlocks(blockLines);
  out.bytes(Buffer.from([IAC, WILL, GMCP]));
  let hp = 120;
  let sp = 90;
  let nextPrompt = between(8, 15);
  let nextGmcp = between(40, 60);
  for (let i = 0; i < lines; i++) {
    if (i === nextPrompt) {
      nextPrompt += between(8, 15);
      hp = between(55, 120);
      sp = between(20, 90);
      const parts = [['HP: ', '1;37'], [`${hp}/120`, hp < 70 ? '38;2;205;92;92' : '38;5;114'], [' SP: ', '1;37'], [`${sp}/90`, '38;5;81'], [' >', '90']];
      const bytes = parts.map(([t, c]) => `\x1b[${c}m${t}`).join('') + '\x1b[0m';
      out.line(Buffer.concat([Buffer.from(bytes, 'latin1'), Buffer.from([IAC, GA]), Buffer.from('\r\n')]), parts.map(([t]) => t).join(''));
    } else {
      const text = sentence(rnd, between(20, 80));
      const runs = Math.min(text.length, between(4, 7));
      let line = '';
      let at = 0;
      for (let r = 0; r < runs; r++) {
        const end = r === runs - 1 ? text.length : at + Math.max(1, Math.floor((text.length - at) / (runs - r)));
        line += `\x1b[0;${pick(THEME)}m` + text.slice(at, end);
        at = end;
      }
      out.line(Buffer.from(line + '\x1b[0m\r\n', 'latin1'), text);
    }
    if (i === nextGmcp) {
      nextGmcp += between(40, 60);
      const k = rnd();
      if (k < 0.5) out.bytes(gmcp('Char.Vitals', { hp, maxhp: 120, sp, maxsp: 90, xp: 1000 + i }));
      else if (k < 0.8) out.bytes(gmcp('Room.Info', { num: 1000 + (i % 977), name: 'A dark forest path', area: 'Ombrelund', exits: { n: 1001, s: 999, e: 1200 } }));
      else out.bytes(gmcp('Comm.Channel.Text', { channel: 'newbie', talker: 'Someone', text: 'where is the quest reward?' }));
    }
  }
  return out.done(lines);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const c = makeGameCapture({ lines: Number(process.argv[2] || 86214), seed: Number(process.argv[3] || 29) });
  for (const b of c.blocks) process.stdout.write(b.bytes);
}
