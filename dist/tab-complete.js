// Tab completion (plain script). Not built yet: completes nothing.
(function () {
  'use strict';
  window.TabComplete = {
    feedLine: function () {},
    handleTab: function () {
      return false;
    },
    resetCycle: function () {},
  };
})();
