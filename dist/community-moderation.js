// Moderation of the community catalogue: the log of moderators' actions, the detail view's
// moderation buttons and the permanent deletion of a plugin.
import { el } from './page-util.js';
import { isAdmin, isModerator, isSuperAdmin, writeInBatches } from './community-model.js';
import { errorText } from './bridge.js';
import { showModal, hideModal } from './modal.js';

// The log view's label of each action; an action without one is shown by its name.
export const MODLOG_LABELS = Object.freeze({
  ban_user: 'Banned user',
  unban_user: 'Unbanned user',
  assign_role: 'Changed role',
  archive_plugin: 'Removed plugin',
  restore_plugin: 'Restored plugin',
  feature_plugin: 'Featured plugin',
  unfeature_plugin: 'Unfeatured plugin',
  delete_plugin: 'Permanently deleted plugin',
  action_report: 'Actioned report',
  dismiss_report: 'Dismissed report',
});

export const actionLabel = (action) =>
  (Object.hasOwn(MODLOG_LABELS, action) ? MODLOG_LABELS[action] : String(action ?? ''));

const TEXT = {
  mod: 'Mod:',
  error: 'Error: ',
  logError: '[Community] Mod log error:',
  deleting: 'Deleting...',
  votes: 'Removing votes...',
  reports: 'Removing reports...',
  files: 'Removing files...',
  document: 'Removing plugin document...',
};

// The plugin's name in log entries and dialogs.
export const pluginLabel = (entry) => entry.data?.name || entry.data?.pluginId || entry.id;

// A "modlog" document's data.
export function modlogEntry(uid, performedByName, { action, targetType, targetId, targetName, details }, timestamp) {
  return {
    action,
    targetType,
    targetId,
    targetName: targetName ?? '',
    details: details ?? '',
    performedBy: uid,
    performedByName: performedByName || '',
    timestamp,
  };
}

// Adds one log entry for the signed-in account; a failure is only written to the console.
export async function writeModLog(ctx, action, targetType, targetId, targetName = '', details = '') {
  const user = ctx.state.user;
  if (!user) return;
  try {
    await ctx.db.collection('modlog').add(modlogEntry(user.uid, ctx.userLabel(),
      { action, targetType, targetId, targetName, details }, ctx.FieldValue.serverTimestamp()));
  } catch (e) {
    console.error(TEXT.logError, e);
  }
}

// The detail view's moderation actions: the fields each writes (`now` is the time value to
// store), what it logs and what it says.
export const MODERATION_ACTIONS = Object.freeze({
  remove: { label: 'Remove Plugin', log: 'archive_plugin', done: 'Plugin removed from public view.',
    fields: (uid, now) => ({ archived: true, archivedBy: uid, archivedAt: now }) },
  restore: { label: 'Restore Plugin', log: 'restore_plugin', done: 'Plugin restored.',
    fields: () => ({ archived: false, archivedBy: null, archivedAt: null }) },
  feature: { label: 'Feature', log: 'feature_plugin', done: 'Plugin featured!',
    fields: (uid, now) => ({ featured: true, featuredBy: uid, featuredAt: now }) },
  unfeature: { label: 'Unfeature', log: 'unfeature_plugin', done: 'Plugin unfeatured.',
    fields: () => ({ featured: false, featuredBy: null, featuredAt: null }) },
  delete: { label: 'Delete Permanently' },
});

// Which of them a role is offered for a plugin document, in order.
export function moderationButtons(role, data) {
  if (!isModerator(role)) return [];
  const keys = [data?.archived === true ? 'restore' : 'remove'];
  if (isAdmin(role)) keys.push(data?.featured === true ? 'unfeature' : 'feature');
  if (isSuperAdmin(role)) keys.push('delete');
  return keys;
}

const localNow = (ctx) => ctx.firebase?.firestore?.Timestamp?.now?.() ?? new Date();

// The entry as the list in memory holds it (the detail view may hold the same object). The data
// is replaced, not changed in place: the grid keeps its sort and cards while the data object stays.
function applyLocally(ctx, entry, fields) {
  entry.data = { ...entry.data, ...fields };
  const listed = ctx.state.plugins.find((p) => p.id === entry.id);
  if (listed && listed !== entry) listed.data = { ...listed.data, ...fields };
}

// The message of an action outlives the redraw it causes: the redrawn view shows it.
let doneMessage = null;

