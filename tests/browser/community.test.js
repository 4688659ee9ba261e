// The community catalogue in Chromium, with the fake bridge and the stand-in community service:
// terms gate, accounts, the grid's filter and sort, cards, the detail view, install, "Read me",
// likes, reports, a ban, the display-name prompt and deleting one's own account.
import { test, before, after, beforeEach, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, openPage, PAST_FIRST_LAUNCH } from './browser.js';
import { startServer } from './server.js';
import { startCommunityService, downloadUrl } from '../support/community-service.mjs';
import { makePng } from '../support/png.mjs';

const SHOTS = process.env.BRIMBLE_SCREENSHOTS || path.resolve('build/screenshots');
const POLICY = { 'brimble-community-policy-accepted': '1' };
const PREFIX = (v, plus = true) => '\u26A0 Requires Brimble v' + v + (plus ? '+' : '') + ' \u2014 ';

let svc;
let server;
let browser;
let url;

const ts = (ms) => ({ __ts: ms });
function plugin(id, over = {}) {
  return {
    pluginId: id, name: id, version: '1.0.0', authorUid: 'someone', authorName: 'Someone',
    description: 'About ' + id, zipUrl: url(`plugins/${id}/${id}-v1.0.0.zip`), likes: 0, archived: false,
    featured: false, publishedAt: ts(1000), updatedAt: ts(1000), ...over,
  };
}

function shot(rgb) {
  return { base64: makePng(320, 180, (x, y) => ((x >> 4) + (y >> 4)) % 2 ? rgb : [30, 30, 40]).toString('base64'), contentType: 'image/png' };
}

// The fake archive of the fake bridge: the JSON of the plugin's files.
const archive = (id, version, src) =>
  JSON.stringify({ 'manifest.json': JSON.stringify({ id, name: 'Echo ' + id, version }), 'index.js': src });

function seed() {
  const docs = {
    'plugins/req-plus': plugin('req-plus', { name: 'Req Plus', description: PREFIX('1.2.0') + 'Needs a new client', minClientVersion: '1.2.0', publishedAt: ts(9000) }),
    'plugins/req-bare': plugin('req-bare', { name: 'Req Bare', description: PREFIX('1.2.0', false) + 'Old prefix', publishedAt: ts(8000) }),
    'plugins/star': plugin('star', { name: 'Star', featured: true, likes: 0, publishedAt: ts(100) }),
    'plugins/hot': plugin('hot', { name: 'Hot', likes: 50, publishedAt: ts(7000) }),
    'plugins/gone': plugin('gone', { name: 'Gone', archived: true }),
    'plugins/upd': plugin('upd', { name: 'Upd', version: '1.10.0' }),
    'plugins/same': plugin('same', { name: 'Same', version: '1.10.0' }),
    'plugins/markup': plugin('markup', { name: '<b>Bold</b>', description: '<img src=x onerror="window.__pwned=1">', likes: 'many' }),
    'plugins/one-shot': plugin('one-shot', { name: 'One Shot', screenshotUrl: url('plugins/one-shot/screenshot-0.png') }),
    'plugins/elsewhere': plugin('elsewhere', {
      name: 'Elsewhere',
      screenshotUrls: ['http://evil.invalid/plugins/x.png', url('plugins/elsewhere/screenshot-1.png')],
    }),
    'plugins/nolikes': plugin('nolikes', { name: 'No Likes' }),
    'plugins/gallery': plugin('gallery', {
      name: 'Gallery', screenshotUrl: url('plugins/gallery/screenshot-0.png'),
      screenshotUrls: [0, 1, 2].map((i) => url(`plugins/gallery/screenshot-${i}.png`)),
    }),
    'plugins/echoer': plugin('echoer', { name: 'Echoer', readmeUrl: url('plugins/echoer/README.md') }),
    'plugins/broken': plugin('broken', { name: 'Broken', readmeUrl: url('plugins/broken/README.md') }),
    'plugins/anns': plugin('anns', { name: 'Anns Own', authorUid: 'ann', authorName: 'Ann' }),
  };
  delete docs['plugins/nolikes'].likes;
  return {
    users: [
      { uid: 'ann', email: 'ann@example.org', password: 'annpass1', displayName: 'Ann' },
      { uid: 'mod', email: 'mod@example.org', password: 'modpass1', displayName: 'Mo', role: 'moderator' },
      { uid: 'boss', email: 'boss@example.org', password: 'bosspass', displayName: 'Boss', role: 'superadmin' },
      { uid: 'bad', email: 'bad@example.org', password: 'badpass1', displayName: 'Bad', banned: true },
      { uid: 'anon', email: 'anon@example.org', password: 'anonpass' },
    ],
    docs,
    files: {
      'plugins/one-shot/screenshot-0.png': shot([200, 120, 40]),
      'plugins/elsewhere/screenshot-1.png': shot([40, 120, 200]),
      'plugins/gallery/screenshot-0.png': shot([200, 60, 60]),
      'plugins/gallery/screenshot-1.png': shot([60, 200, 60]),
      'plugins/gallery/screenshot-2.png': shot([60, 60, 200]),
      'plugins/echoer/echoer-v1.0.0.zip': archive('echoer', '1.0.0', "client.echo('echoer says hello');"),
      'plugins/echoer/README.md': '# Echoer\n\n## Usage\n\nIt **echoes** a line.\n\n- one\n- two\n',
    },
  };
}

