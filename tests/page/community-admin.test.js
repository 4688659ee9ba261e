// Pure parts of publishing and moderation: document data, file names, log entries, role rules
// and the plans of report handling and the author-name repair.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outranks, requirementPrefix } from '../../dist/community-model.js';
import {
  archivePath, firstPublicationFields, publicationData, screenshotExtension, screenshotPath,
} from '../../dist/community-publish.js';
import { actionLabel, modlogEntry, moderationButtons } from '../../dist/community-moderation.js';
import { formatDateTime } from '../../dist/community-ui.js';
import {
  authorNameRepairs, formatDetails, reportHandling, roleChange, roleChoices, rowKind,
} from '../../dist/community-admin.js';

test('storage names of a publication', () => {
  assert.equal(archivePath('map', '1.2.0'), 'plugins/map/map-v1.2.0.zip');
  const table = [
    ['shot.PNG', 'png'], ['a.b.JpEg', 'jpeg'], ['noext', 'png'], ['trailing.', 'png'], ['.webp', 'webp'], [undefined, 'png'],
  ];
  for (const [name, ext] of table) assert.equal(screenshotExtension(name), ext, String(name));
  assert.equal(screenshotPath('map', 2, 'Room.GIF'), 'plugins/map/screenshot-2.gif');
});

test('document data of a publication: prefix once, screenshots and readme only when there', () => {
  const now = { server: 'time' };
  const base = { uid: 'u1', authorName: 'Ann', zipUrl: 'z', now };
  const plain = publicationData({ ...base, manifest: { id: 'm', name: 'M', version: '1.0.0' }, description: 'Maps' });
  assert.deepEqual(plain, { pluginId: 'm', name: 'M', version: '1.0.0', authorUid: 'u1', authorName: 'Ann',
    description: 'Maps', zipUrl: 'z', updatedAt: now });

  const manifest = { id: 'm', name: 'M', version: '1.1.0', minClientVersion: '1.10.9' };
  const prefix = requirementPrefix('1.10.9');
  const first = publicationData({ ...base, manifest, description: 'Maps', screenshotUrls: ['s0', 's1'], readmeUrl: 'r' });
  assert.equal(first.description, prefix + 'Maps');
  assert.equal(first.minClientVersion, '1.10.9');
  assert.deepEqual([first.screenshotUrls, first.screenshotUrl, first.readmeUrl], [['s0', 's1'], 's0', 'r']);
  const again = publicationData({ ...base, manifest, description: first.description });
  assert.equal(again.description, first.description);
  // Another version's prefix is not "exactly that prefix".
  const older = publicationData({ ...base, manifest, description: requirementPrefix('1.0.0') + 'Maps' });
  assert.equal(older.description, prefix + requirementPrefix('1.0.0') + 'Maps');
  assert.deepEqual(firstPublicationFields(now), { publishedAt: now, likes: 0, archived: false, featured: false });
});

test('log entries and labels', () => {
  assert.deepEqual(modlogEntry('u1', '', { action: 'restore_plugin', targetType: 'plugin', targetId: 'p' }, 't'), {
    action: 'restore_plugin', targetType: 'plugin', targetId: 'p', targetName: '', details: '',
    performedBy: 'u1', performedByName: '', timestamp: 't' });
  assert.equal(actionLabel('delete_plugin'), 'Permanently deleted plugin');
  assert.equal(actionLabel('refresh_author_names'), 'refresh_author_names');
  assert.equal(actionLabel('toString'), 'toString');
  assert.equal(formatDetails({ updated: 450 }), 'updated: 450');
  assert.equal(formatDetails('Via report: spam'), 'Via report: spam');
  assert.equal(formatDetails(undefined), '');
  assert.deepEqual([formatDateTime(null), formatDateTime({ toDate: () => new Date(NaN) })], ['\u2014', '\u2014']);
  assert.equal(formatDateTime({ toDate: () => new Date(0) }), new Date(0).toLocaleString());
});

test('what each role is offered', () => {
  const table = [
    ['user', {}, []],
    ['moderator', { archived: false, featured: false }, ['remove']],
    ['moderator', { archived: true, featured: true }, ['restore']],
    ['admin', { featured: true }, ['remove', 'unfeature']],
    ['superadmin', { archived: true }, ['restore', 'feature', 'delete']],
  ];
  for (const [role, data, keys] of table) assert.deepEqual(moderationButtons(role, data), keys, role);
  assert.deepEqual(roleChoices('moderator'), ['user', 'moderator']);
  assert.deepEqual(roleChoices('admin'), ['user', 'moderator']);
  assert.deepEqual(roleChoices('superadmin'), ['user', 'moderator', 'admin']);
  const changes = [
    ['admin', 'user', 'user', 'same'],
    ['admin', 'user', 'moderator', 'ok'],
    ['admin', 'user', 'admin', 'refused'],
    ['admin', 'admin', 'user', 'refused'],
    ['superadmin', 'admin', 'user', 'ok'],
    ['superadmin', 'user', 'admin', 'ok'],
  ];
  for (const [viewer, from, to, verdict] of changes) assert.equal(roleChange(viewer, from, to), verdict, `${viewer} ${from}->${to}`);
  assert.deepEqual([rowKind('me', 'me', 'user'), rowKind('me', 'x', 'superadmin'), rowKind('me', 'x', 'admin')],
    ['self', 'superadmin', 'actions']);
  // Who may ban whom: the same order of roles as role changes.
  const bans = [
    ['moderator', 'user', true], ['moderator', undefined, true], ['moderator', 'moderator', false], ['moderator', 'admin', false],
    ['admin', 'moderator', true], ['admin', 'admin', false], ['superadmin', 'admin', true], ['user', 'user', false],
  ];
  for (const [viewer, role, allowed] of bans) assert.equal(outranks(viewer, role), allowed, `${viewer} bans ${role}`);
});

test('handling a report: archive the named plugin, or log the report itself', () => {
  const report = { pluginId: 'p', pluginName: 'P', reason: 'spam' };
  const acted = reportHandling('r1', report, 'actioned', '', 'm1', 'Mod', 'now');
  assert.deepEqual(acted.reportFields, { status: 'actioned', handledBy: 'm1', handledByName: 'Mod', handledAt: 'now', resolution: '' });
  assert.deepEqual(acted.plugin, { id: 'p', fields: { archived: true, archivedBy: 'm1', archivedAt: 'now', archiveReason: 'report_actioned' } });
  assert.deepEqual(acted.log, ['archive_plugin', 'plugin', 'p', 'P', 'Via report: spam']);
  const orphan = reportHandling('r2', { pluginName: 'Gone' }, 'actioned', '', 'm1', '', 'now');
  assert.equal(orphan.plugin, null);
  assert.deepEqual(orphan.log, ['action_report', 'report', 'r2', 'Gone', '']);
  const dismissed = reportHandling('r3', report, 'dismissed', 'fine', 'm1', 'Mod', 'now');
  assert.equal(dismissed.plugin, null);
  assert.deepEqual(dismissed.log, ['dismiss_report', 'report', 'r3', 'P', 'fine']);
});

test('author names to repair: known owners whose name differs', () => {
  const plugins = [
    { id: 'a', data: { authorUid: 'u1', authorName: 'Old' } },
    { id: 'b', data: { authorUid: 'u1', authorName: 'Ann' } },
    { id: 'c', data: { authorUid: 'u2', authorName: 'Bob' } },
    { id: 'd', data: { authorName: 'Nobody' } },
  ];
  assert.deepEqual(authorNameRepairs(plugins, new Map([['u1', 'Ann']])), [{ id: 'a', authorName: 'Ann' }]);
});
