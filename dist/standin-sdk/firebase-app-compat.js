// Stand-in for the SDK's app script: the `firebase` global and the JSON-over-HTTP call that
// the auth, document store and storage stand-ins share. The service address is the config's
// "serviceUrl" (default http://127.0.0.1:8766, the stand-in service's own default).
(function () {
  'use strict';
  const DEFAULT_SERVICE = 'http://127.0.0.1:8766';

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
        let res;
        try {
          res = await fetch(app.serviceUrl + path, { method: 'POST', headers, body: payload });
        } catch (e) {
          throw new FirebaseError('unavailable', 'The service could not be reached: ' + (e && e.message));
        }
        let answer = null;
        try { answer = await res.json(); } catch (_) { /* checked below */ }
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