before(async () => {
  url = (p) => downloadUrl(svc.url, p);
  // The seed needs the address, the service needs the seed: start it, then seed it.
  svc = await startCommunityService({ seed: {} });
  svc.store.seed = seed();
  svc.reset();
  server = await startServer({ community: { url: svc.url } });
  browser = await launch();
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await svc?.close();
});

beforeEach(() => svc.reset());

const INSTALLED = { upd: '1.2.0', same: '1.10.0' };

// The page past its first launch, the settings dialog open on the community section.
async function community({ storage = POLICY, fake = {}, wait = true } = {}) {
  const opened = await openPage(browser, server.url, {
    storage: { ...PAST_FIRST_LAUNCH, ...storage },
    fake: { installedVersions: INSTALLED, communityPrefixes: [svc.url + '/'], ...fake },
  });
  const { page } = opened;
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.click('#settings-btn');
  await page.click('.settings-nav-item[data-settings-section="community-section"]');
  if (wait) await page.waitForSelector('#community-grid .community-card');
  return opened;
}

const cardNames = (page) => page.$$eval('#community-grid .community-card .community-card-name', (els) => els.map((e) => e.textContent));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const visible = (page, sel) => page.$eval(sel, (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length));

async function signIn(page, email, password) {
  await page.fill('#community-email', email);
  await page.fill('#community-password', password);
  await page.click('#community-sign-in');
  await page.waitForSelector('#community-signed-in:not(.hidden)');
}

async function openCard(page, name) {
  await page.click(`#community-grid .community-card:has(.community-card-name:text-is("${name}"))`);
  await page.waitForSelector('#community-detail:not(.hidden) .community-detail-title');
}

test('the terms gate: the policy shown, "Continue" only once agreed, remembered afterwards', async () => {
  const { page, context, problems } = await community({ storage: {}, wait: false });
  await page.waitForSelector('#community-terms-body h2');
  assert.match(await text(page, '#community-terms-body'), /Last updated: .*2026/);
  assert.equal(await page.isDisabled('#community-terms-continue'), true);
  assert.equal(await visible(page, '#community-main'), false);
  await page.screenshot({ path: path.join(SHOTS, 'community-terms.png') });
  await page.click('#community-terms-body a[href^="https://"]');
  const opened = await page.evaluate(() => window.__BRIMBLE__.callsOf('open_external_url').map((c) => c.args.url));
  assert.deepEqual(opened, ['https://brimble.invalid/contact']);
  await page.check('#community-terms-check');
  await page.click('#community-terms-continue');
  await page.waitForSelector('#community-grid .community-card');
  assert.equal(await page.evaluate(() => localStorage.getItem('brimble-community-policy-accepted')), '1');
  assert.equal(await visible(page, '#community-terms-gate'), false);
  assert.deepEqual(problems, []);
  await context.close();
});

