// The account library tries to load the vendor's sign-in frames through `gapi`; this one
// answers at once and opens nothing, so e-mail sign-in works without them.
(function () {
  'use strict';
  const noop = function () {};
  window.gapi = {
    load(name, then) {
      const cb = typeof then === 'function' ? then : then && then.callback;
      if (typeof cb === 'function') cb();
    },
    iframes: {
      getContext() {
        return { open: () => ({ close: noop }), close: noop };
      },
    },
  };
})();