export async function runModeration(ctx, entry, key, setStatus, redraw) {
  const action = MODERATION_ACTIONS[key];
  const uid = ctx.state.user?.uid;
  if (!uid || !action.fields) return;
  try {
    await ctx.db.collection('plugins').doc(entry.id).update(action.fields(uid, ctx.FieldValue.serverTimestamp()));
    await writeModLog(ctx, action.log, 'plugin', entry.id, pluginLabel(entry));
    setStatus(action.done);
    applyLocally(ctx, entry, action.fields(uid, localNow(ctx)));
    doneMessage = { id: entry.id, text: action.done };
    redraw();
  } catch (e) {
    setStatus(TEXT.error + errorText(e), true);
  } finally {
    doneMessage = null;
  }
}

// Pushed onto the detail view's hooks: "Mod:" and the buttons, for moderators.
export function moderationHook(ctx, entry, row, setStatus, redraw) {
  if (doneMessage && doneMessage.id === entry.id) setStatus(doneMessage.text);
  const keys = moderationButtons(ctx.state.role, entry.data);
  if (keys.length === 0) return;
  const doc = ctx.doc;
  row.append(el('span', 'community-mod-label', TEXT.mod, doc));
  for (const key of keys) {
    const button = el('button', key === 'delete' ? 'btn-danger btn-small' : 'btn-secondary btn-small', MODERATION_ACTIONS[key].label, doc);
    button.type = 'button';
    button.dataset.modAction = key;
    button.addEventListener('click', () => {
      if (key === 'delete') openDeleteDialog(ctx, entry);
      else runModeration(ctx, entry, key, setStatus, redraw);
    });
    row.append(button);
  }
}

// The five steps of a permanent deletion, each announced through `show`. Votes and reports go
// in batches the store accepts, so a much-liked plugin can be deleted too.
export async function deletePluginPermanently(ctx, entry, show) {
  if (!isSuperAdmin(ctx.state.role)) return false;
  const db = ctx.db;
  const ref = db.collection('plugins').doc(entry.id);
  show(TEXT.deleting);
  show(TEXT.votes);
  const votes = await ref.collection('votes').get();
  await writeInBatches(db, votes.docs, (batch, d) => batch.delete(d.ref));
  show(TEXT.reports);
  const reports = await db.collection('reports').where('pluginId', '==', entry.id).get();
  await writeInBatches(db, reports.docs, (batch, d) => batch.delete(d.ref));
  show(TEXT.files);
  let files = [];
  try {
    files = (await ctx.storage.ref('plugins/' + (entry.data?.pluginId || entry.id)).listAll()).items;
  } catch (_) {
    // No folder, or no listing: nothing to remove.
  }
  for (const file of files) await file.delete();
  show(TEXT.document);
  await ref.delete();
  await writeModLog(ctx, 'delete_plugin', 'plugin', entry.id, pluginLabel(entry));
  const i = ctx.state.plugins.findIndex((p) => p.id === entry.id);
  if (i >= 0) ctx.state.plugins.splice(i, 1);
  return true;
}

const DELETE_WORD = 'DELETE';
const $ = (ctx, id) => ctx.doc.getElementById(id);

// The deletion dialog of index.html, for the plugin it was last opened for.
let deleting = null;

export function openDeleteDialog(ctx, entry) {
  deleting = entry;
  $(ctx, 'community-delete-plugin-name').textContent = pluginLabel(entry);
  $(ctx, 'community-delete-plugin-confirm').value = '';
  const status = $(ctx, 'community-delete-plugin-status');
  status.textContent = '';
  status.classList.remove('community-error');
  $(ctx, 'community-delete-plugin-submit').disabled = true;
  showModal('community-delete-plugin-modal');
  $(ctx, 'community-delete-plugin-confirm').focus();
}

function wireDeleteDialog(ctx) {
  const field = $(ctx, 'community-delete-plugin-confirm');
  const submit = $(ctx, 'community-delete-plugin-submit');
  const status = $(ctx, 'community-delete-plugin-status');
  if (!field || !submit || !status) return;
  let running = false;
  const ready = () => !running && field.value.trim() === DELETE_WORD;
  field.addEventListener('input', () => { submit.disabled = !ready(); });
  submit.addEventListener('click', async () => {
    const entry = deleting;
    if (!entry || !ready()) return;
    running = true;
    submit.disabled = true;
    status.classList.remove('community-error');
    try {
      if (await deletePluginPermanently(ctx, entry, (text) => { status.textContent = text; })) {
        deleting = null;
        hideModal('community-delete-plugin-modal');
        ctx.showGrid();
      }
    } catch (e) {
      status.textContent = TEXT.error + errorText(e);
      status.classList.add('community-error');
    } finally {
      running = false;
      submit.disabled = !ready();
    }
  });
}

// Starts moderation in the catalogue: the detail view's row and the deletion dialog.
export function startModeration(ctx) {
  ctx.detailHooks.push(moderationHook);
  wireDeleteDialog(ctx);
}
