// Publishing and moderation in Chromium, over the fake bridge and the stand-in community
// service: the publish view, the detail view's moderation row, the deletion dialog and the
// administration panel, each on a context like the catalogue's own.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, openPage, PAST_FIRST_LAUNCH } from './browser.js';
import { startServer } from './server.js';
import { pluginFake } from '../page/harness.js';
import { startCommunityService } from '../support/community-service.mjs';
import { requirementPrefix } from '../../dist/community-model.js';

const SHOTS = process.env.BRIMBLE_SCREENSHOTS || path.resolve('build/screenshots');
const PASSWORD = 'secret99';
const account = (uid, displayName, role = 'user') => ({ uid, email: `${uid}@example.org`, password: PASSWORD, displayName, role });
const SEED = {
  users: [
    account('boss', 'Boss', 'superadmin'),
    account('ada', 'Ada', 'admin'),
    account('moe', 'Moe', 'moderator'),
    account('ann', 'Ann'),
    account('eve', 'Eve'),
    account('nil', undefined),
  ],
  docs: {
    'plugins/taken': { pluginId: 'taken', name: 'Taken', version: '1.0.0', authorUid: 'eve', authorName: 'Eve',
      description: 'Eve\'s', zipUrl: 'z', likes: 0, archived: false, featured: false },
  },
};

let browser;
let server;
let svc;

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  svc = await startCommunityService({ seed: SEED });
  [server, browser] = await Promise.all([startServer({ community: { url: svc.url } }), launch()]);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await svc?.close();
});
beforeEach(() => svc.reset());

// In the page: the stand-in SDK, a signed-in account and the catalogue's context around empty
// views; prompts answer from window.__answers (null once they run out).
async function signedIn(email, fake = {}) {
  const opened = await openPage(browser, server.url, { storage: PAST_FIRST_LAUNCH, fake });
  await opened.page.evaluate(async ({ serviceUrl, email, password }) => {
    const sdk = window.firebase ? [] : ['firebase-app-compat.js', 'firebase-auth-compat.js', 'firebase-firestore-compat.js', 'firebase-storage-compat.js'];
    for (const name of sdk) {
      await new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = 'standin-sdk/' + name;
        s.onload = resolve;
        s.onerror = reject;
        document.head.append(s);
      });
    }
    const css = document.createElement('link');
    css.rel = 'stylesheet';
    css.href = 'community-admin.css';
    document.head.append(css);
    await new Promise((r) => { css.onload = r; });
    const firebase = window.firebase;
    // An app of its own, whatever the page's build settings point the default one at.
    const app = firebase.initializeApp({ serviceUrl }, 'moderation-test');
    const auth = firebase.auth(app);
    const db = firebase.firestore(app);
    const user = email ? (await auth.signInWithEmailAndPassword(email, password)).user : null;
    const stored = user ? (await db.collection('users').doc(user.uid).get()).data() : null;
    const root = document.createElement('div');
    root.id = 'community-test-root';
    root.style.cssText = 'position:fixed;inset:0;z-index:100001;overflow:auto;padding:16px;background:var(--bg-primary,#1e1e1e);color:var(--text-primary,#ddd)';
    const views = { publish: document.createElement('div'), admin: document.createElement('div') };
    const buttons = { publish: document.createElement('button'), admin: document.createElement('button') };
    for (const v of Object.values(views)) v.classList.add('hidden');
    root.append(...Object.values(buttons), ...Object.values(views));
    document.body.append(root);
    const seen = (window.__seen = { grid: 0, redraws: 0, hideBrowse: 0, accountName: null, prompts: [], statuses: [] });
    window.__answers = [];
    window.prompt = (text) => {
      seen.prompts.push(text);
      return window.__answers.length ? window.__answers.shift() : null;
    };
    const ctx = {
      doc: document, win: window, firebase, db, auth, storage: firebase.storage(app),
      FieldValue: firebase.firestore.FieldValue,
      invoke: (cmd, args) => window.__BRIMBLE__.core.invoke(cmd, args),
      state: { user, role: stored?.role ?? 'user', banned: stored?.banned === true, plugins: [], installed: {} },
      async reloadPlugins() {
        ctx.state.plugins = (await db.collection('plugins').get()).docs.map((d) => ({ id: d.id, data: d.data() }));
      },
      redrawGrid: () => { seen.redraws++; },
      showGrid: () => { seen.grid++; },
      hideBrowse: () => { seen.hideBrowse++; },
      setAccountName: (name) => { seen.accountName = name; },
      userLabel: () => user?.displayName || user?.email || '',
      views, buttons, detailHooks: [],
    };
    await ctx.reloadPlugins();
    const [publish, moderation, admin] = await Promise.all(
      ['./community-publish.js', './community-moderation.js', './community-admin.js'].map((m) => import(m)));
    window.__ctx = ctx;
    window.__publish = publish.createPublishView(ctx);
    window.__admin = admin.createAdminPanel(ctx);
    moderation.startModeration(ctx);
    // The detail view's part, as the catalogue draws it: all of it anew on every redraw, a
    // row for the hooks and a status line.
    window.__detail = (id) => {
      const box = document.createElement('div');
      box.id = 'detail-' + id;
      root.append(box);
      const draw = () => {
        const entry = ctx.state.plugins.find((p) => p.id === id);
        const row = document.createElement('div');
        row.className = 'community-mod-actions';
        const status = document.createElement('p');
        status.className = 'detail-status';
        box.replaceChildren(row, status);
        const setStatus = (text, isError) => { status.textContent = text; status.dataset.error = String(!!isError); };
        for (const hook of ctx.detailHooks) hook(ctx, entry, row, setStatus, () => { seen.redraws++; draw(); });
      };
      draw();
    };
    new MutationObserver(() => {
      const s = document.getElementById('community-publish-status')?.textContent;
      if (s && seen.statuses.at(-1) !== s) seen.statuses.push(s);
    }).observe(root, { subtree: true, childList: true, characterData: true });
  }, { serviceUrl: svc.url, email: email && `${email}@example.org`, password: PASSWORD });
  return opened;
}

