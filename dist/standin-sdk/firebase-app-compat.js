// Stand-in for the SDK's app script: the `firebase` global and the JSON-over-HTTP call that
// the auth, document store and storage stand-ins share. The service address is the config's
// "serviceUrl" (default http://127.0.0.1:8766, the stand-in service's own default); a request
// that gets no whole answer within the config's "requestTimeoutMs" (default 20 s) fails.
(function () {
  'use strict';
  const DEFAULT_SERVICE = 'http://127.0.0.1:8766';
  const DEFAULT_TIMEOUT_MS = 20000;
  // The code each SDK part gives a request that timed out.
  const timeoutCode = (path) => (path.startsWith('/auth/') ? 'auth/network-request-failed'
    : path.startsWith('/storage/') ? 'storage/retry-limit-exceeded' : 'deadline-exceeded');

  class FirebaseError extends Error {
    constructor(code, message) {
      super(message);
      this.code = code;
      this.name = 'FirebaseError';
    }
  }

  const apps = [];
  const services = new Map();

  function makeApp(config, name) {
    const app = {
      name,
      options: Object.assign({}, config),
      serviceUrl: String((config && config.serviceUrl) || DEFAULT_SERVICE).replace(/\/+$/, ''),
      token: null,
      timeoutMs: Number(config && config.requestTimeoutMs) > 0 ? Number(config.requestTimeoutMs) : DEFAULT_TIMEOUT_MS,
      // Calls one endpoint; the body is JSON unless `raw` gives bytes and their type.
      async call(path, body, raw) {
        const headers = {};
        if (app.token) headers.Authorization = 'Bearer ' + app.token;
        let payload;
        if (raw) {
          headers['Content-Type'] = raw.contentType || 'application/octet-stream';
          payload = raw.bytes;
        } else {
          headers['Content-Type'] = 'application/json';
          payload = JSON.stringify(body || {});
        }
        // A service that takes the request and never answers would keep its caller waiting.
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(), app.timeoutMs);
        let res;
        let answer = null;
        try {
          res = await fetch(app.serviceUrl + path, { method: 'POST', headers, body: payload, signal: abort.signal });
          try {
            answer = await res.json();
          } catch (e) {
            if (abort.signal.aborted) throw e;
            // not JSON: checked below
          }
        } catch (e) {
          if (abort.signal.aborted) {
            throw new FirebaseError(timeoutCode(path), 'The service did not answer within ' + app.timeoutMs / 1000 + ' s.');
          }
          throw new FirebaseError('unavailable', 'The service could not be reached: ' + (e && e.message));
        } finally {
          clearTimeout(timer);
        }
        if (answer && answer.error) throw new FirebaseError(answer.error.code, answer.error.message);
        if (!res.ok || !answer) throw new FirebaseError('unknown', 'The service answered ' + res.status + '.');
        return answer;
      },
    };
    return app;
  }

  const firebase = {
    SDK_VERSION: '10.12.2-standin',
    apps,
    FirebaseError,
    initializeApp(config, name) {
      const appName = name || '[DEFAULT]';
      if (apps.some((a) => a.name === appName)) {
        throw new FirebaseError('app/duplicate-app', "Firebase App named '" + appName + "' already exists");
      }
      const app = makeApp(config, appName);
      apps.push(app);
      return app;
    },
    app(name) {
      const appName = name || '[DEFAULT]';
      const app = apps.find((a) => a.name === appName);
      if (!app) throw new FirebaseError('app/no-app', "No Firebase App '" + appName + "' has been created");
      return app;
    },
    // One service object per app and kind, made on first use.
    _service(kind, app, make) {
      const a = app || firebase.app();
      const key = kind + ':' + a.name;
      if (!services.has(key)) services.set(key, make(a));
      return services.get(key);
    },
  };
  globalThis.firebase = firebase;
})();
