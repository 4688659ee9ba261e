// Output search (plain script). Not built yet: the bar stays closed.
(function () {
  'use strict';
  window.OutputSearch = {
    open: function () {},
    close: function () {},
  };
})();
