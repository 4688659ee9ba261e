// Plugin host of the page. Until plugins load for real this keeps an empty
// registry, and interceptors and dispatchers pass everything through unchanged.
import { createClientApi } from './plugin-api.js';

window.__brimblePlugins = {};
window.__brimbleEcho = null;

// Dotted versions by their first three numbers; missing or non-numeric parts are 0.
export function compareSemver(a, b) {
  const parts = (v) => {
    const s = v === undefined || v === null || v === '' ? '0.0.0' : String(v);
    const p = s.split('.');
    const out = [];
    for (let i = 0; i < 3; i++) {
      const n = Number(p[i]);
      out.push(p[i] === undefined || p[i].trim() === '' || Number.isNaN(n) ? 0 : n);
    }
    return out;
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] < y[i]) return -1;
    if (x[i] > y[i]) return 1;
  }
  return 0;
}

export async function loadAllPlugins() {}

export function unloadPlugin(pluginId) {
  void pluginId;
}

export async function enablePlugin(pluginId) {
  void pluginId;
}

export async function reloadPlugin(pluginId) {
  void pluginId;
}

export function runIncomingInterceptors(data) {
  return data;
}

export function runOutgoingInterceptors(command) {
  return command;
}

export function dispatchCommandEvent(command) {
  void command;
}

export function dispatchLineEvent(text, segments) {
  void text;
  void segments;
}

export function dispatchGmcpEvent(module, data) {
  void module;
  void data;
}

export function dispatchRunScript(functionName) {
  void functionName;
}

window.__brimbleRegisterPanel = function (pluginId, opts) {
  void pluginId;
  void opts;
};
window.__brimbleCompareSemver = compareSemver;
window.__brimbleGetContextActions = function (kind) {
  void kind;
  return [];
};
window.__brimbleDispatchCommand = dispatchCommandEvent;

export { createClientApi };
