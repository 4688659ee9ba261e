// Publishing and moderation in the real program against the stand-in community service on its
// default address: an account publishes a plugin from its data folder (the backend's archive
// lands in the service); a second account on a program without it finds, installs (it loads
// and echoes) and reports it; a newer version is published and, after a restart, the start-up
// banner leads to "Update to v…"; the seeded moderator archives it and acts on the report.
// (Reading, liking and the rest of browsing: community.test.mjs.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, inPage, isShown, openCommunitySection, openProgram, privateFolders, saveScreenshot,
  startDriver, startVersionService, stopPrivateProgram, systemMessages, textOf as textIn, typeInto,
} from './harness.mjs';
import { DEFAULT_PORT, startCommunityService } from '../support/community-service.mjs';

const ID = 'e2e-shared';
const NAME = 'E2E Shared';
const manifest = (version) => JSON.stringify({ id: ID, name: NAME, version, description: 'Says hello when it loads' });
const MODERATOR = { uid: 'mod', email: 'mod@example.org', password: 'modpass1', displayName: 'Mo', role: 'moderator' };
const PUBLISHER = { email: 'pub@example.org', password: 'pubpass1', name: 'Publisher' };
const PLAYER = { email: 'player@example.org', password: 'playpass1', name: 'Player' };

describe('community publishing and moderation in the real program', () => {
  let folders;
  let versions;
  let community;
  let driver;
  let session;
  let pluginDir;

  const byId = (id) => session.findElement(By.id(id));
  const css = (sel) => session.findElement(By.css(sel));
  const click = async (sel) => (await css(sel)).click();
  const shown = (sel) => isShown(session, sel);
  const textOf = (sel) => textIn(session, sel);
  const waitShown = (sel, what = sel) => session.wait(() => shown(sel), WAIT, `${what} did not show`);
  const waitText = async (sel, want) => {
    try {
      await session.wait(async () => {
        const t = await textOf(sel);
        return t !== null && (want instanceof RegExp ? want.test(t) : t === want);
      }, WAIT);
    } catch {
      throw new Error(`${sel} never read ${want}; it reads ${JSON.stringify(await textOf(sel))}`);
    }
  };

  async function start() {
    driver = await startDriver({ env: folders.env });
    session = await openProgram(driver);
    await acceptDisclaimer(session);
  }
  async function stop() {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    session = null;
    driver = null;
  }

  async function signUp({ email, password, name }) {
    await click('#community-sign-up');
    await waitShown('#community-display-name');
    await typeInto(session, 'community-email', email);
    await typeInto(session, 'community-password', password);
    await typeInto(session, 'community-display-name', name);
    await click('#community-sign-up');
    await waitText('#community-user-name', name);
    await waitShown('#community-signed-in');
  }

  async function signIn({ email, password }, name) {
    await typeInto(session, 'community-email', email);
    await typeInto(session, 'community-password', password);
    await click('#community-sign-in');
    await waitText('#community-user-name', name);
  }

  async function signOut() {
    await click('#community-sign-out');
    await waitShown('#community-signed-out');
  }

  async function openCard() {
    await typeInto(session, 'community-search', NAME);
    const card = `#community-grid .community-card[data-plugin-id="${ID}"]`;
    await waitShown(card, 'the published card');
    await click(card);
    await waitShown('#community-detail .community-detail-title');
  }

  async function publish(description) {
    await click('#community-publish-btn');
    await waitShown('#community-publish-view');
    await session.wait(async () => (await byId('community-publish-plugin').getAttribute('value')) === ID, WAIT, 'the plugin is not offered');
    await waitText('#community-publish-readme', /README\.md found/);
    await typeInto(session, 'community-publish-description', description);
    await click('#community-publish-submit');
    await waitText('#community-publish-status', /^(Published successfully!|Publish failed: .*)$/);
    assert.equal(await textOf('#community-publish-status'), 'Published successfully!');
  }

  const hellos = async () => (await systemMessages(session)).filter((m) => m === '[e2e] shared plugin says hello').length;

  before(async () => {
    folders = await privateFolders('brimble-community-publish-');
    pluginDir = path.join(folders.dataDir, 'plugins', ID);
    fs.mkdirSync(pluginDir, { recursive: true });
    fs.writeFileSync(path.join(pluginDir, 'manifest.json'), manifest('1.0.0'));
    fs.writeFileSync(path.join(pluginDir, 'index.js'), "client.echo('[e2e] shared plugin says hello');");
    fs.writeFileSync(path.join(pluginDir, 'README.md'), '# E2E Shared\n\n## Use\n\nIt **says hello**.\n');
    versions = await startVersionService();
    community = await startCommunityService({ port: DEFAULT_PORT, seed: { users: [MODERATOR] } });
    await start();
  });

  after(async () => {
    await stop();
    await stopPrivateProgram({ service: community, top: folders?.top });
    if (versions) await versions.close();
  });

  test('publish, install from a second account, update after a restart, moderate', async () => {
    // The publisher: terms, account, publication.
    await openCommunitySection(session);
    await waitShown('#community-terms-check');
    await click('#community-terms-check');
    await click('#community-terms-continue');
    await waitShown('#community-account-bar');
    await signUp(PUBLISHER);
    await publish('Says hello when it loads.');
    await saveScreenshot(session, 'community-publish-form');
    const zip = community.store.files.get(`plugins/${ID}/${ID}-v1.0.0.zip`);
    assert.ok(zip, 'the archive is in the service');
    assert.equal(zip.contentType, 'application/zip');
    assert.deepEqual([...zip.body.subarray(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
    assert.ok(zip.body.includes('manifest.json') && zip.body.includes('index.js'));
    assert.equal(community.store.files.get(`plugins/${ID}/README.md`).contentType, 'text/markdown');
    const published = community.store.docs.get(`plugins/${ID}`);
    assert.deepEqual([published.name, published.version, published.authorName, published.likes], [NAME, '1.0.0', PUBLISHER.name, 0]);

    // Another player on this machine: the plugin goes, then comes back from the catalogue.
    await click('#community-publish-view .community-back');
    await signOut();
    // A program that never had the plugin: removed, and started again.
    const gone = await inPage(session, `return window.__BRIMBLE__.core.invoke('uninstall_plugin', { pluginId: '${ID}' });`);
    assert.equal(gone.ok, true, JSON.stringify(gone));
    await stop();
    await start();
    assert.equal(await hellos(), 0);
    await openCommunitySection(session);
    await waitShown('#community-account-bar');
    await signUp(PLAYER);
    await openCard();
    const before = await hellos();
    await click('#community-detail .community-install');
    await waitText('#community-detail .community-status', `Installed ${NAME} v1.0.0 successfully!`);
    await session.wait(async () => (await hellos()) > before, WAIT, 'the installed plugin did not echo');
    assert.ok(fs.existsSync(path.join(pluginDir, 'manifest.json')));
    await click('#community-detail .community-report');
    await waitShown('#community-report-modal');
    await typeInto(session, 'community-report-reason', 'It says hello far too often.');
    await click('#community-report-submit');
    await waitText('#community-report-status', 'Report submitted. Thank you.');
    await session.wait(async () => !(await shown('#community-report-modal')), WAIT, 'the report dialog stayed');

    // The publisher publishes 1.1.0; this machine keeps 1.0.0 installed.
    await click('#community-detail .community-back');
    await signOut();
    await signIn(PUBLISHER, PUBLISHER.name);
    fs.writeFileSync(path.join(pluginDir, 'manifest.json'), manifest('1.1.0'));
    await publish('Says hello when it loads, now politely.');
    assert.ok(community.store.files.has(`plugins/${ID}/${ID}-v1.1.0.zip`));
    assert.equal(community.store.docs.get(`plugins/${ID}`).version, '1.1.0');
    fs.writeFileSync(path.join(pluginDir, 'manifest.json'), manifest('1.0.0'));

    // After a restart the banner offers the update and leads to it.
    await stop();
    await start();
    await waitText('#plugin-update-banner span', `Plugin update available: ${NAME}`);
    await click('#plugin-update-browse-link');
    await waitShown('#community-section');
    await openCard();
    await waitText('#community-detail .community-install', 'Update to v1.1.0');
    await click('#community-detail .community-install');
    await waitText('#community-detail .community-status', `Installed ${NAME} v1.1.0 successfully!`);
    assert.equal(JSON.parse(fs.readFileSync(path.join(pluginDir, 'manifest.json'), 'utf8')).version, '1.1.0');

    // The moderator archives it and acts on the report.
    await click('#community-detail .community-back');
    await signOut();
    await signIn(MODERATOR, MODERATOR.displayName);
    await openCard();
    await waitShown('#community-detail [data-mod-action="remove"]');
    await click('#community-detail [data-mod-action="remove"]');
    await waitText('#community-detail .community-status', 'Plugin removed from public view.');
    assert.deepEqual([community.store.docs.get(`plugins/${ID}`).archived, community.store.docs.get(`plugins/${ID}`).archivedBy], [true, 'mod']);
    await click('#community-detail .community-back');
    await click('#community-admin-btn');
    await waitShown('#community-admin-view .community-admin-table');
    await click('#community-admin-view [data-admin-tab="reports"]');
    await waitText('#community-admin-view .community-admin-badge', '1');
    await waitShown('#community-admin-view .community-report-act');
    await saveScreenshot(session, 'community-admin-reports');
    await click('#community-admin-view .community-report-act');
    await waitShown('#community-admin-view .community-report-handled');
    const reports = [...community.store.docs].filter(([k]) => k.startsWith('reports/')).map(([, v]) => v);
    assert.deepEqual(reports.map((r) => [r.status, r.handledBy, r.resolution, r.reason]),
      [['actioned', 'mod', '', 'It says hello far too often.']]);
    assert.equal(community.store.docs.get(`plugins/${ID}`).archiveReason, 'report_actioned');
    await click('#community-admin-view [data-admin-tab="modlog"]');
    await waitShown('#community-admin-view .community-log-entry');
    const log = [...community.store.docs].filter(([k]) => k.startsWith('modlog/')).map(([, v]) => v.action).sort();
    assert.deepEqual(log, ['archive_plugin', 'archive_plugin']);
    await saveScreenshot(session, 'community-admin-modlog');
  });
});
