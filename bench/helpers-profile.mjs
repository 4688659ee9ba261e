// The Helpers benchmarks' profile: 2,000 triggers, 1,000 aliases, 500 timers and 500
// vitals triggers, about 1.4 MB as JSON.
import { sampleProfile } from '../tests/page/fake-bridge.js';

const uuid = (kind, i) => `${kind}0000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
const actions = [
  { type: 'SendCommand', command: 'kill $1' },
  { type: 'Highlight', fg: '#ff0000', bg: null, bold: true, italic: false, highlight_entire_line: true },
];

export const benchProfile = () =>
  sampleProfile({
    triggers: Array.from({ length: 2000 }, (_, i) => ({
      id: uuid('a', i), name: i % 3 ? 'Trigger ' + i : '', pattern: '^(?:> )?Line number ' + i + ' (\\w+)\\.$', is_regex: true,
      group: i % 4 ? 'Combat' : '', enabled: i % 5 !== 0, sort_order: 0, actions,
      response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null,
    })),
    aliases: Array.from({ length: 1000 }, (_, i) => ({
      id: uuid('b', i), name: '', pattern: 'k' + i, is_regex: false, expansion: 'kill thing ' + i + ';loot', group: 'G', enabled: true, sort_order: 0,
    })),
    timers: Array.from({ length: 500 }, (_, i) => ({
      id: uuid('c', i), name: 'Timer ' + i, group: '', enabled: true, sort_order: 0, duration_secs: 10 + i, is_random_duration: false,
      min_duration_secs: 5, max_duration_secs: 15, is_repeating: i % 2 === 0, max_repeat_count: 0, auto_start_on_connect: false,
      actions, warning_enabled: false, warning_offset_secs: 5, warning_actions: [], warning_message: '', warning_sound: null,
    })),
    vitals_triggers: Array.from({ length: 500 }, (_, i) => ({
      id: uuid('d', i), name: 'Vitals ' + i, field: 'HP', comparison: 'LessThan', value: i % 100, is_percentage: true, enabled: true, actions, cooldown_secs: 5,
    })),
  });

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
