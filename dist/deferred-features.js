// What the first view does not show is loaded once start-up has painted the profile list:
// the Helpers window (about 100 KB of modules), the plugin manager and the community
// catalogue. Until then a click on Helpers, or a line's trigger button, loads the window on
// the spot and opens it (the settings dialog loads the plugin manager itself).

import { wireModals } from './modal.js';

// After the next frame: what start-up filled in is painted first.
function afterNextFrame(win) {
  return new Promise((resolve) => {
    if (typeof win.requestAnimationFrame !== 'function') return resolve();
    win.requestAnimationFrame(() => win.setTimeout(resolve, 0));
  });
}

// deps: the Helpers window's (getProfile, message, uuidv4, showModal, hideModal), and
// `report(name, error)` for a part that failed to load.
export function createDeferredFeatures(deps) {
  const doc = deps.document || document;
  const win = doc.defaultView;
  const button = doc.getElementById('automation-btn');
  let helpers = null;
  let automation = null;

  function loadHelpers() {
    if (!helpers) {
      helpers = import('./automation.js').then((m) => {
        // The window wires its own button from now on.
        if (button) button.removeEventListener('click', openFirst);
        const before = doc.body.lastElementChild;
        automation = m.createAutomation(deps);
        // Its dialogs came after the page's own were wired.
        const added = [];
        for (let e = before ? before.nextElementSibling : doc.body.firstElementChild; e; e = e.nextElementSibling) added.push(e);
        wireModals(added);
        return automation;
      });
      helpers.catch(() => {
        helpers = null; // a later click tries again
      });
    }
    return helpers;
  }

  function openFirst() {
    loadHelpers().then(
      (a) => a.openHelpers(),
      (e) => deps.report('helpers', e),
    );
  }

  if (button) button.addEventListener('click', openFirst);
  win.openTriggerWizardFromLine = (segments) =>
    loadHelpers().then(
      (a) => a.triggerWizard.openFromLine(segments),
      (e) => deps.report('helpers', e),
    );

  // Started after the next frame; settles when both parts are in (a failed part is
  // reported and does not hold the other).
  function loadAll() {
    return afterNextFrame(win).then(() =>
      Promise.all([
        loadHelpers().catch((e) => deps.report('helpers', e)),
        import('./plugin-manager.js').catch((e) => deps.report('plugin manager', e)),
        import('./community.js').catch((e) => deps.report('community', e)),
      ]),
    );
  }

  // The page's active profile changed: a loaded Helpers window follows it at once.
  function profileChanged() {
    if (automation) automation.followProfile();
  }

  // Whether another profile may become active now (the Helpers window's editors ask):
  // true, or a promise of the answer.
  function mayChangeProfile() {
    return automation ? automation.mayLeaveProfile() : true;
  }

  return { loadHelpers, loadAll, profileChanged, mayChangeProfile };
}
