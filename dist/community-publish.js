// Publishing an installed plugin to the community catalogue: the archive, up to three
// screenshots and the README go to file storage, then the plugin document is written.
import { el } from './page-util.js';
import { requirementPrefix } from './community-model.js';
import { errorText } from './bridge.js';
import { showSubView, subView } from './community-ui.js';

export const MAX_SCREENSHOTS = 3;

const TEXT = {
  heading: 'Publish a Plugin',
  hint: 'Select one of your installed plugins to publish to the community.',
  choice: 'Plugin to publish',
  noPlugins: 'No user plugins installed',
  description: 'Short description',
  placeholder: 'What does this plugin do?',
  screenshots: 'Screenshots (optional, up to 3)',
  readmeFound: '\u2713 README.md found \u2014 it will be shown as \u201cRead me\u201d in the listing.',
  readmeMissing: 'No README.md \u2014 add one to the plugin folder for a \u201cRead me\u201d button.',
  publish: 'Publish',
  signIn: 'Please sign in first.',
  banned: 'Your account has been suspended.',
  choose: 'Select a plugin to publish.',
  describe: 'Please provide a description.',
  zipping: 'Zipping plugin...',
  notFound: 'Plugin not found',
  taken: 'A plugin with this ID has already been published by another user. Please use a unique plugin ID.',
  uploadingZip: 'Uploading zip...',
  uploadingShot: (n, count) => 'Uploading screenshot ' + n + ' of ' + count + '...',
  uploadingReadme: 'Uploading readme...',
  publishing: 'Publishing to community...',
  done: 'Published successfully!',
  failed: 'Publish failed: ',
  notSignedIn: 'Not signed in.',
  pickName: 'Pick a display name before publishing. Other players will see it as the author of your plugins.',
  nameRequired: 'A display name is required to publish.',
  nameError: '[Community] Could not store the display name:',
};

// Storage names of one plugin's files.
export const archivePath = (id, version) => 'plugins/' + id + '/' + id + '-v' + version + '.zip';
export const readmePath = (id) => 'plugins/' + id + '/README.md';

// The extension a chosen image is stored with: after the last dot, lower case; "png" without one.
export function screenshotExtension(fileName) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return ext === '' ? 'png' : ext;
}
export const screenshotPath = (id, index, fileName) =>
  'plugins/' + id + '/screenshot-' + index + '.' + screenshotExtension(fileName);

// What one publication writes into the plugin document; `now` is the server-time value.
export function publicationData({ manifest, uid, authorName, description, zipUrl, screenshotUrls = [], readmeUrl = null, now }) {
  const data = {
    pluginId: manifest.id,
    name: manifest.name,
    version: manifest.version,
    authorUid: uid,
    authorName,
    description,
    zipUrl,
    updatedAt: now,
  };
  if (manifest.minClientVersion) {
    data.minClientVersion = manifest.minClientVersion;
    const prefix = requirementPrefix(manifest.minClientVersion);
    if (!description.startsWith(prefix)) data.description = prefix + description;
  }
  if (screenshotUrls.length > 0) {
    data.screenshotUrls = screenshotUrls.slice();
    data.screenshotUrl = screenshotUrls[0];
  }
  if (readmeUrl) data.readmeUrl = readmeUrl;
  return data;
}

// What only the first publication adds.
export const firstPublicationFields = (now) => ({ publishedAt: now, likes: 0, archived: false, featured: false });

const ownedByAnother = (snap, uid) => {
  const owner = snap.exists ? snap.data()?.authorUid : null;
  return !!owner && owner !== uid;
};

async function upload(ctx, path, data, contentType) {
  const snap = await ctx.storage.ref(path).put(data, contentType ? { contentType } : undefined);
  return snap.ref.getDownloadURL();
}

