// The page's only way to the backend: a thin layer over the global object that the
// shell injects at document start. Tests put a fake under the same name.

// Name of the shell's global; kept here and nowhere else.
export const BRIDGE_GLOBAL = '__BRIMBLE__';

function host() {
  return typeof window !== 'undefined' ? window : globalThis;
}

function shell() {
  const b = host()[BRIDGE_GLOBAL];
  if (!b) throw 'The backend bridge is not available';
  return b;
}

// Failures reach callers as plain text, never as Error objects.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// invoke(command, args) → Promise of the JSON result; rejects with the error text.
export function invoke(cmd, args) {
  return shellCall((s) => s.core.invoke(cmd, args));
}

// invokeText(command, key, pieces) → as invoke(command, { [key]: text }), the text given
// as the pieces of its JSON string's body (jsonBody of each): a long text goes without
// being encoded again. The array is the bridge's from then on.
export function invokeText(cmd, key, pieces) {
  return shellCall((s) => s.__invokeText(cmd, key, pieces));
}

// What a call into the shell answers, as a promise; its errors as their texts.
function shellCall(call) {
  try {
    return Promise.resolve(call(shell())).catch((e) => {
      throw errorText(e);
    });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// listen(event, handler) → Promise of an unlisten function. The handler gets an
// object whose `payload` is the event's JSON payload.
export function listen(name, handler) {
  try {
    return Promise.resolve(shell().event.listen(name, handler));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

function dialogCall(fn, args) {
  try {
    return Promise.resolve(shell().dialog[fn](...args));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// The shell's native dialogs.
export const dialog = {
  open: (...args) => dialogCall('open', args),
  save: (...args) => dialogCall('save', args),
  ask: (...args) => dialogCall('ask', args),
  confirm: (...args) => dialogCall('confirm', args),
  message: (...args) => dialogCall('message', args),
};

// The text of the game line payload being delivered now, its segments' texts joined,
// when the shell has it at hand; undefined otherwise.
export function lineTextOf(payload) {
  const b = host()[BRIDGE_GLOBAL];
  return b && typeof b.__lineText === 'function' ? b.__lineText(payload) : undefined;
}

// How many segments that payload has, read without making them; undefined otherwise.
export function lineRunsOf(payload) {
  const b = host()[BRIDGE_GLOBAL];
  return b && typeof b.__lineRuns === 'function' ? b.__lineRuns(payload) : undefined;
}

// Runs fn where a line of the page's own belongs among the backend's events: after
// every batch of them the page has been handed, before any handed later (at once when
// none waits).
export function inOrder(fn) {
  const b = host()[BRIDGE_GLOBAL];
  if (b && typeof b.__inOrder === 'function') b.__inOrder(fn);
  else fn();
}

// The shell's notification namespace, looked up at call time.
export function notification() {
  return shell().notification;
}
