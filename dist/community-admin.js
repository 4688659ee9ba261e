// The community catalogue's administration panel: accounts with their roles and bans, the
// reports, the moderation log, and the repair of plugins' author names.
import { el } from './page-util.js';
import { isAdmin, isSuperAdmin, outranks, writeInBatches } from './community-model.js';
import { actionLabel, writeModLog } from './community-moderation.js';
import { errorText } from './bridge.js';
import { formatDateTime, showSubView, subView } from './community-ui.js';

const TEXT = {
  tabs: { users: 'Users', reports: 'Reports', modlog: 'Mod Log' },
  columns: ['Display Name', 'Email', 'Role', 'Status', 'Actions'],
  none: '\u2014',
  noUsers: 'No users.',
  usersFailed: 'Failed to load users: ',
  banned: 'Banned',
  active: 'Active',
  you: 'You',
  superAdmin: 'Super Admin',
  ban: 'Ban',
  unban: 'Unban',
  banReason: 'Reason for ban:',
  roleChange: (from, to) => 'Changed role from ' + from + ' to ' + to,
  repair: 'Refresh plugin author names',
  adminOnly: 'Admin access required.',
  scanning: 'Scanning plugins...',
  found: (n) => 'Found ' + n + ' plugins. Looking up owners...',
  current: 'All plugin author names are already current.',
  updating: (n) => 'Updating ' + n + ' plugin(s)...',
  updated: (n) => 'Updated ' + n + ' plugin(s). Refresh the Browse tab to see the changes.',
  repairFailed: 'Failed: ',
  noReports: 'No reports.',
  reportsFailed: 'Failed to load reports: ',
  reportedBy: 'Reported by ',
  on: ' on ',
  unknown: 'Unknown',
  handledBy: 'Handled by ',
  act: 'Action (Remove Plugin)',
  dismiss: 'Dismiss',
  dismissReason: 'Reason for dismissal (optional):',
  viaReport: 'Via report: ',
  noLog: 'No actions recorded.',
  logFailed: 'Failed to load log: ',
  logError: '[Community] Admin action failed:',
};

export const ROLE_LABELS = Object.freeze({ user: 'User', moderator: 'Moderator', admin: 'Admin' });

// The roles a viewer may pick from in another account's row.
export const roleChoices = (viewerRole) =>
  (isSuperAdmin(viewerRole) ? ['user', 'moderator', 'admin'] : ['user', 'moderator']);

// Whether a role change goes ahead: "same" (nothing to do), "refused" (put the choice back) or "ok".
export function roleChange(viewerRole, oldRole, newRole) {
  if (newRole === oldRole) return 'same';
  if (!isSuperAdmin(viewerRole) && (newRole === 'admin' || oldRole === 'admin')) return 'refused';
  return 'ok';
}

// What a row of the Users table offers: "self", "superadmin" or "actions".
export function rowKind(viewerUid, uid, role) {
  if (uid === viewerUid) return 'self';
  if (role === 'superadmin') return 'superadmin';
  return 'actions';
}

export const banFields = (uid, reason, now) => ({ banned: true, bannedBy: uid, bannedAt: now, banReason: reason });
export const unbanFields = () => ({ banned: false, bannedBy: null, bannedAt: null, banReason: null });

// A log entry's details: text as it is, a map as "key: value" pairs.
export function formatDetails(details) {
  if (details === null || details === undefined) return '';
  if (typeof details === 'object') {
    return Object.entries(details).map(([k, v]) => k + ': ' + (typeof v === 'object' ? JSON.stringify(v) : v)).join(', ');
  }
  return String(details);
}

// The plugins whose owner's known display name differs from their "authorName".
export function authorNameRepairs(plugins, names) {
  const out = [];
  for (const p of plugins) {
    const name = names.get(p.data?.authorUid);
    if (name && name !== p.data.authorName) out.push({ id: p.id, authorName: name });
  }
  return out;
}

