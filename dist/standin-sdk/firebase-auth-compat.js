// Stand-in for the SDK's auth script: e-mail and password accounts, kept signed in across
// page loads in local storage like the SDK's default persistence.
(function () {
  'use strict';
  const firebase = globalThis.firebase;
  const storageKey = (app) => 'firebase-standin:authUser:' + app.name;

  function makeAuth(app) {
    const listeners = new Set();
    let current = null;
    let settled = false;

    const save = (user, token) => {
      try {
        if (user) localStorage.setItem(storageKey(app), JSON.stringify({ user, token }));
        else localStorage.removeItem(storageKey(app));
      } catch (_) { /* no storage: the session lasts for the page */ }
    };

    function makeUser(data) {
      const user = {
        uid: data.uid,
        email: data.email,
        displayName: data.displayName == null ? null : data.displayName,
        async updateProfile(profile) {
          const answer = await app.call('/auth/update', { displayName: profile.displayName });
          user.displayName = answer.user.displayName;
          save(user.toJSON(), app.token);
        },
        async reload() {
          const answer = await app.call('/auth/me', {});
          user.displayName = answer.user.displayName;
          user.email = answer.user.email;
          save(user.toJSON(), app.token);
        },
        async delete() {
          await app.call('/auth/delete', {});
          setUser(null, null);
        },
        toJSON() { return { uid: user.uid, email: user.email, displayName: user.displayName }; },
      };
      return user;
    }

    function setUser(data, token) {
      app.token = token;
      current = data ? makeUser(data) : null;
      auth.currentUser = current;
      save(current && current.toJSON(), token);
      for (const cb of listeners) notify(cb);
    }

    function notify(cb) {
      try { cb(current); } catch (e) { console.error(e); }
    }

    async function signIn(path, email, password) {
      const answer = await app.call(path, { email, password });
      setUser(answer.user, answer.token);
      return { user: current };
    }

    const auth = {
      app,
      currentUser: null,
      onAuthStateChanged(cb) {
        listeners.add(cb);
        // The SDK reports the restored state asynchronously, also to late listeners.
        if (settled) Promise.resolve().then(() => { if (listeners.has(cb)) notify(cb); });
        return () => listeners.delete(cb);
      },
      createUserWithEmailAndPassword: (email, password) => signIn('/auth/signUp', email, password),
      signInWithEmailAndPassword: (email, password) => signIn('/auth/signIn', email, password),
      async signOut() { setUser(null, null); },
    };

    let saved = null;
    try {
      saved = JSON.parse(localStorage.getItem(storageKey(app)) || 'null');
    } catch (_) { /* nothing saved */ }
    const settle = () => {
      settled = true;
      for (const cb of listeners) notify(cb);
    };
    if (saved && saved.user && saved.token) {
      app.token = saved.token;
      current = makeUser(saved.user);
      auth.currentUser = current;
      // A session the service no longer knows (it was restarted or reset) ends here.
      current.reload().then(settle, (e) => {
        if (e && e.code === 'auth/user-token-expired') {
          app.token = null;
          current = null;
          auth.currentUser = null;
          save(null, null);
        }
        settle();
      });
    } else {
      Promise.resolve().then(settle);
    }
    return auth;
  }

  firebase.auth = (app) => firebase._service('auth', app, makeAuth);
})();
