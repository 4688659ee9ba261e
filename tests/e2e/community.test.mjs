// The community catalogue in the real program against the stand-in service on its default
// address: the terms, a new account, a published plugin found, its README read, installed (it
// loads and echoes), liked and reported; then a newer version and a restart, whose banner
// leads to the update.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { DEFAULT_PORT, downloadUrl } from '../support/community-service.mjs';
import { makeZip } from '../support/zip.mjs';
import {
  WAIT, acceptDisclaimer, inPage, isShown, openCommunitySection, openProgram, privateFolders, saveScreenshot,
  startProgram, stopPrivateProgram, systemMessages, textOf as textIn, typeInto,
} from './harness.mjs';

const ID = 'e2e-community';
const BASE = `http://127.0.0.1:${DEFAULT_PORT}`;
const zipPath = (v) => `plugins/${ID}/${ID}-v${v}.zip`;

function archive(version) {
  return makeZip({
    'manifest.json': JSON.stringify({ id: ID, name: 'E2E Community', version, description: 'Says hello' }),
    'index.js': `client.echo('${ID} loaded v${version}');\n`,
    'README.md': '# E2E Community\n\n## What it does\n\nIt **says hello** when it loads.\n',
  });
}

function seed() {
  const now = { __ts: Date.now() };
  return {
    users: [{ uid: 'author', email: 'author@example.org', password: 'author-pass', displayName: 'Author' }],
    docs: {
      [`plugins/${ID}`]: {
        pluginId: ID, name: 'E2E Community', version: '1.0.0', authorUid: 'author', authorName: 'Author',
        description: 'Says hello when it loads', zipUrl: downloadUrl(BASE, zipPath('1.0.0')),
        readmeUrl: downloadUrl(BASE, `plugins/${ID}/README.md`), likes: 0, archived: false, featured: false,
        publishedAt: now, updatedAt: now,
      },
    },
    files: {
      [zipPath('1.0.0')]: { base64: archive('1.0.0').toString('base64'), contentType: 'application/zip' },
      [`plugins/${ID}/README.md`]: '# E2E Community\n\n## What it does\n\nIt **says hello** when it loads.\n',
    },
  };
}

describe('the community catalogue in the real program', () => {
  let service;
  let community;
  let driver;
  let session;
  let folders;

  // A data folder of its own: the plugin it installs must not load in later tests.
  before(async () => {
    folders = await privateFolders('brimble-community-');
    ({ service, community, driver, session } = await startProgram({ env: folders.env, accept: true, community: { seed: seed() } }));
  });

  after(() => stopPrivateProgram({ session, driver, service, community, top: folders?.top }));

  const $ = (css) => session.findElement(By.css(css));
  const shown = (css) => isShown(session, css);
  const textOf = (css) => textIn(session, css);
  const waitText = (css, want) => session.wait(async () => (await shown(css)) && (await textOf(css)) === want, WAIT, `${css} reads "${want}"`);

  test('accept the terms, sign up, find the plugin, read it, install it, like it, report it', async () => {
    await openCommunitySection(session);
    await session.wait(() => shown('#community-terms-body h2'), WAIT, 'the terms');
    assert.equal(await (await $('#community-terms-continue')).isEnabled(), false);
    await saveScreenshot(session, 'community-terms');
    await (await $('#community-terms-check')).click();
    await (await $('#community-terms-continue')).click();
    await session.wait(() => shown('#community-grid .community-card'), WAIT, 'the grid');

    await (await $('#community-sign-up')).click();
    await typeInto(session, 'community-email', 'player@example.org');
    await typeInto(session, 'community-password', 'player-pass');
    await typeInto(session, 'community-display-name', 'Player One');
    await (await $('#community-sign-up')).click();
    await waitText('#community-user-name', 'Player One');
    const uid = [...community.store.accounts.values()].find((a) => a.email === 'player@example.org').uid;
    assert.equal(community.store.docs.get(`users/${uid}`).displayName, 'Player One');

    await typeInto(session, 'community-search', 'hello');
    await session.wait(() => session.executeScript("return document.querySelectorAll('#community-grid .community-card').length === 1"), WAIT);
    assert.equal(await textOf('#community-grid .community-card .community-card-name'), 'E2E Community');
    await saveScreenshot(session, 'community-grid');
    await (await $('#community-grid .community-card')).click();
    await session.wait(() => shown('#community-detail .community-install'), WAIT, 'the detail view');
    await saveScreenshot(session, 'community-detail');

    await (await $('.community-readme')).click();
    await session.wait(() => shown('#community-readme-modal'), WAIT, 'the README');
    assert.equal(await textOf('#community-readme-title'), 'E2E Community');
    assert.equal(await textOf('#community-readme-body strong'), 'says hello');
    await (await $('#community-readme-modal .modal-close')).click();

    await (await $('.community-install')).click();
    await waitText('#community-detail .community-status', 'Installed E2E Community v1.0.0 successfully!');
    assert.equal(await textOf('.community-install'), 'Installed');
    await session.wait(async () => (await systemMessages(session)).includes(`${ID} loaded v1.0.0`), WAIT, 'the plugin echoes');

    await session.wait(async () => (await $('.community-like')).isEnabled(), WAIT, 'the vote is read');
    await (await $('.community-like')).click();
    await session.wait(() => shown('.community-like.liked'), WAIT, 'liked');
    assert.equal(community.store.docs.get(`plugins/${ID}`).likes, 1);
    assert.ok(community.store.docs.has(`plugins/${ID}/votes/${uid}`));

    await (await $('.community-report')).click();
    await typeInto(session, 'community-report-reason', 'Says hello too often');
    await (await $('#community-report-submit')).click();
    await waitText('#community-report-status', 'Report submitted. Thank you.');
    const reports = [...community.store.docs].filter(([p]) => p.startsWith('reports/')).map(([, d]) => d);
    assert.deepEqual(reports.map((r) => [r.pluginId, r.reporterName, r.reason, r.status]), [[ID, 'Player One', 'Says hello too often', 'pending']]);
  });

  test('a newer version and a restart: the banner leads to "Update to v1.1.0"', async () => {
    community.store.files.set(zipPath('1.1.0'), { body: archive('1.1.0'), contentType: 'application/zip' });
    const doc = community.store.docs.get(`plugins/${ID}`);
    community.store.docs.set(`plugins/${ID}`, { ...doc, version: '1.1.0', zipUrl: downloadUrl(BASE, zipPath('1.1.0')), updatedAt: { __ts: Date.now() } });

    await session.quit();
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    await session.wait(() => shown('#plugin-update-banner'), WAIT, 'the plugin update banner');
    assert.match(await textOf('#plugin-update-banner'), /^Plugin update available: E2E Community/);
    await (await $('#plugin-update-browse-link')).click();
    await session.wait(() => shown('#community-grid .community-card'), WAIT, 'the grid');
    await session.wait(async () => (await textOf('.community-card .community-install-status')) === 'Update v1.1.0', WAIT);
    await (await $('#community-grid .community-card')).click();
    await waitText('.community-install', 'Update to v1.1.0');
    await (await $('.community-install')).click();
    await waitText('#community-detail .community-status', 'Installed E2E Community v1.1.0 successfully!');
    await session.wait(async () => (await systemMessages(session)).includes(`${ID} loaded v1.1.0`), WAIT, 'the new version echoes');
    const installed = await inPage(session, "return window.__BRIMBLE__.core.invoke('get_installed_versions', {})");
    assert.equal(installed.value[ID], '1.1.0');
  });
});
