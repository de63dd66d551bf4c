// The page library's part in every frame of a tab, in its isolated world: while a secret is
// typed into the top document, this document may not hold the focus, and no key may reach its
// page. It runs as the document starts, before any script of the page, so its window listeners
// come first in every event's path here.
//
// A frame of the top page's own process runs its `focus()` and the program's keys on one thread,
// one task after the other: the focus goes back to the top document in the same task in which
// this document took it, so no key can find it here. The top document's library puts it back on
// the field. A key that arrives here anyway (the focus came by another way) is held back from
// the page and counted, so that the typing can say where it went.
//
// A document of another site runs in a process of its own, and the program reaches it only once
// a secret is to be typed: this script comes then, after the page's own. Its focus handed back
// travels through the browser, and a key sent meanwhile would still come here, so such a
// document is also made inert while guarded: none of its elements can take the focus at all.
(() => {
  if (globalThis.__velkorFocusGuard) return;
  const KEY_EVENTS = ['keydown', 'keypress', 'beforeinput', 'input', 'keyup', 'textInput'];
  // A typing that ended without turning the guard off (its call was abandoned) leaves it on for
  // a minute at most: the check before each key still stops a secret after that.
  const LIFETIME_MS = 60000;
  const state = { on: false, until: 0, heldBack: 0, returning: false, inert: null, timer: 0 };
  const guarding = () => state.on && performance.now() < state.until;

  // Only a root this guard made inert is let go again: one the page made inert stays so.
  function releaseInert() {
    clearTimeout(state.timer);
    if (state.inert) state.inert.removeAttribute('inert');
    state.inert = null;
  }
  function makeInert() {
    const root = document.documentElement;
    if (!root || root.hasAttribute('inert')) return;
    root.setAttribute('inert', '');
    state.inert = root;
    state.timer = setTimeout(releaseInert, LIFETIME_MS);
  }

  function toTop() {
    try {
      window.top.focus();
    } catch (e) {
      /* a document without a top to hand it to keeps it: its keys are held back */
    }
  }
  // Focus handed to the top again from inside this handler can come back here at once (a page
  // that passes the focus on as it gets it): the inner turn leaves it where it is. A focus change
  // still under way when its event comes can undo the hand-back, so once the script that moved
  // the focus has finished, still in its task, a document that holds it hands it back again;
  // what is left after that, the check before the next key sees.
  function giveBack() {
    if (!guarding() || state.returning) return;
    state.returning = true;
    try {
      toTop();
    } finally {
      state.returning = false;
    }
    queueMicrotask(() => { if (guarding() && document.hasFocus()) toTop(); });
  }
  addEventListener('focusin', giveBack, true);
  addEventListener('focus', (ev) => { if (ev.target === window) giveBack(); }, true);

  for (const type of KEY_EVENTS) {
    addEventListener(type, (ev) => {
      if (!guarding() || !ev.isTrusted) return;
      if (type === 'keydown') state.heldBack++;
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }, true);
  }

  // Turns the guard on or off, and answers this document's origin and the keys it held back
  // since it was last turned on. With `inert`, the document is inert while the guard is on.
  Object.defineProperty(globalThis, '__velkorFocusGuard', {
    value: (on, inert) => {
      const out = { origin: self.origin, heldBack: state.heldBack };
      state.on = on === true;
      state.until = performance.now() + LIFETIME_MS;
      state.heldBack = 0;
      releaseInert();
      if (state.on && inert === true) makeInert();
      return out;
    },
  });
})();