// The writes of handling one report: its own fields, and for an acted-on report that names a
// plugin, the plugin's archiving; then the log entry.
export function reportHandling(reportId, report, kind, resolution, uid, handlerName, now) {
  const reportFields = { status: kind, handledBy: uid, handledByName: handlerName || '', handledAt: now, resolution };
  const pluginName = report.pluginName ?? '';
  if (kind === 'actioned' && report.pluginId) {
    return {
      reportFields,
      plugin: { id: report.pluginId, fields: { archived: true, archivedBy: uid, archivedAt: now, archiveReason: 'report_actioned' } },
      log: ['archive_plugin', 'plugin', report.pluginId, pluginName, TEXT.viaReport + (report.reason ?? '')],
    };
  }
  return {
    reportFields,
    plugin: null,
    log: [kind === 'actioned' ? 'action_report' : 'dismiss_report', 'report', reportId, pluginName, resolution],
  };
}

const cell = (doc, tag, text) => el(tag, '', text, doc);

export function createAdminPanel(ctx) {
  const doc = ctx.doc;
  const view = subView(ctx, ctx.views.admin, 'community-admin');
  const tabBar = el('div', 'community-admin-tabs', undefined, doc);
  const panes = {};
  const tabs = {};
  for (const key of Object.keys(TEXT.tabs)) {
    const tab = el('button', 'community-admin-tab', TEXT.tabs[key], doc);
    tab.type = 'button';
    tab.dataset.adminTab = key;
    tabs[key] = tab;
    tabBar.append(tab);
    const pane = el('div', 'community-admin-pane', undefined, doc);
    pane.dataset.adminPane = key;
    panes[key] = pane;
    tab.addEventListener('click', () => select(key));
  }
  const badge = el('span', 'community-admin-badge hidden', '', doc);
  tabs.reports.append(badge);
  view.append(tabBar, ...Object.values(panes));

  function select(key) {
    for (const k of Object.keys(tabs)) {
      tabs[k].classList.toggle('active', k === key);
      panes[k].classList.toggle('hidden', k !== key);
    }
  }

  // Users

  const repairButton = el('button', 'btn-secondary btn-small community-admin-repair', TEXT.repair, doc);
  repairButton.type = 'button';
  const repairStatus = el('p', 'community-status', '', doc);
  const usersBody = el('div', 'community-admin-users', undefined, doc);
  const repairRow = el('div', 'community-admin-toolbar', undefined, doc);
  repairRow.append(repairButton, repairStatus);
  panes.users.append(repairRow, usersBody);
  repairButton.addEventListener('click', () => repairAuthorNames());

  const viewer = () => ({ uid: ctx.state.user?.uid, role: ctx.state.role });
  const logged = (e) => console.error(TEXT.logError, e);

  async function loadUsers() {
    let snap;
    try {
      snap = await ctx.db.collection('users').get();
    } catch (e) {
      usersBody.replaceChildren(el('p', 'community-empty community-error', TEXT.usersFailed + errorText(e), doc));
      return;
    }
    if (snap.docs.length === 0) {
      usersBody.replaceChildren(el('p', 'community-empty', TEXT.noUsers, doc));
      return;
    }
    const table = el('table', 'community-admin-table', undefined, doc);
    const head = el('tr', '', undefined, doc);
    for (const c of TEXT.columns) head.append(cell(doc, 'th', c));
    table.append(el('thead', '', undefined, doc), el('tbody', '', undefined, doc));
    table.tHead.append(head);
    for (const d of snap.docs) table.tBodies[0].append(userRow(d.id, d.data() ?? {}));
    usersBody.replaceChildren(table);
  }

  function userRow(uid, data) {
    const role = data.role || 'user';
    const row = el('tr', '', undefined, doc);
    row.dataset.uid = uid;
    const roleCell = cell(doc, 'td');
    roleCell.append(el('span', 'community-role-badge role-' + role.replace(/[^a-z]/g, ''), role, doc));
    const statusCell = cell(doc, 'td');
    if (data.banned === true) statusCell.append(el('span', 'community-banned-badge', TEXT.banned, doc));
    else statusCell.textContent = TEXT.active;
    row.append(cell(doc, 'td', data.displayName || TEXT.none), cell(doc, 'td', data.email || TEXT.none), roleCell, statusCell);
    const actions = cell(doc, 'td');
    actions.className = 'community-admin-actions';
    const { uid: me, role: myRole } = viewer();
    const kind = rowKind(me, uid, role);
    if (kind === 'self') actions.textContent = TEXT.you;
    else if (kind === 'superadmin') actions.textContent = TEXT.superAdmin;
    else {
      const choice = el('select', 'community-role-choice', undefined, doc);
      const offered = roleChoices(myRole);
      for (const r of offered) {
        const option = el('option', '', ROLE_LABELS[r], doc);
        option.value = r;
        choice.append(option);
      }
      // The stored role stays visible even where it may not be chosen.
      if (!offered.includes(role)) {
        const current = el('option', '', ROLE_LABELS[role] ?? role, doc);
        current.value = role;
        current.disabled = true;
        choice.append(current);
      }
      choice.value = role;
      choice.addEventListener('change', () => changeRole(uid, role, choice));
      actions.append(choice);
      // The service refuses a ban of an equal or higher role: no button that cannot work.
      if (outranks(myRole, role)) {
        const banButton = el('button', 'btn-secondary btn-small community-admin-ban', data.banned === true ? TEXT.unban : TEXT.ban, doc);
        banButton.type = 'button';
        banButton.addEventListener('click', () => (data.banned === true ? unban(uid) : ban(uid)));
        actions.append(banButton);
      }
    }
    row.append(actions);
    return row;
  }

  async function changeRole(uid, oldRole, choice) {
    const newRole = choice.value;
    const verdict = roleChange(ctx.state.role, oldRole, newRole);
    if (verdict !== 'ok') {
      choice.value = oldRole;
      return;
    }
    try {
      await ctx.db.collection('users').doc(uid).update({ role: newRole });
    } catch (e) {
      choice.value = oldRole;
      logged(e);
      return;
    }
    await writeModLog(ctx, 'assign_role', 'user', uid, '', TEXT.roleChange(oldRole, newRole));
    await loadUsers();
  }

  async function ban(uid) {
    const reason = ctx.win.prompt(TEXT.banReason, '');
    if (reason === null || reason === undefined) return;
    try {
      await ctx.db.collection('users').doc(uid).update(banFields(viewer().uid, reason, ctx.FieldValue.serverTimestamp()));
      await writeModLog(ctx, 'ban_user', 'user', uid, '', reason);
      await loadUsers();
    } catch (e) {
      logged(e);
    }
  }

  async function unban(uid) {
    try {
      await ctx.db.collection('users').doc(uid).update(unbanFields());
      await writeModLog(ctx, 'unban_user', 'user', uid, '', '');
      await loadUsers();
    } catch (e) {
      logged(e);
    }
  }

  async function repairAuthorNames() {
    const say = (text, isError = false) => {
      repairStatus.textContent = text;
      repairStatus.classList.toggle('community-error', isError);
    };
    if (!isAdmin(ctx.state.role)) {
      say(TEXT.adminOnly, true);
      return;
    }
    repairButton.disabled = true;
    say(TEXT.scanning);
    try {
      const plugins = (await ctx.db.collection('plugins').get()).docs.map((d) => ({ id: d.id, data: d.data() ?? {} }));
      say(TEXT.found(plugins.length));
      const names = new Map();
      for (const uid of new Set(plugins.map((p) => p.data.authorUid).filter(Boolean))) {
        try {
          const snap = await ctx.db.collection('users').doc(uid).get();
          const name = snap.exists ? String(snap.data()?.displayName ?? '').trim() : '';
          if (name) names.set(uid, name);
        } catch (_) { /* an owner we cannot read keeps the stored name */ }
      }
      const repairs = authorNameRepairs(plugins, names);
      if (repairs.length === 0) {
        say(TEXT.current);
      } else {
        say(TEXT.updating(repairs.length));
        const coll = ctx.db.collection('plugins');
        await writeInBatches(ctx.db, repairs, (batch, r) => batch.update(coll.doc(r.id), { authorName: r.authorName }));
        say(TEXT.updated(repairs.length));
        await ctx.reloadPlugins();
        ctx.redrawGrid();
        await writeModLog(ctx, 'refresh_author_names', 'system', 'plugins', '', { updated: repairs.length });
      }
    } catch (e) {
      say(TEXT.repairFailed + errorText(e), true);
    }
    repairButton.disabled = false;
  }

  // Reports

  async function loadReports() {
    let snap;
    try {
      snap = await ctx.db.collection('reports').orderBy('createdAt', 'desc').get();
    } catch (e) {
      badge.classList.add('hidden');
      panes.reports.replaceChildren(el('p', 'community-empty community-error', TEXT.reportsFailed + errorText(e), doc));
      return;
    }
    const reports = snap.docs.map((d) => ({ id: d.id, data: d.data() ?? {} }));
    const pending = reports.filter((r) => r.data.status === 'pending').length;
    badge.textContent = String(pending);
    badge.classList.toggle('hidden', pending === 0);
    if (reports.length === 0) {
      panes.reports.replaceChildren(el('p', 'community-empty', TEXT.noReports, doc));
      return;
    }
    panes.reports.replaceChildren(...reports.map((r) => reportCard(r.id, r.data)));
  }

  function reportCard(id, r) {
    const card = el('div', 'community-report-card', undefined, doc);
    card.dataset.reportId = id;
    const head = el('div', 'community-report-head', undefined, doc);
    const status = String(r.status ?? '');
    head.append(el('strong', '', r.pluginName || r.pluginId || '', doc),
      el('span', 'community-report-status community-report-' + status.replace(/[^a-z]/g, ''), status, doc));
    card.append(head,
      el('div', 'community-report-meta', TEXT.reportedBy + (r.reporterName || TEXT.unknown) + TEXT.on + formatDateTime(r.createdAt), doc),
      el('div', 'community-report-reason', String(r.reason ?? ''), doc));
    if (status !== 'pending' && (r.handledBy || r.handledByName)) {
      const by = r.handledByName || TEXT.unknown;
      card.append(el('div', 'community-report-handled', TEXT.handledBy + by + (r.resolution ? ': ' + r.resolution : ''), doc));
    }
    if (status === 'pending') {
      const buttons = el('div', 'community-report-actions', undefined, doc);
      const act = el('button', 'btn-danger btn-small community-report-act', TEXT.act, doc);
      const dismiss = el('button', 'btn-secondary btn-small community-report-dismiss', TEXT.dismiss, doc);
      act.type = dismiss.type = 'button';
      act.addEventListener('click', () => handleReport(id, 'actioned'));
      dismiss.addEventListener('click', () => handleReport(id, 'dismissed'));
      buttons.append(act, dismiss);
      card.append(buttons);
    }
    return card;
  }

  async function handleReport(id, kind) {
    const resolution = kind === 'dismissed' ? String(ctx.win.prompt(TEXT.dismissReason, '') ?? '') : '';
    const uid = viewer().uid;
    if (!uid) return;
    try {
      const ref = ctx.db.collection('reports').doc(id);
      const snap = await ref.get();
      const plan = reportHandling(id, snap.data() ?? {}, kind, resolution, uid, ctx.userLabel(), ctx.FieldValue.serverTimestamp());
      await ref.update(plan.reportFields);
      if (plan.plugin) await ctx.db.collection('plugins').doc(plan.plugin.id).update(plan.plugin.fields);
      await writeModLog(ctx, ...plan.log);
      await loadReports();
      await ctx.reloadPlugins();
    } catch (e) {
      logged(e);
    }
  }

  // Mod log

  async function loadLog() {
    let snap;
    try {
      snap = await ctx.db.collection('modlog').orderBy('timestamp', 'desc').limit(100).get();
    } catch (e) {
      panes.modlog.replaceChildren(el('p', 'community-empty community-error', TEXT.logFailed + errorText(e), doc));
      return;
    }
    if (snap.docs.length === 0) {
      panes.modlog.replaceChildren(el('p', 'community-empty', TEXT.noLog, doc));
      return;
    }
    panes.modlog.replaceChildren(...snap.docs.map((d) => logEntry(d.data() ?? {})));
  }

  function logEntry(e) {
    const row = el('div', 'community-log-entry', undefined, doc);
    row.append(
      el('span', 'community-log-time', formatDateTime(e.timestamp), doc),
      el('span', 'community-log-actor', e.performedByName || TEXT.unknown, doc),
      el('span', 'community-log-action', actionLabel(e.action), doc),
    );
    if (e.targetName) row.append(el('span', 'community-log-target', String(e.targetName), doc));
    const details = formatDetails(e.details);
    if (details) row.append(el('span', 'community-log-details', details, doc));
    return row;
  }

  async function open() {
    showSubView(ctx, view);
    repairStatus.textContent = '';
    select('users');
    await Promise.all([loadUsers(), loadReports(), loadLog()]);
  }

  ctx.buttons.admin?.addEventListener('click', open);
  return { open, loadUsers, loadReports, loadLog, repairAuthorNames };
}
