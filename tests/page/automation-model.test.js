import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  triggerFromEditor,
  timerFromEditor,
  vitalsFromEditor,
  readWholeNumber,
  FieldError,
  triggerRow,
  aliasRow,
  timerRow,
  vitalsRow,
  deleteAllQuestion,
  deleteAllMessage,
} from '../../dist/automation-model.js';

const fields = (o = {}) => ({
  name: ' N ', pattern: '  p ', isRegex: false, group: ' G ', enabled: true,
  delayEnabled: false, delayMin: '', delayMax: '', actions: [], ...o,
});

test('numbers the backend would refuse are refused, naming the field; empty or unreadable ones give 0', () => {
  const bad = [['-5', 'Min (ms)'], ['1.5', 'Min (ms)'], ['1e400', 'Min (ms)']];
  for (const [text, label] of bad) {
    assert.throws(() => triggerFromEditor(fields({ delayMin: text }), null, 'id'), (e) => e instanceof FieldError && e.field === 'delayMin' && e.message.startsWith(label + ': '));
  }
  for (const [text, want] of [['', 0], ['abc', 0], [' 250 ', 250], ['0', 0]]) {
    assert.equal(readWholeNumber(text, { field: 'f', label: 'F' }), want, text);
  }
  assert.throws(() => timerFromEditor({ maxRepeats: '4294967296' }, null, 'id'), (e) => e.field === 'maxRepeats');
  assert.throws(() => timerFromEditor({ maxRepeats: '-1' }, null, 'id'), (e) => e.field === 'maxRepeats');
  assert.equal(timerFromEditor({ maxRepeats: '4294967295' }, null, 'id').max_repeat_count, 4294967295);
});

test('the trigger editor: trims name and group, keeps the pattern, the colour condition and the sort order', () => {
  const edited = { id: 'x', sort_order: 7, color_match: { fg: '#aa0000', bg: null } };
  const t = triggerFromEditor(fields({ delayMin: '30', delayMax: '10' }), edited, 'new');
  assert.deepEqual(t, {
    id: 'x', name: 'N', pattern: '  p ', is_regex: false, group: 'G', enabled: true, sort_order: 7, actions: [],
    response_delay_enabled: false, response_delay_min_ms: 30, response_delay_max_ms: 10, color_match: { fg: '#aa0000', bg: null },
  });
  const fresh = triggerFromEditor(fields(), null, 'new');
  assert.deepEqual([fresh.id, fresh.sort_order, fresh.color_match, fresh.response_delay_min_ms], ['new', 0, null, 0]);
});

test('the timer editor: defaults for empty and zero, the warning kept as loaded', () => {
  const t = timerFromEditor({ name: '', duration: '', minDuration: '0', maxDuration: 'x', warningOffset: '', maxRepeats: '', actions: [], warningActions: [] }, null, 'id');
  assert.deepEqual(
    [t.duration_secs, t.min_duration_secs, t.max_duration_secs, t.warning_offset_secs, t.max_repeat_count, t.warning_message, t.warning_sound],
    [10, 5, 15, 5, 0, '', null],
  );
  const kept = timerFromEditor({ duration: '2.5', maxRepeats: '3' }, { id: 'k', sort_order: 2, warning_message: 'soon', warning_sound: '/a.wav' }, 'id');
  assert.deepEqual([kept.id, kept.sort_order, kept.duration_secs, kept.warning_message, kept.warning_sound], ['k', 2, 2.5, 'soon', '/a.wav']);
});

test('vitals values and row summaries', () => {
  const v = vitalsFromEditor({ name: ' Low ', field: 'GP', comparison: 'GreaterThanOrEqual', value: '80', isPercentage: true, enabled: true, actions: [], cooldown: '' }, null, 'id');
  assert.deepEqual([v.name, v.value, v.cooldown_secs], ['Low', 80, 0]);
  assert.equal(vitalsRow(v).summary, 'GP >= 80%');
  assert.equal(vitalsRow({ field: 'HP', comparison: 'Odd', value: 3, is_percentage: false }).summary, 'HP Odd 3');
  assert.deepEqual(triggerRow({ name: '', pattern: 'p', group: '' }), { name: 'p', summary: 'p', group: '' });
  assert.deepEqual(aliasRow({ name: '', pattern: 'kb', expansion: 'kill', group: 'C' }), { name: 'kb', summary: 'kb \u2192 kill', group: 'C' });
  assert.equal(timerRow({ name: 'T', duration_secs: 2.5, is_repeating: true }).summary, '2.5s (repeat)');
  assert.equal(deleteAllQuestion('vitals_triggers', 3), 'Delete all 3 vitals triggers? This cannot be undone.');
  assert.equal(deleteAllMessage('aliases', 2), 'Deleted all 2 aliases.');
});
