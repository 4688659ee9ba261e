// Context menus of the output: the player menu (fixed player commands and the soul
// commands of the soul provider plugin) and the MXP menu (the game's own commands for
// an element and the plugins' actions for its kind). One menu and one sub-menu at most.
// Provider and plugin values are outside input: only texts become labels or commands.
// An MXP entry whose command is not its label shows the command beside it: game text
// relayed from another player must not send what the menu does not show.
import { playerNameWord } from './player-names.js';

const TEXTS = {
  defaultAdverb: '(default)',
  arrow: '\u25b8',
  openArrow: '\u25be',
  actionError: '[contextAction] ',
};

// label, what it does with "<verb> <name>"
const PLAYER_ENTRIES = [
  ['Look', 'send', 'look'],
  ['Finger', 'send', 'finger'],
  ['Tell', 'fill', 'tell'],
  ['Whisper', 'fill', 'whisper'],
  ['Sayto', 'fill', 'sayto'],
];

const isText = (v) => typeof v === 'string';

// deps: doc, isConnected(), send(command), input() (the command input element)
export function createContextMenus({ doc, isConnected, send, input }) {
  const win = doc.defaultView;
  let playerMenu = null;

  const sendIfConnected = (command) => {
    if (!isConnected()) return;
    Promise.resolve()
      .then(() => send(command))
      .catch(() => {}); // not awaited, not reported
  };

  function fillInput(text) {
    const el = input();
    if (!el) return;
    el.value = text;
    el.focus();
    el.setSelectionRange(text.length, text.length);
  }

  function entry(label, onClick, className = 'ctx-item') {
    const item = doc.createElement('div');
    item.className = className;
    item.textContent = label;
    if (onClick) item.addEventListener('click', onClick);
    return item;
  }

  function separator() {
    const sep = doc.createElement('div');
    sep.className = 'ctx-sep';
    return sep;
  }

  function arrow(className, glyph) {
    const a = doc.createElement('span');
    a.className = className;
    a.textContent = glyph;
    return a;
  }

  function createMenu(x, y) {
    const menu = doc.createElement('div');
    menu.id = 'player-context-menu';
    menu.style.left = Number(x) + 'px';
    menu.style.top = Number(y) + 'px';
    return menu;
  }

  function removeSubmenus() {
    for (const s of doc.querySelectorAll('.ctx-submenu')) s.remove();
  }

  function hidePlayerMenu() {
    removeSubmenus();
    if (playerMenu) {
      playerMenu.remove();
      playerMenu = null;
      doc.removeEventListener('mousedown', closePlayerMenuOnClick);
    }
  }

  function closePlayerMenuOnClick(e) {
    const t = e.target;
    if (playerMenu && t && playerMenu.contains(t)) return;
    if (t && typeof t.closest === 'function' && t.closest('.ctx-submenu')) return;
    hidePlayerMenu();
  }

  function repositionMenu(menu) {
    const vw = win.innerWidth;
    const vh = win.innerHeight;
    if (menu.getBoundingClientRect().right > vw) {
      // Near the edge its labels wrap to fit the room left; its own width shows at 0.
      menu.style.left = '0px';
      menu.style.left = Math.max(0, vw - menu.getBoundingClientRect().width - 4) + 'px';
    }
    const r = menu.getBoundingClientRect();
    if (r.bottom > vh) menu.style.top = Math.max(0, vh - r.height - 4) + 'px';
  }

  function open(menu) {
    doc.body.appendChild(menu);
    repositionMenu(menu);
    playerMenu = menu;
    // After the opening click has finished, so that it does not close the menu.
    win.setTimeout(() => {
      if (playerMenu === menu) doc.addEventListener('mousedown', closePlayerMenuOnClick);
    }, 0);
  }

  // ---- Souls ---------------------------------------------------------------------

  function soulAdverbs(soul) {
    if (typeof win.__brimbleSoulAdverbs !== 'function') return [];
    const list = win.__brimbleSoulAdverbs(soul);
    return Array.isArray(list) ? list.filter(isText) : [];
  }

  function sendSoul(soul, target, adverb) {
    sendIfConnected(adverb === undefined ? soul + ' ' + target : soul + ' ' + target + ' ' + adverb);
    hidePlayerMenu();
  }

  function showAdverbs(item, soul, target, adverbs) {
    removeSubmenus();
    const sub = doc.createElement('div');
    sub.className = 'ctx-submenu';
    sub.appendChild(entry(TEXTS.defaultAdverb, () => sendSoul(soul, target)));
    for (const adverb of adverbs) sub.appendChild(entry(adverb, () => sendSoul(soul, target, adverb)));
    const r = item.getBoundingClientRect();
    sub.style.left = r.right + 'px';
    sub.style.top = r.top + 'px';
    doc.body.appendChild(sub);
    const place = () => {
      const s = sub.getBoundingClientRect();
      if (s.right > win.innerWidth) sub.style.left = r.left - s.width + 'px';
      if (s.bottom > win.innerHeight) sub.style.top = Math.max(0, win.innerHeight - s.height - 4) + 'px';
    };
    if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(place);
    else win.setTimeout(place, 0);
  }

  function soulItem(soul, target) {
    const item = entry(soul, null, 'ctx-item ctx-soul');
    const adverbs = soulAdverbs(soul);
    if (adverbs.length) {
      item.appendChild(arrow('ctx-arrow', TEXTS.arrow));
      item.addEventListener('mouseenter', () => showAdverbs(item, soul, target, adverbs));
    } else {
      item.addEventListener('click', () => sendSoul(soul, target));
      item.addEventListener('mouseenter', removeSubmenus);
    }
    return item;
  }

  function category(menu, name, souls, target) {
    const header = entry(name + ' (' + souls.length + ')', null, 'ctx-item ctx-cat-header');
    const catArrow = arrow('ctx-cat-arrow', TEXTS.arrow);
    header.appendChild(catArrow);
    const body = doc.createElement('div');
    body.className = 'ctx-cat-body';
    body.style.display = 'none';
    for (const soul of souls) body.appendChild(soulItem(soul, target));
    header.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const wasHidden = body.style.display === 'none';
      for (const b of menu.querySelectorAll('.ctx-cat-body')) b.style.display = 'none';
      for (const a of menu.querySelectorAll('.ctx-cat-arrow')) a.textContent = TEXTS.arrow;
      if (wasHidden) {
        body.style.display = '';
        catArrow.textContent = TEXTS.openArrow;
      }
      repositionMenu(menu);
    });
    return [header, body];
  }

  function appendSoulMenu(menu, targetName) {
    if (typeof win.__brimbleSoulCategories !== 'function' || typeof win.__brimbleSoulEnabled !== 'function') return;
    const parts = [separator()];
    try {
      const favourites = typeof win.__brimbleSoulFavourites === 'function' ? win.__brimbleSoulFavourites() : [];
      const favs = Array.isArray(favourites) ? favourites.filter(isText) : [];
      for (const soul of favs) parts.push(soulItem(soul, targetName));
      if (favs.length) parts.push(separator());
      const targetable = typeof win.__brimbleSoulIsTargetable === 'function' ? win.__brimbleSoulIsTargetable : () => false;
      const categories = win.__brimbleSoulCategories();
      for (const cat of Array.isArray(categories) ? categories : []) {
        if (!cat || !isText(cat.name) || !Array.isArray(cat.souls)) continue;
        const souls = cat.souls.filter((s) => isText(s) && win.__brimbleSoulEnabled(s) && targetable(s));
        if (souls.length) parts.push(...category(menu, cat.name, souls, targetName));
      }
    } catch (e) {
      // A broken provider leaves the fixed entries.
      console.error('[souls] menu failed:', e);
      return;
    }
    for (const p of parts) menu.appendChild(p);
  }

  function showPlayerMenu(playerName, x, y) {
    hidePlayerMenu();
    // Whatever found the name, it is one word: it goes into commands.
    const name = playerNameWord(String(playerName ?? ''));
    if (name === '') return;
    const menu = createMenu(x, y);
    for (const [label, how, verb] of PLAYER_ENTRIES) {
      const text = verb + ' ' + name;
      menu.appendChild(
        entry(label, () => {
          if (how === 'send') sendIfConnected(text);
          else fillInput(text + ' ');
          hidePlayerMenu();
        }),
      );
    }
    appendSoulMenu(menu, name);
    open(menu);
  }

  // ---- MXP -----------------------------------------------------------------------

  function appendMxpCustomActions(menu, kind, name) {
    const list = typeof win.__brimbleGetContextActions === 'function' ? win.__brimbleGetContextActions(kind) : null;
    const actions = Array.isArray(list) ? list.filter((a) => a && isText(a.label)) : [];
    if (actions.length === 0) return;
    menu.appendChild(separator());
    for (const a of actions) {
      menu.appendChild(
        entry(a.label, () => {
          if (typeof a.handler === 'function') {
            try {
              a.handler(name);
            } catch (e) {
              console.error(TEXTS.actionError + a.pluginId + ':', e);
            }
          }
          hidePlayerMenu();
        }),
      );
    }
  }

  function showMxpMenu(it, x, y) {
    hidePlayerMenu();
    const menu = createMenu(x, y);
    for (const item of Array.isArray(it.menu) ? it.menu : []) {
      if (!item || !isText(item.label) || !isText(item.command)) continue;
      const row = entry(item.label, () => {
        sendIfConnected(item.command);
        hidePlayerMenu();
      });
      if (item.command.toLowerCase() !== item.label.toLowerCase()) {
        const command = doc.createElement('span');
        command.className = 'ctx-command';
        command.textContent = item.command;
        row.appendChild(command);
      }
      menu.appendChild(row);
    }
    appendMxpCustomActions(menu, it.kind, it.name);
    open(menu);
  }

  return {
    showPlayerMenu,
    showMxpMenu,
    appendSoulMenu,
    appendMxpCustomActions,
    repositionMenu,
    hidePlayerMenu,
    closePlayerMenuOnClick,
    openMenu: () => playerMenu,
  };
}
