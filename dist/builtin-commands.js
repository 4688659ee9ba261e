// The page's own commands, registered once at start-up in this order.
import { registerCommand } from './keyboard-manager.js';
import { invoke, dialog, errorText } from './bridge.js';
import { toggleZoneShown } from './layout-manager.js';

const ZARN = {
  title: 'Select Zarn Database',
  filterName: 'SQLite Database',
  done: '[Zarn] Database path set: ',
  failed: '[Zarn] Error setting database: ',
};

const click = (id) => () => {
  const el = document.getElementById(id);
  if (el) el.click();
};

const toggleZone = (id) => () => toggleZoneShown(id.slice('dock-'.length));

function focusInput() {
  const input = document.getElementById('command-input');
  if (input && !input.disabled) input.focus();
}

// Picks a map database file and hands it to the backend.
export async function chooseZarnDatabase(message) {
  try {
    const path = await dialog.open({
      title: ZARN.title,
      filters: [{ name: ZARN.filterName, extensions: ['db'] }],
      multiple: false,
    });
    if (path === null || path === undefined || path === '') return;
    await invoke('set_zarn_db_path', { path });
    message(ZARN.done + path);
  } catch (e) {
    message(ZARN.failed + errorText(e));
  }
}

// deps: togglePalette, openThemeEditor, message (a system line in the output).
export function registerBuiltinCommands({ togglePalette, openThemeEditor, message }) {
  const table = [
    ['command-palette', 'Command Palette', 'General', () => togglePalette()],
    ['focus-input', 'Focus Command Input', 'General', focusInput],
    ['connect', 'Connect', 'Connection', click('connect-btn')],
    ['disconnect', 'Disconnect', 'Connection', click('disconnect-btn')],
    ['toggle-right-dock', 'Toggle Right Dock', 'Layout', toggleZone('dock-right')],
    ['toggle-left-dock', 'Toggle Left Dock', 'Layout', toggleZone('dock-left')],
    ['toggle-top-dock', 'Toggle Top Dock', 'Layout', toggleZone('dock-top')],
    ['toggle-bottom-dock', 'Toggle Bottom Dock', 'Layout', toggleZone('dock-bottom')],
    ['toggle-input-top-dock', 'Toggle Above-Command Dock', 'Layout', toggleZone('dock-input-top')],
    ['automation', 'Open Helpers', 'General', click('automation-btn')],
    ['settings', 'Open Settings', 'General', click('settings-btn')],
    ['theme-editor', 'Open Theme Editor', 'Appearance', () => openThemeEditor()],
    ['set-zarn-db', 'Set Zarn Database Path', 'Settings', () => chooseZarnDatabase(message)],
  ];
  for (const [id, name, category, action] of table) registerCommand({ id, name, category, action });
}
