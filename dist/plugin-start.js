// Plugins at start-up. Which plugin is loading is kept on disk until all have loaded, so
// a start after one that never finished (a plugin that blocked the page) comes up with
// plugins off, says which plugin was loading and offers to turn them back on.
import { bannerLink } from './page-util.js';

export const PLUGIN_START_TEXTS = {
  stuckOn: (id) => 'Plugins are off: the last start never finished loading the plugin "' + id + '".',
  reloaded: 'Plugins are off: the page stopped responding and was reloaded without them.',
  allOn: 'Turn plugins back on',
  allBut: (id) => 'Turn them on without "' + id + '"',
  failed: 'Plugins could not be turned on: ',
};

// deps: invoke, loadAllPlugins, withSettings, errorText, doc (the page's document)
export function createPluginStart(deps) {
  const T = PLUGIN_START_TEXTS;
  // A mark that cannot be written costs only the guard, never the plugins.
  const mark = (id) => deps.invoke('mark_plugin_load', { pluginId: id }).catch(() => {});

  async function load() {
    try {
      await deps.loadAllPlugins({ mark });
    } finally {
      await mark(null);
    }
  }

  const link = (id, text, onClick) => bannerLink(id, text, onClick, deps.doc);

  // `left`: the plugin that was loading, or '' when the page was reloaded without plugins.
  function offer(left) {
    const banner = deps.doc.createElement('div');
    banner.id = 'plugins-off-banner';
    const text = deps.doc.createElement('span');
    text.textContent = left === '' ? T.reloaded : T.stuckOn(left);
    banner.appendChild(text);
    const turnOn = async (without) => {
      banner.remove();
      try {
        if (without) {
          await deps.withSettings((s) => {
            const list = Array.isArray(s.disabled_plugins) ? s.disabled_plugins : [];
            if (!list.includes(without)) s.disabled_plugins = list.concat([without]);
          });
        }
        await load();
      } catch (e) {
        text.textContent = T.failed + deps.errorText(e);
        deps.doc.body.prepend(banner);
      }
    };
    banner.appendChild(link('plugins-on-link', T.allOn, () => turnOn(null)));
    if (left !== '') banner.appendChild(link('plugins-on-without-link', T.allBut(left), () => turnOn(left)));
    deps.doc.body.prepend(banner);
  }

  return {
    async start() {
      let left = null;
      try {
        left = await deps.invoke('get_unfinished_plugin_load');
      } catch {
        left = null;
      }
      if (typeof left === 'string') offer(left);
      else await load();
    },
  };
}