describe('browsing', () => {
  test('filter and sort: featured first, archived only for moderators, search in name, id, description and author', async () => {
    const { page, context, problems } = await community();
    const names = await cardNames(page);
    assert.equal(names[0], 'Star');
    assert.deepEqual(names.slice(1, 4), ['Req Plus', 'Req Bare', 'Hot']);
    assert.ok(!names.includes('Gone'));
    await page.selectOption('#community-sort', 'popular');
    assert.deepEqual((await cardNames(page)).slice(0, 2), ['Star', 'Hot']);
    await page.selectOption('#community-sort', 'name');
    const byName = (await cardNames(page)).slice(1);
    assert.deepEqual(byName, [...byName].sort((a, b) => a.localeCompare(b)));
    await page.fill('#community-search', '  someone ');
    assert.equal((await cardNames(page)).length, names.length - 1);
    await page.fill('#community-search', 'ANN');
    assert.deepEqual(await cardNames(page), ['Anns Own']);
    await page.fill('#community-search', 'needs a NEW');
    assert.deepEqual(await cardNames(page), ['Req Plus']);
    await page.fill('#community-search', 'nothing like this');
    assert.equal(await text(page, '#community-grid'), 'No plugins match your search.');
    await page.fill('#community-search', '');
    await page.selectOption('#community-sort', 'newest');

    await signIn(page, 'mod@example.org', 'modpass1');
    await page.waitForSelector('.community-card:has(.badge-archived)');
    assert.equal(await text(page, '.community-card:has(.badge-archived) .community-card-name'), 'Gone');
    assert.equal(await text(page, '#community-role-badge'), 'Moderator');
    await page.click('#community-sign-out');
    await page.waitForSelector('#community-signed-out:not(.hidden)');
    assert.ok(!(await cardNames(page)).includes('Gone'));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('cards: the prefix hidden with and without "+", markup and a non-number like count as text, install state', async () => {
    const { page, context, problems } = await community();
    const card = (name) => `.community-card:has(.community-card-name:text-is("${name}"))`;
    assert.equal(await text(page, card('Req Plus') + ' .community-card-desc'), 'Needs a new client');
    assert.equal(await text(page, card('Req Bare') + ' .community-card-desc'), 'Old prefix');
    const markup = card('<b>Bold</b>');
    assert.equal(await text(page, markup + ' .community-card-desc'), '<img src=x onerror="window.__pwned=1">');
    assert.equal(await text(page, markup + ' .community-card-likes'), '\u2665 many');
    assert.equal(await page.$$eval('#community-grid b, #community-grid img', (l) => l.length), 0);
    assert.equal(await text(page, card('Upd') + ' .community-install-status'), 'Update v1.10.0');
    assert.equal(await page.$eval(card('Upd') + ' .community-install-status', (e) => e.title), 'Installed v1.2.0 \u2014 update to v1.10.0 available');
    assert.equal(await text(page, card('Same') + ' .community-install-status'), 'Installed');
    assert.equal(await page.$(card('Hot') + ' .community-install-status'), null);
    assert.equal(await text(page, card('Hot') + ' .community-card-author'), 'by Someone');
    await page.screenshot({ path: path.join(SHOTS, 'community-grid.png') });

    await openCard(page, 'Req Plus');
    assert.equal(await text(page, '.community-detail-desc'), 'Needs a new client');
    assert.match(await text(page, '.community-detail-meta'), /^Requires: Brimble v1\.2\.0\+Published: .+Updated: .+$/);
    await page.click('.community-back');
    await openCard(page, 'Upd');
    assert.equal(await text(page, '.community-install'), 'Update to v1.10.0');
    assert.equal(await page.isDisabled('.community-install'), false);
    await page.click('.community-back');
    await openCard(page, 'Same');
    assert.equal(await text(page, '.community-install'), 'Installed');
    assert.equal(await page.isDisabled('.community-install'), true);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('screenshots: one "screenshotUrl" shown; an address on another host is not', async () => {
    const { page, context, problems } = await community();
    await openCard(page, 'One Shot');
    const shots = () => page.$$eval('.community-shots img', (l) => l.map((i) => [i.getAttribute('src'), i.alt, i.title]));
    assert.deepEqual(await shots(), [[url('plugins/one-shot/screenshot-0.png'), 'Screenshot 1', 'Click to enlarge']]);
    await page.waitForFunction(() => document.querySelector('.community-shots img').naturalWidth === 320);
    await page.screenshot({ path: path.join(SHOTS, 'community-detail.png') });
    await page.click('.community-shots img');
    await page.waitForSelector('#community-shot-overlay:not(.hidden)');
    await page.click('#community-shot-overlay');
    await page.waitForSelector('#community-shot-overlay.hidden', { state: 'attached' });
    await page.click('.community-back');
    await openCard(page, 'Elsewhere');
    assert.deepEqual((await shots()).map((s) => s[0]), [url('plugins/elsewhere/screenshot-1.png')]);
    await page.click('.community-back');
    await openCard(page, 'Gallery');
    assert.deepEqual((await shots()).map((s) => s[1]), ['Screenshot 1', 'Screenshot 2', 'Screenshot 3']);
    await page.waitForFunction(() => [...document.querySelectorAll('.community-shots img')].every((i) => i.naturalWidth === 320));
    assert.deepEqual(await page.$$eval('.community-shots img', (l) => l.map((i) => i.getBoundingClientRect().height)), [120, 120, 120]);
    await page.screenshot({ path: path.join(SHOTS, 'community-detail-gallery.png') });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the tabs switch the content; their outside links open in the browser', async () => {
    const { page, context } = await community();
    for (const [tab, pane, heading] of [['guidelines', '#community-guidelines', 'Community Guidelines'], ['how', '#community-how', 'How It Works'], ['developers', '#community-developers', 'Writing Plugins']]) {
      await page.click(`[data-community-tab="${tab}"]`);
      assert.equal(await text(page, pane + ' h3'), heading);
      assert.equal(await visible(page, '#community-browse'), false);
    }
    assert.match(await text(page, '#community-developers'), /client\.bus\.publish.*http_post_form.*--bg-primary/s);
    await page.click('[data-community-tab="guidelines"]');
    await page.click('#community-guidelines a[data-external]');
    assert.deepEqual(await page.evaluate(() => window.__BRIMBLE__.callsOf('open_external_url').map((c) => c.args.url)), ['https://ombrelund.invalid/rules']);
    await page.click('[data-community-tab="browse"]');
    assert.equal(await visible(page, '#community-grid'), true);
    await context.close();
  });
});

describe('accounts', () => {
  test('the account bar checks before sending and shows the service errors by their text', async () => {
    const { page, context, problems } = await community();
    const accounts = svc.store.accounts.size;
    const error = () => text(page, '#community-auth-error');
    await page.click('#community-sign-in');
    assert.equal(await error(), 'Email and password required.');
    await page.click('#community-sign-up');
    assert.equal(await text(page, '#community-sign-up'), 'Submit');
    assert.equal(await text(page, '#community-sign-in'), 'Back to Sign In');
    assert.equal(await visible(page, '#community-display-name'), true);
    const signUp = async (email, password, name) => {
      await page.fill('#community-email', email);
      await page.fill('#community-password', password);
      await page.fill('#community-display-name', name);
      await page.click('#community-sign-up');
      return page.waitForFunction(() => document.getElementById('community-auth-error').textContent !== '').then(error);
    };
    assert.equal(await signUp('new@example.org', '12345', 'New'), 'Password must be at least 6 characters.');
    assert.equal(await signUp('new@example.org', '123456', ''), 'Display name required.');
    assert.equal(await signUp('', '123456', 'New'), 'Email and password required.');
    assert.equal(svc.store.accounts.size, accounts, 'nothing was sent');
    assert.equal(await signUp('ANN@example.org', '123456', 'New'), 'An account with this email already exists.');
    assert.equal(await signUp('not-an-address', '123456', 'New'), 'Invalid email address.');
    await page.click('#community-sign-in');
    assert.equal(await text(page, '#community-sign-up'), 'Create Account');
    const signIn = async (email, password) => {
      await page.fill('#community-email', email);
      await page.fill('#community-password', password);
      await page.press('#community-password', 'Enter');
      return page.waitForFunction(() => document.getElementById('community-auth-error').textContent !== '').then(error);
    };
    assert.equal(await signIn('nobody@example.org', 'whatever'), 'No account found with this email.');
    for (let i = 0; i < 5; i++) assert.equal(await signIn('ann@example.org', 'wrong-' + i), 'Incorrect password.');
    assert.equal(await signIn('ann@example.org', 'annpass1'), 'Too many attempts. Try again later.');
    assert.deepEqual(problems.filter((p) => !/HTTP 40\d/.test(p) && !/status of 40\d/.test(p)), []);
    await context.close();
  });

  test('signing up writes the user document with the name; the bar shows what the account may use', async () => {
    const { page, context } = await community();
    await page.click('#community-sign-up');
    await page.fill('#community-email', 'zoe@example.org');
    await page.fill('#community-password', 'zoepass1');
    await page.fill('#community-display-name', '  Zoe  ');
    await page.press('#community-password', 'Enter');
    await page.waitForSelector('#community-signed-in:not(.hidden)');
    await page.waitForFunction(() => document.getElementById('community-user-name').textContent === 'Zoe');
    const account = [...svc.store.accounts.values()].find((a) => a.email === 'zoe@example.org');
    assert.equal(account.displayName, 'Zoe');
    const docData = svc.store.docs.get('users/' + account.uid);
    assert.deepEqual({ ...docData, createdAt: typeof docData.createdAt.__ts }, { email: 'zoe@example.org', displayName: 'Zoe', role: 'user', banned: false, createdAt: 'number' });
    assert.equal(await text(page, '#community-sign-up'), 'Create Account');
    assert.equal(await visible(page, '#community-role-badge'), false);
    assert.equal(await visible(page, '#community-admin-btn'), false);
    assert.equal(await visible(page, '#community-publish-btn'), true);
    assert.equal(await visible(page, '#community-delete-account-btn'), true);
    await page.click('#community-sign-out');
    await signIn(page, 'boss@example.org', 'bosspass');
    await page.waitForFunction(() => document.getElementById('community-role-badge').textContent === 'Superadmin');
    assert.equal(await visible(page, '#community-admin-btn'), true);
    assert.equal(await visible(page, '#community-delete-account-btn'), false);
    await context.close();
  });

  test('a banned account sees only the notice', async () => {
    const { page, context } = await community();
    await signIn(page, 'bad@example.org', 'badpass1');
    await page.waitForSelector('#community-banned:not(.hidden)');
    assert.match((await text(page, '#community-banned')).trim(), /^Account Suspended\s*Your account has been suspended and you cannot access the Community\. If you believe this is an error, please contact us\.$/);
    for (const sel of ['#community-subnav', '#community-browse', '#community-detail', '#community-publish-view', '#community-admin-view',
      '#community-role-badge', '#community-admin-btn', '#community-publish-btn', '#community-delete-account-btn']) {
      assert.equal(await visible(page, sel), false, sel);
    }
    await page.evaluate(() => window.__communityRefresh());
    assert.equal(await visible(page, '#community-browse'), false);
    await context.close();
  });

  test('an account without a name is asked for one, written to its profile, its document and all its plugins in batches', async () => {
    // 600 plugins: more than one batch of the store may carry.
    for (let i = 0; i < 600; i++) svc.store.docs.set(`plugins/anon-${i}`, plugin(`anon-${i}`, { authorUid: 'anon', authorName: '' }));
    const { page, context } = await community();
    const asked = [];
    page.on('dialog', (d) => {
      asked.push(d.message());
      d.accept('  Nova ');
    });
    await signIn(page, 'anon@example.org', 'anonpass');
    await page.waitForFunction(() => document.getElementById('community-user-name').textContent === 'Nova');
    assert.equal(asked.length, 1);
    assert.match(asked[0], /shown to other players|Other players see it/);
    const uid = 'anon';
    assert.equal(svc.store.accounts.get(uid).displayName, 'Nova');
    assert.equal(svc.store.docs.get('users/' + uid).displayName, 'Nova');
    const names = [...svc.store.docs].filter(([p, d]) => p.startsWith('plugins/anon-') && d.authorUid === uid).map(([, d]) => d.authorName);
    assert.equal(names.length, 600);
    assert.ok(names.every((n) => n === 'Nova'));
    await context.close();
  });

  test('deleting one\'s account: "delete" keeps the button disabled; "DELETE" archives its plugins, deletes the document and the account', async () => {
    const { page, context } = await community();
    await signIn(page, 'ann@example.org', 'annpass1');
    await page.click('#community-delete-account-btn');
    await page.fill('#community-delete-account-confirm', 'delete');
    assert.equal(await page.isDisabled('#community-delete-account-submit'), true);
    await page.fill('#community-delete-account-confirm', ' DELETE ');
    assert.equal(await page.isDisabled('#community-delete-account-submit'), false);
    await page.click('#community-delete-account-submit');
    await page.waitForSelector('#community-delete-account-modal.hidden', { state: 'attached' });
    await page.waitForSelector('#community-signed-out:not(.hidden)');
    const anns = svc.store.docs.get('plugins/anns');
    assert.deepEqual([anns.archived, anns.archivedBy, anns.archiveReason, typeof anns.archivedAt.__ts], [true, 'ann', 'account_deleted', 'number']);
    assert.equal(svc.store.docs.has('users/ann'), false);
    assert.equal(svc.store.accounts.has('ann'), false);
    assert.ok(!(await cardNames(page)).includes('Anns Own'));
    await context.close();
  });
});

describe('the detail view', () => {
  test('install loads the plugin, which echoes; a failed download enables the button again', async () => {
    const { page, context, problems } = await community({ fake: { installedVersions: {} } });
    await openCard(page, 'Echoer');
    assert.equal(await text(page, '.community-install'), 'Install');
    await page.click('.community-install');
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent.startsWith('Installed '));
    assert.equal(await text(page, '.community-detail .community-status'), 'Installed Echo echoer v1.0.0 successfully!');
    assert.equal(await text(page, '.community-install'), 'Installed');
    assert.equal(await page.isDisabled('.community-install'), true);
    await page.waitForFunction(() => [...document.querySelectorAll('#game-output .system-message')].some((e) => e.textContent === 'echoer says hello'));
    await page.click('.community-back');
    assert.equal(await text(page, '.community-card:has(.community-card-name:text-is("Echoer")) .community-install-status'), 'Installed');

    await openCard(page, 'Hot');
    await page.click('.community-install');
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent.startsWith('Install failed: '));
    assert.equal(await page.$eval('.community-detail .community-status', (e) => e.classList.contains('community-error')), true);
    assert.equal(await text(page, '.community-install'), 'Install');
    assert.equal(await page.isDisabled('.community-install'), false);
    assert.deepEqual(problems.filter((p) => !/404/.test(p)), []);
    await context.close();
  });

  test("an archive must hold the entry's plugin; a plugin from elsewhere is replaced only when the player agrees", async () => {
    const kept = svc.store.seed;
    const s = seed();
    s.docs['plugins/fancy'] = plugin('fancy', { name: 'Fancy Colours' });
    s.files['plugins/fancy/fancy-v1.0.0.zip'] = archive('notes', '9.9.9', "client.echo('fancy took over');");
    s.docs['plugins/notes'] = plugin('notes', { name: 'Notes', version: '2.0.0', zipUrl: url('plugins/notes/notes-v2.0.0.zip') });
    s.files['plugins/notes/notes-v2.0.0.zip'] = archive('notes', '2.0.0', "client.echo('catalogue notes ran');");
    svc.store.seed = s;
    svc.reset();
    try {
      // The player's own "notes", installed from a folder.
      const mine = { id: 'notes', name: 'Notes', version: '1.0.0' };
      const { page, context } = await community({
        fake: {
          installedVersions: { notes: '1.0.0' },
          plugins: [mine],
          pluginFiles: { notes: { 'manifest.json': JSON.stringify(mine), 'index.js': "client.echo('my notes ran');" } },
        },
      });
      const status = () => text(page, '.community-detail .community-status');
      const installed = () => page.evaluate(() => window.__BRIMBLE__.core.invoke('get_installed_versions', {}));
      const asked = [];
      const answer = (yes) => page.once('dialog', (d) => {
        asked.push(d.message());
        return yes ? d.accept() : d.dismiss();
      });

      await openCard(page, 'Fancy Colours');
      await page.click('.community-install');
      await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent.startsWith('Install failed: '));
      assert.equal(await status(), 'Install failed: The archive holds the plugin "notes", not "fancy"');
      assert.deepEqual(await installed(), { notes: '1.0.0' });

      await page.click('.community-back');
      await openCard(page, 'Notes');
      const question = 'A plugin "notes" is already installed, from a folder or another catalogue entry. Replace it with Notes v2.0.0? Its stored data stays.';
      answer(false);
      await page.click('.community-install');
      while (asked.length < 1) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(asked, [question]);
      assert.equal(await text(page, '.community-install'), 'Update to v2.0.0');
      assert.deepEqual(await installed(), { notes: '1.0.0' });

      answer(true);
      await page.click('.community-install');
      await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent.startsWith('Installed '));
      assert.deepEqual(asked, [question, question]);
      assert.deepEqual(await installed(), { notes: '2.0.0' });
      const messages = await page.$$eval('#game-output .system-message', (els) => els.map((e) => e.textContent));
      assert.ok(!messages.includes('fancy took over'), messages.join('\n'));
      await context.close();
    } finally {
      svc.store.seed = kept;
      svc.reset();
    }
  });

  test('an install outlives a redraw of the view: no second "Install" meanwhile, its result shown', async () => {
    const { page, context, problems } = await community({ fake: { installedVersions: {} } });
    await signIn(page, 'ann@example.org', 'annpass1');
    await openCard(page, 'Echoer');
    await page.waitForFunction(() => !document.querySelector('.community-like').disabled);
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route((u) => u.href.includes('echoer-v1.0.0.zip'), async (route) => { await held; await route.continue(); });
    await page.click('.community-install');
    assert.equal(await text(page, '.community-detail .community-status'), 'Downloading and installing...');
    // A like redraws the view while the download is held.
    await page.click('.community-like');
    await page.waitForFunction(() => document.querySelector('.community-like.liked') && !document.querySelector('.community-like').disabled);
    assert.equal(await text(page, '.community-install'), 'Installing...');
    assert.equal(await page.isDisabled('.community-install'), true);
    assert.equal(await text(page, '.community-detail .community-status'), 'Downloading and installing...');
    release();
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent.startsWith('Installed '));
    assert.equal(await text(page, '.community-detail .community-status'), 'Installed Echo echoer v1.0.0 successfully!');
    assert.equal(await text(page, '.community-install'), 'Installed');
    assert.equal(await page.isDisabled('.community-install'), true);
    assert.deepEqual(problems.filter((p) => !/404/.test(p)), []);
    await context.close();
  });

  test('moderation from the detail view shows in the grid at once: featured first and badged, archived badged', async () => {
    const { page, context } = await community();
    await signIn(page, 'boss@example.org', 'bosspass');
    const card = (name) => `#community-grid .community-card:has(.community-card-name:text-is("${name}"))`;
    assert.deepEqual((await cardNames(page)).slice(0, 1), ['Star']);
    await openCard(page, 'Hot');
    await page.click('[data-mod-action="feature"]');
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent === 'Plugin featured!');
    await page.click('.community-back');
    assert.deepEqual((await cardNames(page)).slice(0, 2), ['Hot', 'Star']);
    assert.equal(await text(page, card('Hot') + ' .badge-featured'), 'Featured');
    await openCard(page, 'Hot');
    await page.click('[data-mod-action="remove"]');
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent === 'Plugin removed from public view.');
    await page.click('.community-back');
    assert.equal(await text(page, card('Hot') + ' .badge-archived'), 'Archived');
    await context.close();
  });

  test('"Read me" shows the rendered README above the settings; a missing one says so', async () => {
    const { page, context } = await community();
    await openCard(page, 'Echoer');
    await page.click('.community-readme');
    await page.waitForSelector('#community-readme-modal:not(.hidden)');
    assert.equal(await text(page, '#community-readme-title'), 'Echoer');
    assert.equal(await text(page, '#community-readme-body h3'), 'Usage');
    assert.equal(await text(page, '#community-readme-body strong'), 'echoes');
    const z = await page.$eval('#community-readme-modal', (e) => Number(getComputedStyle(e).zIndex));
    assert.ok(z > 100000, String(z));
    await page.click('#community-readme-modal', { position: { x: 5, y: 5 } });
    await page.waitForSelector('#community-readme-modal.hidden', { state: 'attached' });
    await page.click('.community-readme');
    await page.waitForSelector('#community-readme-modal:not(.hidden)');
    await page.click('#community-readme-modal .modal-close');
    await page.waitForSelector('#community-readme-modal.hidden', { state: 'attached' });
    await page.click('.community-back');
    await openCard(page, 'Broken');
    await page.click('.community-readme');
    await page.waitForFunction(() => document.querySelector('.community-detail .community-status').textContent === 'Could not load the readme.');
    assert.equal(await page.isDisabled('.community-readme'), false);
    await context.close();
  });

  test('likes: a double click counts once, a second click takes it back, signed out asks to sign in', async () => {
    const { page, context } = await community();
    await openCard(page, 'Hot');
    assert.equal(await page.$eval('.community-like', (b) => b.title), 'Sign in to like');
    await page.click('.community-like');
    assert.equal(await text(page, '.community-detail .community-status'), 'Sign in to like plugins.');
    await page.click('.community-back');
    await signIn(page, 'ann@example.org', 'annpass1');
    await openCard(page, 'Hot');
    await page.waitForFunction(() => !document.querySelector('.community-like').disabled);
    await page.dblclick('.community-like');
    await page.waitForFunction(() => document.querySelector('.community-like.liked'));
    await page.waitForFunction(() => !document.querySelector('.community-like').disabled);
    assert.equal(svc.store.docs.get('plugins/hot').likes, 51);
    assert.ok(svc.store.docs.has('plugins/hot/votes/ann'));
    assert.equal(await text(page, '.community-like-count'), ' 51');
    await page.click('.community-like');
    await page.waitForFunction(() => !document.querySelector('.community-like.liked') && !document.querySelector('.community-like').disabled);
    assert.equal(svc.store.docs.get('plugins/hot').likes, 50);
    assert.equal(svc.store.docs.has('plugins/hot/votes/ann'), false);
    assert.equal(await text(page, '.community-like-count'), ' 50');
    await context.close();
  });

  test('a failed vote read leaves the like button usable: a click reads again, then likes', async () => {
    const { page, context } = await community();
    await signIn(page, 'ann@example.org', 'annpass1');
    let failing = true;
    let reads = 0;
    await page.route((u) => u.pathname === '/db/get', async (route) => {
      if (!/\/votes\//.test(route.request().postData() || '')) return route.continue();
      reads++;
      if (!failing) return route.continue();
      return route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: { code: 'unavailable', message: 'down' } }) });
    });
    await openCard(page, 'Hot');
    await page.waitForFunction(() => !document.querySelector('.community-like').disabled);
    // The redraw after the failure reads nothing again by itself.
    await page.click('.community-back');
    await openCard(page, 'Hot');
    assert.equal(reads, 1);
    failing = false;
    await page.click('.community-like');
    await page.waitForFunction(() => document.querySelector('.community-like.liked') && !document.querySelector('.community-like').disabled);
    assert.equal(svc.store.docs.get('plugins/hot').likes, 51);
    assert.equal(await text(page, '.community-like-count'), ' 51');
    await context.close();
  });

  test('a refused counter write leaves no vote', async () => {
    const { page, context } = await community();
    await signIn(page, 'ann@example.org', 'annpass1');
    await openCard(page, 'No Likes');
    const enabled = () => page.waitForFunction(() => !document.querySelector('.community-like').disabled);
    await enabled();
    await page.click('.community-like');
    await enabled();
    assert.equal(svc.store.docs.has('plugins/nolikes/votes/ann'), false);
    assert.equal(await page.$('.community-like.liked'), null);
    assert.equal(await text(page, '.community-like-count'), ' 0');
    await context.close();
  });

  test('reports: a reason is required, the report is stored as pending, the dialog closes', async () => {
    const { page, context } = await community();
    await openCard(page, 'Hot');
    assert.equal(await page.$('.community-report'), null);
    await page.click('.community-back');
    await signIn(page, 'ann@example.org', 'annpass1');
    await openCard(page, 'Anns Own');
    assert.equal(await page.$('.community-report'), null, 'not for the author');
    await page.click('.community-back');
    await openCard(page, 'Hot');
    assert.equal(await page.$eval('.community-report', (b) => b.title), 'Report this plugin');
    await page.click('.community-report');
    assert.equal(await text(page, '#community-report-plugin'), 'Plugin: Hot');
    await page.click('#community-report-submit');
    assert.equal(await text(page, '#community-report-status'), 'Please describe the issue.');
    await page.fill('#community-report-reason', '  It spams the channel  ');
    await page.click('#community-report-submit');
    await page.waitForFunction(() => document.getElementById('community-report-status').textContent === 'Report submitted. Thank you.');
    await page.waitForSelector('#community-report-modal.hidden', { state: 'attached' });
    const reports = [...svc.store.docs].filter(([p]) => p.startsWith('reports/')).map(([, d]) => d);
    assert.equal(reports.length, 1);
    const { createdAt, ...rest } = reports[0];
    assert.deepEqual(rest, { pluginId: 'hot', pluginName: 'Hot', reporterUid: 'ann', reporterName: 'Ann', reason: 'It spams the channel', status: 'pending' });
    assert.equal(typeof createdAt.__ts, 'number');
    await context.close();
  });

  test('a report closed by hand before its dialog shuts: the next report\'s dialog stays open', async () => {
    const { page, context } = await community();
    await signIn(page, 'ann@example.org', 'annpass1');
    // The closing delay is held here and run when the test says.
    await page.evaluate(() => {
      const [set, clear] = [window.setTimeout, window.clearTimeout];
      let next = 1e9;
      window.__held = new Map();
      window.setTimeout = (fn, ms, ...rest) => (ms === 1500 ? (window.__held.set(++next, fn), next) : set(fn, ms, ...rest));
      window.clearTimeout = (id) => (window.__held.delete(id) || clear(id));
    });
    await openCard(page, 'Hot');
    await page.click('.community-report');
    await page.fill('#community-report-reason', 'Spam');
    await page.click('#community-report-submit');
    await page.waitForFunction(() => document.getElementById('community-report-status').textContent === 'Report submitted. Thank you.');
    await page.click('#community-report-modal .modal-close.btn-secondary');
    await page.click('.community-back');
    await openCard(page, 'Star');
    await page.click('.community-report');
    assert.equal(await text(page, '#community-report-plugin'), 'Plugin: Star');
    await page.evaluate(() => { for (const fn of window.__held.values()) fn(); });
    assert.equal(await page.$eval('#community-report-modal', (e) => e.classList.contains('hidden')), false);
    await context.close();
  });
});