async function readReadme(ctx, pluginId) {
  try {
    const text = await ctx.invoke('get_plugin_file', { pluginId, fileName: 'README.md' });
    return typeof text === 'string' && text.trim() !== '' ? text : null;
  } catch (_) {
    return null;
  }
}

// The author name of a publication: the account's display name, else the stored one, else one
// asked for now.
export async function resolveAuthorName(ctx) {
  const user = ctx.state.user;
  if (!user) throw new Error(TEXT.notSignedIn);
  try {
    await user.reload();
  } catch (_) { /* the name we have will do */ }
  const own = String(user.displayName ?? '').trim();
  if (own) return own;
  let stored = '';
  try {
    const snap = await ctx.db.collection('users').doc(user.uid).get();
    stored = snap.exists ? String(snap.data()?.displayName ?? '').trim() : '';
  } catch (_) { /* counts as no name */ }
  if (stored) {
    try {
      await user.updateProfile({ displayName: stored });
    } catch (_) { /* the document has it */ }
    return stored;
  }
  const name = String(ctx.win.prompt(TEXT.pickName, '') ?? '').trim();
  if (!name) throw new Error(TEXT.nameRequired);
  try {
    await user.updateProfile({ displayName: name });
  } catch (e) {
    console.error(TEXT.nameError, e);
  }
  try {
    await ctx.db.collection('users').doc(user.uid).update({ displayName: name });
  } catch (e) {
    console.error(TEXT.nameError, e);
  }
  ctx.setAccountName(name);
  return name;
}

// One publication; `say` shows progress. Resolves when the document is written.
export async function publishPlugin(ctx, { pluginId, description, files }, say) {
  const user = ctx.state.user;
  const manifest = (await ctx.invoke('get_plugins')).find((m) => m && m.id === pluginId);
  if (!manifest) throw new Error(TEXT.notFound);
  const id = manifest.id;
  const ref = ctx.db.collection('plugins').doc(id);
  if (ownedByAnother(await ref.get(), user.uid)) throw new Error(TEXT.taken);

  const bytes = await ctx.invoke('zip_plugin', { pluginId: id });
  say(TEXT.uploadingZip);
  const zipUrl = await upload(ctx, archivePath(id, manifest.version), new Uint8Array(bytes), 'application/zip');

  const shots = Array.from(files ?? []).slice(0, MAX_SCREENSHOTS);
  const screenshotUrls = [];
  for (const [i, file] of shots.entries()) {
    say(TEXT.uploadingShot(i + 1, shots.length));
    screenshotUrls.push(await upload(ctx, screenshotPath(id, i, file.name), file, file.type));
  }

  let readmeUrl = null;
  const readme = await readReadme(ctx, id);
  if (readme !== null) {
    say(TEXT.uploadingReadme);
    try {
      readmeUrl = await upload(ctx, readmePath(id), new TextEncoder().encode(readme), 'text/markdown');
    } catch (_) {
      readmeUrl = null;
    }
  }

  say(TEXT.publishing);
  const authorName = await resolveAuthorName(ctx);
  const now = ctx.FieldValue.serverTimestamp();
  const data = publicationData({ manifest, uid: user.uid, authorName, description, zipUrl, screenshotUrls, readmeUrl, now });
  const existing = await ref.get();
  if (existing.exists) {
    if (ownedByAnother(existing, user.uid)) throw new Error(TEXT.taken);
    await ref.update(data);
  } else {
    await ref.set({ ...data, ...firstPublicationFields(now) });
  }
}

function field(doc, labelText, control) {
  const wrap = el('label', 'community-publish-field', undefined, doc);
  wrap.append(el('span', 'community-publish-label', labelText, doc), control);
  return wrap;
}