const text = (page, sel) => page.locator(sel).innerText();
const waitText = (page, sel, want) => page.waitForFunction(([s, w]) => {
  const e = document.querySelector(s);
  return e && (w instanceof RegExp ? w.test(e.textContent) : e.textContent === w);
}, [sel, want]);
const doc = (p) => svc.store.docs.get(p);
const filesUnder = (prefix) => [...svc.store.files.keys()].filter((k) => k.startsWith(prefix)).sort();
const status = '#community-publish-status';
const published = (page) => waitText(page, status, /Published successfully!|Publish failed/);
const image = (name) => ({ name, mimeType: 'image/png', buffer: Buffer.from('\x89PNG fake ' + name) });

const MAPPER = {
  id: 'mapper', name: 'Mapper', version: '1.0.0', minClientVersion: '1.10.9', description: 'Maps rooms',
  files: { 'README.md': '# Mapper\nDraws the rooms.' },
};

test('publishing: the form, three of five screenshots with lower-case extensions, then a re-publication keeps them', async () => {
  const { page, context } = await signedIn('ann', pluginFake([MAPPER, { id: 'builtin-x', name: 'Core', builtin: true }]));
  await page.evaluate(() => window.__ctx.buttons.publish.click());
  await waitText(page, '#community-publish-readme', /README\.md found/);
  assert.deepEqual(await page.locator('#community-publish-plugin option').allInnerTexts(), ['Mapper v1.0.0']);
  assert.equal(await page.inputValue('#community-publish-description'), 'Maps rooms');
  assert.equal(await page.evaluate(() => window.__seen.hideBrowse), 1);
  await page.setInputFiles('#community-publish-screenshots',
    ['one.PNG', 'two.jpg', 'three.Gif', 'four.png', 'five.png'].map(image));
  await page.screenshot({ path: path.join(SHOTS, 'community-publish-form.png') });
  await page.click('#community-publish-submit');
  await published(page);
  assert.equal(await text(page, status), 'Published successfully!');
  assert.deepEqual(await page.evaluate(() => window.__seen.statuses), ['Zipping plugin...', 'Uploading zip...',
    'Uploading screenshot 1 of 3...', 'Uploading screenshot 2 of 3...', 'Uploading screenshot 3 of 3...',
    'Uploading readme...', 'Publishing to community...', 'Published successfully!']);
  assert.deepEqual(filesUnder('plugins/mapper/'), ['plugins/mapper/README.md', 'plugins/mapper/mapper-v1.0.0.zip',
    'plugins/mapper/screenshot-0.png', 'plugins/mapper/screenshot-1.jpg', 'plugins/mapper/screenshot-2.gif']);
  assert.equal(svc.store.files.get('plugins/mapper/mapper-v1.0.0.zip').contentType, 'application/zip');
  assert.match(svc.store.files.get('plugins/mapper/mapper-v1.0.0.zip').body.toString(), /^PK\{"manifest\.json"/);
  assert.equal(svc.store.files.get('plugins/mapper/README.md').contentType, 'text/markdown');
  const first = doc('plugins/mapper');
  const prefix = requirementPrefix('1.10.9');
  assert.equal(first.description, prefix + 'Maps rooms');
  assert.deepEqual([first.authorUid, first.authorName, first.likes, first.archived, first.featured, first.minClientVersion],
    ['ann', 'Ann', 0, false, false, '1.10.9']);
  assert.equal(first.screenshotUrls.length, 3);
  assert.match(first.screenshotUrls[1], /screenshot-1\.jpg/);
  assert.equal(first.screenshotUrl, first.screenshotUrls[0]);
  assert.match(first.readmeUrl, /README\.md/);
  assert.ok(await page.evaluate(() => window.__ctx.state.plugins.some((p) => p.id === 'mapper')), 'list reloaded');

  // Version 1.1.0 with no README and no screenshots, the description typed with its prefix.
  await page.evaluate(() => {
    const fake = window.__BRIMBLE__;
    fake.state.plugins.find((p) => p.id === 'mapper').version = '1.1.0';
    delete fake.state.pluginFiles.mapper['README.md'];
  });
  await page.evaluate(() => window.__ctx.buttons.publish.click());
  await waitText(page, '#community-publish-readme', /No README\.md/);
  assert.equal(await page.evaluate(() => document.getElementById('community-publish-screenshots').files.length), 0);
  await page.fill('#community-publish-description', prefix + 'Maps rooms');
  await page.click('#community-publish-submit');
  await published(page);
  assert.equal(await text(page, status), 'Published successfully!');
  const second = doc('plugins/mapper');
  assert.equal(second.version, '1.1.0');
  assert.equal(second.description, prefix + 'Maps rooms');
  assert.deepEqual(second.screenshotUrls, first.screenshotUrls);
  assert.equal(second.readmeUrl, first.readmeUrl);
  assert.deepEqual(second.publishedAt, first.publishedAt);
  assert.ok(second.updatedAt.__ts >= first.updatedAt.__ts);
  assert.ok(svc.store.files.has('plugins/mapper/mapper-v1.1.0.zip'));
  await context.close();
});

test('publishing refuses what it cannot publish; an id another account owns uploads nothing', async () => {
  const { page, context } = await signedIn('ann', pluginFake([{ id: 'taken', name: 'Mine Too', version: '2.0.0', description: 'x' }]));
  await page.evaluate(() => window.__ctx.buttons.publish.click());
  await waitText(page, '#community-publish-readme', /No README/);
  await page.fill('#community-publish-description', '   ');
  await page.click('#community-publish-submit');
  assert.equal(await text(page, status), 'Please provide a description.');
  await page.fill('#community-publish-description', 'Mine');
  await page.setInputFiles('#community-publish-screenshots', [image('a.png')]);
  await page.click('#community-publish-submit');
  await published(page);
  assert.equal(await text(page, status), 'Publish failed: A plugin with this ID has already been published by another user. Please use a unique plugin ID.');
  assert.deepEqual(filesUnder('plugins/taken/'), []);
  assert.equal(await page.evaluate(() => window.__BRIMBLE__.callsOf('zip_plugin').length), 0);
  assert.equal(doc('plugins/taken').authorUid, 'eve');
  assert.equal(await page.isEnabled('#community-publish-submit'), true);

  // No user plugins: one disabled entry, and nothing to publish.
  await page.evaluate(() => { window.__BRIMBLE__.state.plugins = []; });
  await page.evaluate(() => window.__ctx.buttons.publish.click());
  await page.waitForFunction(() => document.querySelector('#community-publish-plugin option')?.disabled === true);
  assert.equal(await text(page, '#community-publish-plugin option'), 'No user plugins installed');
  await page.fill('#community-publish-description', 'Mine');
  await page.click('#community-publish-submit');
  assert.equal(await text(page, status), 'Select a plugin to publish.');
  await page.evaluate(() => { window.__ctx.state.banned = true; });
  await page.click('#community-publish-submit');
  assert.equal(await text(page, status), 'Your account has been suspended.');
  await page.evaluate(() => { window.__ctx.state.user = null; });
  await page.click('#community-publish-submit');
  assert.equal(await text(page, status), 'Please sign in first.');
  await context.close();
});

test('an author without a name is asked for one; declining fails the publication before the document', async () => {
  const { page, context } = await signedIn('nil', pluginFake([{ id: 'fresh', name: 'Fresh', version: '0.1.0', description: 'New' }]));
  await page.evaluate(() => window.__ctx.buttons.publish.click());
  await waitText(page, '#community-publish-readme', /No README/);
  await page.click('#community-publish-submit');
  await published(page);
  assert.equal(await text(page, status), 'Publish failed: A display name is required to publish.');
  assert.equal(doc('plugins/fresh'), undefined);
  const asked = await page.evaluate(() => window.__seen.prompts);
  assert.equal(asked.length, 1);
  assert.match(asked[0], /^Pick a display name before publishing\./);

  await page.evaluate(() => { window.__answers = ['  Newbie  ']; });
  await page.click('#community-publish-submit');
  await published(page);
  assert.equal(await text(page, status), 'Published successfully!');
  assert.equal(doc('plugins/fresh').authorName, 'Newbie');
  assert.equal(doc('users/nil').displayName, 'Newbie');
  assert.equal(svc.store.accounts.get('nil').displayName, 'Newbie');
  assert.equal(await page.evaluate(() => window.__seen.accountName), 'Newbie');
  await context.close();
});

const PLUGIN = (id, extra = {}) => ({ pluginId: id, name: id.toUpperCase(), version: '1.0.0', authorUid: 'ann',
  authorName: 'Ann', description: 'd', zipUrl: 'z', likes: 0, archived: false, featured: false, ...extra });

test('moderation row: a moderator archives and restores, an administrator features; each is logged', async () => {
  svc.store.docs.set('plugins/p', PLUGIN('p'));
  const mod = await signedIn('moe');
  await mod.page.evaluate(() => window.__detail('p'));
  const labels = (page) => page.locator('#detail-p .community-mod-actions').innerText();
  assert.equal(await labels(mod.page), 'Mod:\nRemove Plugin');
  await mod.page.click('#detail-p [data-mod-action="remove"]');
  await waitText(mod.page, '#detail-p .detail-status', 'Plugin removed from public view.');
  assert.deepEqual([doc('plugins/p').archived, doc('plugins/p').archivedBy], [true, 'moe']);
  assert.equal(await labels(mod.page), 'Mod:\nRestore Plugin');
  assert.equal(await mod.page.evaluate(() => window.__ctx.state.plugins.find((p) => p.id === 'p').data.archived), true);
  await mod.page.click('#detail-p [data-mod-action="restore"]');
  await waitText(mod.page, '#detail-p .detail-status', 'Plugin restored.');
  assert.deepEqual([doc('plugins/p').archived, doc('plugins/p').archivedBy, doc('plugins/p').archivedAt], [false, null, null]);
  await mod.context.close();

  const admin = await signedIn('ada');
  await admin.page.evaluate(() => window.__detail('p'));
  assert.equal(await labels(admin.page), 'Mod:\nRemove Plugin\nFeature');
  await admin.page.click('#detail-p [data-mod-action="feature"]');
  await waitText(admin.page, '#detail-p .detail-status', 'Plugin featured!');
  assert.deepEqual([doc('plugins/p').featured, doc('plugins/p').featuredBy], [true, 'ada']);
  await admin.page.click('#detail-p [data-mod-action="unfeature"]');
  await waitText(admin.page, '#detail-p .detail-status', 'Plugin unfeatured.');
  // A refused write shows the error and changes nothing in memory.
  svc.store.docs.set('users/ada', { ...doc('users/ada'), role: 'user' });
  await admin.page.click('#detail-p [data-mod-action="feature"]');
  await waitText(admin.page, '#detail-p .detail-status', /^Error: Missing or insufficient permissions\.$/);
  assert.equal(await admin.page.evaluate(() => window.__ctx.state.plugins.find((p) => p.id === 'p').data.featured), false);
  await admin.context.close();

  const log = [...svc.store.docs].filter(([k]) => k.startsWith('modlog/')).map(([, v]) => v)
    .sort((a, b) => a.timestamp.__ts - b.timestamp.__ts);
  assert.deepEqual(log.map((e) => [e.action, e.targetType, e.targetId, e.targetName, e.performedBy, e.performedByName]), [
    ['archive_plugin', 'plugin', 'p', 'P', 'moe', 'Moe'],
    ['restore_plugin', 'plugin', 'p', 'P', 'moe', 'Moe'],
    ['feature_plugin', 'plugin', 'p', 'P', 'ada', 'Ada'],
    ['unfeature_plugin', 'plugin', 'p', 'P', 'ada', 'Ada'],
  ]);
});

test('a plugin with 600 votes is deleted for good, with its reports and files, in batches the store takes', async () => {
  svc.store.docs.set('plugins/popular', PLUGIN('popular', { likes: 600 }));
  svc.store.docs.set('plugins/other', PLUGIN('other'));
  for (let i = 0; i < 600; i++) svc.store.docs.set(`plugins/popular/votes/u${i}`, { likedAt: { __ts: i } });
  svc.store.docs.set('plugins/other/votes/u1', { likedAt: { __ts: 1 } });
  svc.store.docs.set('reports/r1', { pluginId: 'popular', status: 'pending', reason: 'x', reporterUid: 'eve' });
  svc.store.docs.set('reports/r2', { pluginId: 'other', status: 'pending', reason: 'y', reporterUid: 'eve' });
  for (const f of ['popular-v1.0.0.zip', 'README.md', 'screenshot-0.png']) {
    svc.store.files.set(`plugins/popular/${f}`, { body: Buffer.from('x'), contentType: 'text/plain' });
  }
  svc.store.files.set('plugins/other/other-v1.0.0.zip', { body: Buffer.from('x'), contentType: 'text/plain' });

  const admin = await signedIn('ada');
  await admin.page.evaluate(() => window.__detail('popular'));
  assert.equal(await admin.page.locator('#detail-popular [data-mod-action="delete"]').count(), 0);
  await admin.context.close();

  const { page, context } = await signedIn('boss');
  const commits = [];
  page.on('request', (r) => { if (r.url().endsWith('/db/commit')) commits.push(r.postDataJSON().writes.length); });
  await page.evaluate(() => window.__detail('popular'));
  await page.click('#detail-popular [data-mod-action="delete"]');
  const dialog = '#community-delete-plugin-modal';
  assert.match(await text(page, dialog), /Delete Plugin Permanently[\s\S]*POPULAR/);
  const confirm = '#community-delete-plugin-submit';
  await page.fill(`${dialog} input`, 'delete');
  assert.equal(await page.isDisabled(confirm), true);
  await page.fill(`${dialog} input`, ' DELETE ');
  assert.equal(await page.isEnabled(confirm), true);
  await page.screenshot({ path: path.join(SHOTS, 'community-delete-dialog.png') });
  await page.click(confirm);
  await page.waitForSelector(dialog, { state: 'hidden' });

  assert.equal(doc('plugins/popular'), undefined);
  assert.equal([...svc.store.docs.keys()].filter((k) => k.startsWith('plugins/popular/')).length, 0);
  assert.equal(doc('reports/r1'), undefined);
  assert.ok(doc('reports/r2') && doc('plugins/other') && doc('plugins/other/votes/u1'));
  assert.deepEqual(filesUnder('plugins/popular/'), []);
  assert.deepEqual(filesUnder('plugins/other/'), ['plugins/other/other-v1.0.0.zip']);
  assert.deepEqual(commits, [400, 200, 1, 1, 1], 'votes in two batches, the reports, the document, the log');
  const log = [...svc.store.docs].filter(([k]) => k.startsWith('modlog/')).map(([, v]) => v);
  assert.deepEqual(log.map((e) => [e.action, e.targetId, e.targetName]), [['delete_plugin', 'popular', 'POPULAR']]);
  assert.deepEqual(await page.evaluate(() => [window.__ctx.state.plugins.map((p) => p.id), window.__seen.grid]), [['other', 'taken'], 1]);
  await context.close();
});

test('a failed deletion shows the error in the dialog and can be tried again', async () => {
  svc.store.docs.set('plugins/p', PLUGIN('p'));
  const { page, context } = await signedIn('boss');
  await page.evaluate(() => window.__detail('p'));
  await page.click('#detail-p [data-mod-action="delete"]');
  const dialog = '#community-delete-plugin-modal';
  await page.fill(`${dialog} input`, 'DELETE');
  svc.store.docs.set('users/boss', { ...doc('users/boss'), role: 'admin' });
  await page.click('#community-delete-plugin-submit');
  await waitText(page, '#community-delete-plugin-status', /^Error: /);
  assert.ok(doc('plugins/p'));
  assert.equal(await page.isEnabled('#community-delete-plugin-submit'), true);
  svc.store.docs.set('users/boss', { ...doc('users/boss'), role: 'superadmin' });
  await page.click('#community-delete-plugin-submit');
  await page.waitForSelector(dialog, { state: 'hidden' });
  assert.equal(doc('plugins/p'), undefined);
  await context.close();
});

const row = (uid) => `tr[data-uid="${uid}"]`;
const openAdmin = async (page) => {
  await page.evaluate(() => window.__ctx.buttons.admin.click());
  await page.waitForSelector('.community-admin-table');
};

test('users tab: who may choose which role, bans and unbans, role changes, each logged', async () => {
  const mod = await signedIn('moe');
  await openAdmin(mod.page);
  assert.deepEqual(await mod.page.locator('.community-admin-table th').allInnerTexts(),
    ['Display Name', 'Email', 'Role', 'Status', 'Actions']);
  assert.equal(await text(mod.page, `${row('moe')} .community-admin-actions`), 'You');
  assert.equal(await text(mod.page, `${row('boss')} .community-admin-actions`), 'Super Admin');
  assert.equal(await text(mod.page, `${row('nil')} td:first-child`), '\u2014');
  const choosable = (page, uid) => page.locator(`${row(uid)} select option:not([disabled])`).evaluateAll((os) => os.map((o) => o.value));
  for (const uid of ['ann', 'ada', 'eve']) assert.deepEqual(await choosable(mod.page, uid), ['user', 'moderator'], uid);
  // The store refuses a moderator's role change: the choice goes back.
  await mod.page.selectOption(`${row('ann')} select`, 'moderator');
  await mod.page.waitForFunction((s) => document.querySelector(s).value === 'user', `${row('ann')} select`);
  assert.equal(doc('users/ann').role, 'user');

  // No ban for an equal or higher role.
  assert.equal(await mod.page.locator(`${row('ada')} .community-admin-ban`).count(), 0);
  await mod.page.evaluate(() => { window.__answers = ['spamming the catalogue']; });
  await mod.page.click(`${row('eve')} .community-admin-ban`);
  await waitText(mod.page, `${row('eve')} .community-admin-ban`, 'Unban');
  assert.equal(await text(mod.page, `${row('eve')} .community-banned-badge`), 'Banned');
  assert.deepEqual([doc('users/eve').banned, doc('users/eve').bannedBy, doc('users/eve').banReason], [true, 'moe', 'spamming the catalogue']);
  await mod.page.click(`${row('eve')} .community-admin-ban`);
  await waitText(mod.page, `${row('eve')} .community-admin-ban`, 'Ban');
  assert.deepEqual([doc('users/eve').banned, doc('users/eve').bannedBy, doc('users/eve').banReason], [false, null, null]);
  // A cancelled reason bans nobody.
  await mod.page.click(`${row('ann')} .community-admin-ban`);
  await mod.page.waitForFunction(() => window.__seen.prompts.length === 2);
  assert.equal(doc('users/ann').banned, false);
  await mod.context.close();

  const boss = await signedIn('boss');
  await openAdmin(boss.page);
  assert.deepEqual(await choosable(boss.page, 'ann'), ['user', 'moderator', 'admin']);
  await boss.page.selectOption(`${row('ann')} select`, 'admin');
  await boss.page.waitForFunction((s) => document.querySelector(s)?.value === 'admin', `${row('ann')} select`);
  // The choice shows at once; the write lands a moment later.
  for (let i = 0; i < 200 && doc('users/ann').role !== 'admin'; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(doc('users/ann').role, 'admin');
  await boss.page.screenshot({ path: path.join(SHOTS, 'community-admin-users.png') });
  await boss.context.close();

  const log = [...svc.store.docs].filter(([k]) => k.startsWith('modlog/')).map(([, v]) => v)
    .sort((a, b) => a.timestamp.__ts - b.timestamp.__ts);
  assert.deepEqual(log.map((e) => [e.action, e.targetType, e.targetId, e.details]), [
    ['ban_user', 'user', 'eve', 'spamming the catalogue'],
    ['unban_user', 'user', 'eve', ''],
    ['assign_role', 'user', 'ann', 'Changed role from user to admin'],
  ]);
});

test('reports tab: the pending badge, a cancelled dismissal stores "", acting archives the plugin', async () => {
  svc.store.docs.set('plugins/p', PLUGIN('p'));
  const report = (reason, t, extra = {}) => ({ pluginId: 'p', pluginName: 'P', reporterUid: 'eve', reporterName: 'Eve',
    reason, status: 'pending', createdAt: { __ts: t }, ...extra });
  svc.store.docs.set('reports/old', report('old news', 1000, { status: 'dismissed', handledBy: 'ada', handledByName: 'Ada', resolution: 'not a problem' }));
  svc.store.docs.set('reports/spam', report('it spams', 2000));
  svc.store.docs.set('reports/rude', report('rude words', 3000));
  const { page, context } = await signedIn('moe');
  await openAdmin(page);
  await page.click('[data-admin-tab="reports"]');
  await page.waitForSelector('.community-report-card');
  assert.equal(await text(page, '.community-admin-badge'), '2');
  assert.deepEqual(await page.locator('.community-report-card').evaluateAll((cs) => cs.map((c) => c.dataset.reportId)), ['rude', 'spam', 'old']);
  assert.match(await text(page, '[data-report-id="old"]'), /Reported by Eve on .+[\s\S]*old news[\s\S]*Handled by Ada: not a problem/);
  assert.equal(await page.locator('[data-report-id="old"] button').count(), 0);
  await page.screenshot({ path: path.join(SHOTS, 'community-admin-reports.png') });

  await page.click('[data-report-id="rude"] .community-report-dismiss');
  await page.waitForSelector('[data-report-id="rude"] .community-report-handled');
  assert.deepEqual([doc('reports/rude').status, doc('reports/rude').resolution, doc('reports/rude').handledBy, doc('reports/rude').handledByName],
    ['dismissed', '', 'moe', 'Moe']);
  assert.equal(await text(page, '.community-admin-badge'), '1');
  await page.click('[data-report-id="spam"] .community-report-act');
  await page.waitForSelector('[data-report-id="spam"] .community-report-handled');
  assert.equal(doc('reports/spam').status, 'actioned');
  assert.deepEqual([doc('plugins/p').archived, doc('plugins/p').archivedBy, doc('plugins/p').archiveReason], [true, 'moe', 'report_actioned']);
  assert.equal(await page.isHidden('.community-admin-badge'), true);
  assert.equal(await page.evaluate(() => window.__ctx.state.plugins.find((p) => p.id === 'p').data.archived), true);

  // The log tab, reloaded, shows both with their labels and details, newest first.
  await page.evaluate(() => window.__admin.loadLog());
  await page.click('[data-admin-tab="modlog"]');
  const entries = await page.locator('.community-log-entry').allInnerTexts();
  assert.equal(entries.length, 2);
  assert.match(entries[0], /Moe\s+Removed plugin\s+P\s+Via report: it spams/);
  assert.match(entries[1], /Moe\s+Dismissed report\s+P$/);
  await page.screenshot({ path: path.join(SHOTS, 'community-admin-modlog.png') });
  await context.close();
});

test('author-name repair: 450 names in writes of 400 and 50, then nothing left to do', async () => {
  for (let i = 0; i < 450; i++) svc.store.docs.set(`plugins/p${i}`, PLUGIN(`p${i}`, { authorName: 'Old Ann' }));
  svc.store.docs.set('plugins/current', PLUGIN('current', { authorUid: 'eve', authorName: 'Eve' }));
  svc.store.docs.set('plugins/orphan', PLUGIN('orphan', { authorUid: 'gone', authorName: 'Ghost' }));
  const mod = await signedIn('moe');
  await openAdmin(mod.page);
  await mod.page.click('.community-admin-repair');
  assert.equal(await text(mod.page, '.community-admin-toolbar .community-status'), 'Admin access required.');
  await mod.context.close();

  const { page, context } = await signedIn('ada');
  const commits = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/db/commit')) return;
    const writes = r.postDataJSON().writes;
    if (writes[0].path.startsWith('plugins/')) commits.push(writes.length);
  });
  await openAdmin(page);
  const say = '.community-admin-toolbar .community-status';
  await page.click('.community-admin-repair');
  await waitText(page, say, /^Updated|^Failed/);
  assert.equal(await text(page, say), 'Updated 450 plugin(s). Refresh the Browse tab to see the changes.');
  assert.deepEqual(commits, [400, 50]);
  assert.equal([...svc.store.docs].filter(([k, v]) => /^plugins\/p\d+$/.test(k) && v.authorName === 'Ann').length, 450);
  assert.equal(doc('plugins/orphan').authorName, 'Ghost');
  await page.waitForFunction(() => !document.querySelector('.community-admin-repair').disabled);
  const log = [...svc.store.docs].filter(([k]) => k.startsWith('modlog/')).map(([, v]) => v);
  assert.deepEqual(log.map((e) => [e.action, e.targetType, e.targetId, e.targetName, e.details]),
    [['refresh_author_names', 'system', 'plugins', '', { updated: 450 }]]);
  await page.evaluate(() => window.__admin.loadLog());
  await page.click('[data-admin-tab="modlog"]');
  assert.match(await text(page, '.community-log-entry'), /Ada\s+refresh_author_names\s+updated: 450/);
  await page.click('[data-admin-tab="users"]');
  await page.click('.community-admin-repair');
  await waitText(page, say, 'All plugin author names are already current.');
  await context.close();
});

