// The client object a plugin's main script receives. Every member writes into the
// plugin's own registry entry; the loader and the page shell act on those lists.
import { invoke } from './bridge.js';

// Short random identifiers for triggers, timers and context actions.
export function newId() {
  return Math.random().toString(36).slice(2, 10);
}

function removeFirst(list, item) {
  if (!Array.isArray(list)) return;
  const i = list.indexOf(item);
  if (i >= 0) list.splice(i, 1);
}

function tagged(pluginId, what) {
  return '[' + pluginId + '] ' + what;
}

export function createClientApi(pluginId, entry) {
  const send = (command) => {
    if (typeof window.__brimbleDispatchCommand === 'function') {
      try {
        window.__brimbleDispatchCommand(command);
      } catch {
        // a listener's failure is no reason to drop the command
      }
    }
    invoke('send_command', { command }).catch(() => {});
  };

  const clearTimer = (t) => {
    if (t.repeat) clearInterval(t.handle);
    else clearTimeout(t.handle);
  };

  const client = {
    send,
    sendSilent: send,
    echo(message) {
      if (typeof window.__brimbleEcho === 'function') window.__brimbleEcho(message);
    },
    on(event, handler) {
      const lists = entry.eventHandlers;
      if (!Object.hasOwn(lists, event)) lists[event] = [];
      lists[event].push(handler);
    },
    off(event, handler) {
      if (Object.hasOwn(entry.eventHandlers, event)) removeFirst(entry.eventHandlers[event], handler);
    },
    onUnload(fn) {
      if (typeof fn === 'function') entry.unloadHandlers.push(fn);
    },
    intercept: {
      outgoing(fn) {
        entry.interceptors.outgoing.push(fn);
      },
      incoming(fn) {
        entry.interceptors.incoming.push(fn);
      },
    },
    triggers: {
      create({ pattern, action } = {}) {
        const id = newId();
        entry.triggers.push({ id, pattern, action });
        return id;
      },
      remove(id) {
        const i = entry.triggers.findIndex((t) => t.id === id);
        if (i >= 0) entry.triggers.splice(i, 1);
      },
    },
    timers: {
      create({ interval, action, repeat } = {}) {
        const id = newId();
        const run = () => {
          try {
            action();
          } catch (e) {
            console.error(tagged(pluginId, 'timer error:'), e);
          }
        };
        const rec = { id, handle: null, repeat: repeat === true };
        if (rec.repeat) {
          rec.handle = setInterval(run, interval);
        } else {
          rec.handle = setTimeout(() => {
            run();
            removeFirst(entry.timers, rec);
          }, interval);
        }
        entry.timers.push(rec);
        return id;
      },
      remove(id) {
        const i = entry.timers.findIndex((t) => t.id === id);
        if (i < 0) return;
        clearTimer(entry.timers[i]);
        entry.timers.splice(i, 1);
      },
    },
    bus: {
      publish(topic, data) {
        const reg = window.__brimblePlugins || {};
        for (const id of Object.keys(reg)) {
          const subs = reg[id] && reg[id].busSubscriptions;
          const list = subs && Object.hasOwn(subs, topic) ? subs[topic] : null;
          if (!Array.isArray(list)) continue;
          for (const handler of list.slice()) {
            try {
              handler(data, pluginId);
            } catch (e) {
              console.error(tagged(id, 'bus handler error on "' + topic + '":'), e);
            }
          }
        }
      },
      subscribe(topic, handler) {
        const subs = entry.busSubscriptions;
        if (!Object.hasOwn(subs, topic)) subs[topic] = [];
        subs[topic].push(handler);
      },
      unsubscribe(topic, handler) {
        if (Object.hasOwn(entry.busSubscriptions, topic)) removeFirst(entry.busSubscriptions[topic], handler);
      },
    },
    storage: {
      get: (key) => invoke('plugin_storage_get', { pluginId, key }),
      set: (key, value) => invoke('plugin_storage_set', { pluginId, key, value }),
      delete: (key) => invoke('plugin_storage_delete', { pluginId, key }),
    },
    panels: {
      register(opts) {
        if (typeof window.__brimbleRegisterPanel === 'function') window.__brimbleRegisterPanel(pluginId, opts);
      },
      addTitlebarButton(opts = {}) {
        const list = entry.titlebarButtons || (entry.titlebarButtons = []);
        const req = {
          id: opts.id !== undefined && opts.id !== null ? opts.id : 'tbb-' + list.length,
          icon: opts.icon !== undefined ? opts.icon : '',
          title: opts.title !== undefined ? opts.title : '',
          className: opts.className !== undefined ? opts.className : '',
          onClick: typeof opts.onClick === 'function' ? opts.onClick : null,
        };
        list.push(req);
        if (typeof window.__brimbleRefreshTitlebarButtons === 'function') window.__brimbleRefreshTitlebarButtons(pluginId);
        const key = pluginId + '::' + req.id;
        return {
          remove() {
            removeFirst(entry.titlebarButtons, req);
            for (const el of document.querySelectorAll('[data-titlebar-btn]')) {
              if (el.dataset.titlebarBtn === key) el.remove();
            }
          },
        };
      },
      registerLayoutSnapshot({ get, apply } = {}) {
        entry.layoutSnapshot = {
          get: typeof get === 'function' ? get : null,
          apply: typeof apply === 'function' ? apply : null,
        };
      },
    },
    commands: {
      register(opts) {
        if (typeof window.__brimbleRegisterCommand === 'function') window.__brimbleRegisterCommand(pluginId, opts);
      },
    },
    contextActions: {
      register(opts = {}) {
        const list = entry.contextActions || (entry.contextActions = []);
        const rec = {
          id: newId(),
          type: opts.type,
          label: opts.label,
          handler: typeof opts.handler === 'function' ? opts.handler : null,
          pluginId,
        };
        list.push(rec);
        return {
          remove() {
            removeFirst(entry.contextActions, rec);
          },
        };
      },
    },
    registerFunction(name, fn) {
      entry.registeredFunctions[name] = fn;
    },
    invoke(command, args) {
      return invoke(command, args === undefined || args === null ? {} : args);
    },
    room: {},
    char: {},
    group: {},
  };
  return client;
}
