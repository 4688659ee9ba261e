// The settings dialog: a sidebar of sections and a main area showing one at a time.
// The sidebar's dynamic part (and the sections of plugins whose panels do not dock) is
// rebuilt at every opening; the version and the changelog are read anew each time.
import { renderChangelogMarkdown } from './changelog.js';

export const SETTINGS_TEXT = {
  footer: 'Brimble v',
  footerBare: 'Brimble',
  version: 'Version ',
  noChangelog: 'Changelog not available.',
};

const FIXED_ENTRIES = [
  ['Community', 'community-section'],
  ['Logging', 'logging-section'],
  ['Game Setup', 'game-setup-section'],
];
const TAIL_ENTRIES = [
  ['Help', 'help-section', ''],
  ['About', 'about-section', ''],
  ['Danger Zone', 'danger-zone-section', 'settings-nav-danger'],
];

// `invoke`: the bridge; `wireGameSetup()`: binds the Game Setup button once;
// `onOpen()`: what else an opening refreshes (plugin manager, logging settings).
export function createSettingsDialog({ invoke, wireGameSetup, onOpen = () => {}, showModal, doc = document }) {
  const win = doc.defaultView;
  const sidebar = () => doc.getElementById('settings-sidebar');
  const main = () => doc.getElementById('settings-main');

  function showSection(sectionId, entry) {
    const side = sidebar();
    const area = main();
    if (!side || !area) return;
    for (const el of side.querySelectorAll('.settings-nav-item')) el.classList.remove('active');
    for (const el of area.querySelectorAll('.settings-section-content')) el.classList.remove('active');
    // Plugin ids make section ids: compared, never put into a selector.
    const nav = entry || [...side.querySelectorAll('.settings-nav-item')].find((el) => el.dataset.settingsSection === sectionId);
    if (nav) nav.classList.add('active');
    const section = doc.getElementById(sectionId);
    if (section) section.classList.add('active');
    if (sectionId === 'community-section' && typeof win.__communityRefresh === 'function') win.__communityRefresh();
  }

  function navEntry(label, sectionId, extra = '') {
    const b = doc.createElement('button');
    b.className = 'settings-nav-item settings-nav-dynamic' + (extra ? ' ' + extra : '');
    b.dataset.settingsSection = sectionId;
    b.textContent = label;
    return b;
  }

  function separator() {
    const d = doc.createElement('div');
    d.className = 'settings-nav-sep settings-nav-dynamic';
    return d;
  }

  function noDockPlugins() {
    const reg = win.__brimblePlugins && typeof win.__brimblePlugins === 'object' ? win.__brimblePlugins : {};
    const out = [];
    for (const [id, p] of Object.entries(reg)) {
      if (!p || p._disabled) continue;
      const panel = p.manifest && p.manifest.panel;
      if (panel && panel.no_dock === true) out.push({ id, title: panel.title || (p.manifest && p.manifest.name) || id });
    }
    return out;
  }

  const panelOf = (id) => [...doc.querySelectorAll('[data-plugin-panel]')].find((el) => el.dataset.pluginPanel === id);

  // Resolves once the version and the changelog have been asked for and shown.
  function buildSettingsSidebar() {
    const side = sidebar();
    const area = main();
    if (!side || !area) return Promise.resolve();
    // Park the plugins' panels first, so removing their sections keeps them.
    for (const panel of area.querySelectorAll('.settings-section-dynamic .plugin-panel-content')) {
      panel.style.display = 'none';
      panel.style.removeProperty('height');
      panel.style.removeProperty('overflow');
      panel.classList.remove('active');
      doc.body.appendChild(panel);
    }
    for (const el of side.querySelectorAll('.settings-nav-dynamic')) el.remove();
    for (const el of area.querySelectorAll('.settings-section-dynamic')) el.remove();

    for (const [label, id] of FIXED_ENTRIES) side.appendChild(navEntry(label, id));
    wireGameSetup();

    const plugins = noDockPlugins();
    if (plugins.length) side.appendChild(separator());
    for (const p of plugins) {
      const sectionId = 'plugin-section-' + p.id;
      side.appendChild(navEntry(p.title, sectionId));
      const section = doc.createElement('div');
      section.id = sectionId;
      section.className = 'settings-section-content settings-section-dynamic';
      area.appendChild(section);
      const panel = panelOf(p.id);
      if (panel) {
        section.appendChild(panel);
        panel.style.display = 'block';
        panel.style.height = 'auto';
        panel.style.overflow = 'visible';
        panel.classList.add('active');
      }
    }

    side.appendChild(separator());
    for (const [label, id, extra] of TAIL_ENTRIES) side.appendChild(navEntry(label, id, extra));

    const work = [];
    let footer = side.querySelector('.settings-sidebar-footer');
    if (!footer) {
      footer = doc.createElement('div');
      footer.className = 'settings-sidebar-footer';
      footer.textContent = SETTINGS_TEXT.footerBare;
      const f = footer;
      work.push(
        invoke('get_app_version').then(
          (v) => {
            f.textContent = SETTINGS_TEXT.footer + v;
          },
          () => {},
        ),
      );
    }
    side.appendChild(footer);

    work.push(
      invoke('get_app_version').then(
        (v) => {
          const el = doc.getElementById('about-version');
          if (el) el.textContent = SETTINGS_TEXT.version + v;
        },
        () => {},
      ),
    );
    const changelog = doc.getElementById('about-changelog-content');
    if (changelog) {
      work.push(
        invoke('get_changelog').then(
          (md) => {
            changelog.innerHTML = renderChangelogMarkdown(md);
          },
          () => {
            changelog.textContent = SETTINGS_TEXT.noChangelog;
          },
        ),
      );
    }

    for (const entry of side.querySelectorAll('.settings-nav-item')) {
      if (entry.dataset.navBound) continue;
      entry.dataset.navBound = '1';
      entry.addEventListener('click', () => showSection(entry.dataset.settingsSection, entry));
    }
    return Promise.all(work).then(() => undefined);
  }

  function open() {
    buildSettingsSidebar();
    onOpen();
    const first = sidebar() && sidebar().querySelector('.settings-nav-item');
    if (first) showSection(first.dataset.settingsSection, first);
    showModal('settings-modal');
  }

  function wire() {
    const btn = doc.getElementById('settings-btn');
    if (btn) btn.addEventListener('click', open);
  }

  return { buildSettingsSidebar, showSection, open, wire };
}