test('in the catalogue: "Publish" and "Admin" open their views in place of the grid, the detail view has the moderation row', async () => {
  svc.store.docs.set('plugins/p', PLUGIN('p', { name: 'Pathfinder', publishedAt: { __ts: 1000 }, updatedAt: { __ts: 1000 } }));
  const { page, context, problems } = await openPage(browser, server.url, {
    storage: { ...PAST_FIRST_LAUNCH, 'brimble-community-policy-accepted': '1' },
    fake: pluginFake([MAPPER]),
  });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.click('#settings-btn');
  await page.click('.settings-nav-item[data-settings-section="community-section"]');
  await page.waitForSelector('#community-grid .community-card');
  await page.fill('#community-email', 'moe@example.org');
  await page.fill('#community-password', PASSWORD);
  await page.click('#community-sign-in');
  await page.waitForSelector('#community-admin-btn:not(.hidden)');

  await page.click('#community-publish-btn');
  await waitText(page, '#community-publish-readme', /README\.md found/);
  assert.equal(await page.isHidden('#community-browse'), true);
  assert.equal(await page.isHidden('#community-subnav'), true);
  await page.fill('#community-publish-description', 'Draws the rooms you walk through.');
  await page.screenshot({ path: path.join(SHOTS, 'community-publish-in-section.png') });
  // From the publish view straight to the panel: one view at a time.
  await page.click('#community-admin-btn');
  await page.waitForSelector('#community-admin-view .community-admin-table');
  assert.equal(await page.isHidden('#community-publish-view'), true);
  await page.screenshot({ path: path.join(SHOTS, 'community-admin-in-section.png') });
  await page.click('#community-admin-view .community-back');
  await page.waitForSelector('#community-browse:not(.hidden) .community-card');
  assert.equal(await page.isHidden('#community-admin-view'), true);

  await page.click('#community-grid .community-card');
  await page.waitForSelector('#community-detail .community-mod-actions button');
  assert.equal(await page.innerText('#community-detail .community-mod-actions'), 'Mod:\nRemove Plugin');
  await page.click('#community-detail [data-mod-action="remove"]');
  await waitText(page, '#community-detail .community-status', 'Plugin removed from public view.');
  await page.waitForSelector('#community-detail [data-mod-action="restore"]');
  assert.match(await page.innerText('#community-detail .community-detail-title'), /Archived/);
  assert.equal(doc('plugins/p').archived, true);
  assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
  await context.close();
});