export function createPublishView(ctx) {
  const doc = ctx.doc;
  const view = subView(ctx, ctx.views.publish, 'community-publish');
  const select = el('select', '', undefined, doc);
  select.id = 'community-publish-plugin';
  const description = el('textarea', '', undefined, doc);
  description.id = 'community-publish-description';
  description.rows = 3;
  description.placeholder = TEXT.placeholder;
  const shots = el('input', '', undefined, doc);
  shots.id = 'community-publish-screenshots';
  shots.type = 'file';
  shots.accept = 'image/*';
  shots.multiple = true;
  const readmeHint = el('p', 'community-publish-readme', '', doc);
  readmeHint.id = 'community-publish-readme';
  const button = el('button', 'btn-primary community-publish-submit', TEXT.publish, doc);
  button.id = 'community-publish-submit';
  button.type = 'button';
  const status = el('p', 'community-status', '', doc);
  status.id = 'community-publish-status';

  const form = el('div', 'community-publish-form', undefined, doc);
  form.append(
    el('h3', '', TEXT.heading, doc),
    el('p', 'community-publish-hint', TEXT.hint, doc),
    field(doc, TEXT.choice, select),
    field(doc, TEXT.description, description),
    field(doc, TEXT.screenshots, shots),
    readmeHint,
    button,
    status,
  );
  view.append(form);

  const setStatus = (text, isError = false) => {
    status.textContent = text;
    status.classList.toggle('community-error', isError);
  };

  // The description typed for each plugin stays while the page lives, until it is published.
  const drafts = new Map();
  description.addEventListener('input', () => {
    if (select.value) drafts.set(select.value, description.value);
  });

  // Answers that arrive after another choice was made are dropped.
  let choiceSeq = 0;
  let manifests = [];
  async function showChoice() {
    const seq = ++choiceSeq;
    const m = manifests.find((x) => x.id === select.value);
    description.value = m && drafts.has(m.id) ? drafts.get(m.id) : m?.description ?? '';
    readmeHint.textContent = '';
    if (!m) return;
    const readme = await readReadme(ctx, m.id);
    if (seq === choiceSeq) readmeHint.textContent = readme !== null ? TEXT.readmeFound : TEXT.readmeMissing;
  }

  async function open() {
    showSubView(ctx, view);
    const chosen = select.value;
    shots.value = '';
    setStatus('');
    readmeHint.textContent = '';
    button.disabled = false;
    let list = [];
    try {
      list = await ctx.invoke('get_plugins');
    } catch (e) {
      console.error('[Community] Could not read the installed plugins:', e);
    }
    manifests = (Array.isArray(list) ? list : []).filter((m) => m && m.builtin !== true);
    select.replaceChildren();
    if (manifests.length === 0) {
      const none = el('option', '', TEXT.noPlugins, doc);
      none.value = '';
      none.disabled = true;
      select.append(none);
      select.value = '';
    }
    for (const m of manifests) {
      const option = el('option', '', m.name + ' v' + m.version, doc);
      option.value = m.id;
      select.append(option);
    }
    if (manifests.some((m) => m.id === chosen)) select.value = chosen;
    await showChoice();
  }

  async function publish() {
    const text = description.value.trim();
    const refusal = !ctx.state.user ? TEXT.signIn
      : ctx.state.banned ? TEXT.banned
        : !select.value ? TEXT.choose
          : !text ? TEXT.describe : null;
    if (refusal) {
      setStatus(refusal, true);
      return;
    }
    button.disabled = true;
    setStatus(TEXT.zipping);
    const pluginId = select.value;
    try {
      await publishPlugin(ctx, { pluginId, description: text, files: shots.files }, (t) => setStatus(t));
    } catch (e) {
      setStatus(TEXT.failed + errorText(e), true);
      button.disabled = false;
      return;
    }
    drafts.delete(pluginId);
    setStatus(TEXT.done);
    button.disabled = false;
    await ctx.reloadPlugins();
    ctx.redrawGrid();
  }

  select.addEventListener('change', showChoice);
  button.addEventListener('click', publish);
  ctx.buttons.publish?.addEventListener('click', open);
  return { open, publish };
}
