// ---- the browser's own accessibility tree, for what the page's reading cannot see --------------
// A component built as a custom element may set its role, name and states through
// ElementInternals, or hand them to a control in its shadow root; neither shows in its attributes
// or tags, which is all the library's own reading has. For such an element (a tag with a
// hyphen) the library takes what the browser's accessibility tree says; a native element keeps
// the library's own rule for its role and name, inside a shadow tree too, where the tree gives
// only its states.
//
// The library cannot ask the browser itself: it notes the elements it wanted an answer for while
// an operation ran, and, when the caller said it can answer (`axAsk`), answers "ask the tree"
// with a round number instead of its result. The caller reads the tree for the elements of that
// round and runs the operation again with the answers (`axRound`, `axNodes`), or says that it
// cannot read the tree at all (`axOff`). An operation that
// only looks is simply run again; one that acts asks before its first effect (`settleTree`) and
// never after it, so nothing is done twice. A page with no such element never asks.
//
// The engine answers any element by building the tree of the whole document, so a page of
// thousands of components is read once and its answers kept while the page shows no change: an
// answer is fresh during the call that brought it and, after it, for as long as the document
// has not changed (no mutation in it or in a shadow root the library has seen, no input event,
// the element's definition as it was). What a component does with its ElementInternals unseen
// (a timer setting a state) shows in the next reading: answers are kept for a second or two at
// most, so a wait that looks again and again, or the next step, reads them again.

// The library's clock (monotonic, taken once as the page may replace it).
const clockNow = performance.now.bind(performance);

// The round trips one call may ask for elements it had not asked for yet (a page that keeps
// adding components): after these it reads the rest itself.
const MAX_CHAINED_ROUNDS = 4;
// The rounds whose elements a caller may still ask for.
const KEPT_ROUNDS = 8;
// At most this many elements are asked for in one round; the rest are read by the library.
const MAX_ASKED = 5000;
// Answers nothing has announced a change of are asked for again once they are older than this,
// or than a few of the readings they came from (so that readings take a small part of a wait),
// but never older than the last: a component may move a state later, unseen (an option selected
// once an animation ends).
const KEEP_MS = 1000;
const KEEP_READINGS = 5;
const KEEP_MAX_MS = 2500;
// Events after which the page may have changed what only the tree shows (a click ticks a box
// a component keeps in its internals).
const CHANGING_EVENTS = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick',
  'auxclick', 'contextmenu', 'keydown', 'keyup', 'input', 'change', 'focusin', 'focusout',
  'touchstart', 'touchend', 'pointerover', 'pointerout', 'dragend', 'drop', 'reset', 'submit'];

const TREE = {
  answers: new WeakMap(), // element -> { round, node } (node null: the library's own reading)
  rounds: new Map(), // round -> { els, startedAt, chain }
  nextRound: 1,
  off: false, // the caller cannot read the tree: ask no more in this document
  seen: false, // an element of this document was asked for
  call: null, // the call under way (calls that wait interleave: each resumes its own)
  epoch: 0, // moves on whenever the page may have run since (a new call, a call resumed)
  change: 0, // moves on whenever the document shows a change: answers read before it are old
  watcher: null, // the observer of the document and the shadow roots seen, once an answer came
  watched: new WeakSet(),
  readMs: 0, // how long the last reading took, between the ask and the answers
};

function pageChanged() {
  TREE.change++;
}

// Starts watching the document for changes, once this document has answers to keep.
function watchPage() {
  if (TREE.watcher) return;
  try {
    TREE.watcher = new MutationObserver(pageChanged);
    watchRoot(document);
    for (const type of CHANGING_EVENTS) window.addEventListener(type, pageChanged, { capture: true, passive: true });
  } catch (e) {
    TREE.watcher = null;
  }
}

const WATCH_OPTIONS = Object.freeze({ subtree: true, childList: true, attributes: true, characterData: true });

// Watches a shadow root the library came upon (its changes do not reach the document's
// observer), or the document.
export function watchRoot(root) {
  if (!TREE.watcher || TREE.watched.has(root)) return;
  TREE.watched.add(root);
  try { TREE.watcher.observe(root, WATCH_OPTIONS); } catch (e) { pageChanged(); }
}

// The change count now, with the changes whose records are still queued.
function changeNow() {
  if (TREE.watcher && TREE.watcher.takeRecords().length) pageChanged();
  return TREE.change;
}

function isDefined(el) {
  try { return el.matches(':defined'); } catch (e) { return true; }
}

// What one call knows and wants of the tree.
function newCall(ask, mode, now) {
  return {
    ask: ask,
    mode: mode, // 'look' may be run again; 'act' asks only before its first effect; 'none' never
    round: 0, // the round whose answers are fresh in this call; 0 when none
    chain: 0,
    startedAt: now,
    settled: false,
    needed: false, // the operation was stopped to ask (even where it went on after the stop)
    wanted: [],
    wantedSet: new Set(),
    used: new Set(),
    checkedChange: -1, // the epoch in which queued changes were last taken
  };
}
TREE.call = newCall(false, 'none', 0);

// Thrown to end an operation early and ask for the tree; the entry turns it into the answer.
const TREE_NEEDED = Object.freeze({ treeNeeded: true });

export function isTreeNeeded(e) {
  return e === TREE_NEEDED;
}

// Roles the browser names in its own words, as the library names them; a word mapped to null
// is no role at all.
const ROLE_WORDS = Object.freeze(Object.assign(Object.create(null), {
  image: 'img', generic: null, none: null, presentation: null,
  MenuListPopup: 'listbox', MenuListOption: 'option', DisclosureTriangle: 'button',
}));
const ownKey = Object.prototype.hasOwnProperty;

function readNode(n) {
  if (!n || typeof n !== 'object' || n.ignored === true) return null;
  let role = typeof n.role === 'string' ? n.role : '';
  if (ownKey.call(ROLE_WORDS, role)) role = ROLE_WORDS[role];
  // Any other word of the browser's own (StaticText, LabelText, RootWebArea …) is no role.
  else if (n.internal === true) role = null;
  const props = n.props && typeof n.props === 'object' ? n.props : {};
  return {
    role: role || null,
    name: typeof n.name === 'string' ? n.name : '',
    value: typeof n.value === 'string' ? n.value : '',
    props: props,
  };
}

// Starts a call: the answers it brings, whether it may ask, and what kind of operation it runs.
// Answers the call's own state, which the call resumes after each wait.
export function beginTree(args, now, mode) {
  const c = newCall(args.axAsk === true && !TREE.off, mode, now);
  const round = Number(args.axRound);
  const r = Number.isInteger(round) ? TREE.rounds.get(round) : undefined;
  if (args.axOff === true) {
    // The caller cannot read the tree (an engine without it): the library reads alone.
    TREE.off = true;
    c.ask = false;
  }
  if (r) {
    // A round the caller could not read this time is the library's own reading for this call.
    const nodes = Array.isArray(args.axNodes) ? args.axNodes : [];
    // Answers read while the page changed are this call's alone.
    const change = changeNow() === r.change ? r.change : -1;
    for (let i = 0; i < r.els.length; i++) {
      // The trees an answer depends on are watched from now on, walked or not: the element's
      // own and the one it draws.
      const el = r.els[i];
      watchRoot(el.getRootNode());
      if (el.shadowRoot) watchRoot(el.shadowRoot);
      TREE.answers.set(r.els[i], {
        round: round, node: readNode(nodes[i]), change: change, at: now, defined: isDefined(r.els[i]),
      });
    }
    c.round = round;
    c.chain = r.chain;
    // The time the caller took to read the tree is its own, not the page's: the operation's
    // limits count from a start moved on by it.
    TREE.readMs = Math.max(0, now - r.askedAt);
    c.startedAt = r.startedAt + TREE.readMs;
  }
  for (const k of ['axAsk', 'axRound', 'axNodes', 'axOff']) delete args[k];
  TREE.call = c;
  TREE.epoch++;
  return c;
}

// Back in a call after it waited, while other calls may have run.
export function resumeTree(c) {
  TREE.call = c;
  TREE.epoch++;
}

// A number that stays the same for as long as the page cannot have changed under the library.
export function treeEpoch() {
  return TREE.epoch;
}

export function currentTree() {
  return TREE.call;
}

function want(el) {
  const t = TREE.call;
  if (t.wantedSet.has(el) || t.wanted.length >= MAX_ASKED) return;
  t.wantedSet.add(el);
  t.wanted.push(el);
}

// Whether an answer still holds: it came in this call (for the look under way; a wait's next
// look holds it to the rest), or the page has shown no change since it was read and it is
// younger than answers are kept.
function fresh(a, t, el, nextLook) {
  if (!a) return false;
  if (!nextLook && t.round !== 0 && a.round === t.round) return true;
  // Unwatched, no change would show: an answer holds for its own call only.
  if (!TREE.watcher || a.change < 0 || a.change !== TREE.change || a.defined !== isDefined(el)) return false;
  const keep = Math.min(KEEP_MAX_MS, Math.max(KEEP_MS, KEEP_READINGS * TREE.readMs));
  return clockNow() - a.at < keep;
}

// The browser's answer for an element it decides (treeDecides, model.js): a fresh one, else the
// last one this document had, else null (the library's own reading then holds). An element
// without a fresh answer is noted for the tree.
export function treeAnswer(el) {
  const t = TREE.call;
  TREE.seen = true;
  if (!TREE.watcher) watchPage();
  const a = TREE.answers.get(el);
  if (t.ask) {
    t.used.add(el);
    if (t.checkedChange !== TREE.epoch) {
      changeNow();
      t.checkedChange = TREE.epoch;
    }
    if (!fresh(a, t, el, false)) want(el);
  }
  return a ? a.node : null;
}

// Whether this document holds elements the tree decides (so that a look at the whole page asks
// for them).
export function treeSeen() {
  return TREE.seen;
}

export function treeActing() {
  return TREE.call.mode === 'act';
}

// When the operation started, across its rounds: a wait keeps its own limit however many times
// it asked.
export function treeStartedAt() {
  return TREE.call.startedAt;
}

function mayAsk(t) {
  return t.ask && !t.settled && t.mode !== 'none' && t.chain < MAX_CHAINED_ROUNDS;
}

// From here on the operation has effects (or issues what it shows): it asks now for what it
// still lacks, or never.
export function settleTree() {
  const t = TREE.call;
  if (mayAsk(t) && t.wanted.length) {
    t.needed = true;
    throw TREE_NEEDED;
  }
  t.settled = true;
}

// A wait about to look again: with fresh answers for every element it read the tree of.
export function refreshTree() {
  const t = TREE.call;
  if (!mayAsk(t) || t.mode !== 'look' || !t.used.size) return;
  changeNow();
  for (const el of t.used) if (!fresh(TREE.answers.get(el), t, el, true)) want(el);
  if (!t.wanted.length) return;
  // Answers that still hold are asked again with the rest: one reading costs the same.
  for (const el of t.used) want(el);
  t.chain = -1;
  t.needed = true;
  throw TREE_NEEDED;
}

// The round to answer with instead of the operation's outcome, or 0. `thrown` is whether the
// operation ended by throwing: an action that failed before its first effect (no element
// matched) asks too, one that was stopped to ask always does, even where it went on after the
// stop (a mark drawn without its element is drawn again).
export function treeRoundToAsk(t, thrown) {
  if (!t.needed && (!mayAsk(t) || !t.wanted.length)) return 0;
  if (!t.needed && t.mode === 'act' && !thrown) return 0;
  if (!t.wanted.length) return 0;
  const round = TREE.nextRound++;
  TREE.rounds.set(round, {
    els: t.wanted, startedAt: t.startedAt, chain: t.chain + 1, change: changeNow(), askedAt: clockNow(),
  });
  for (const k of TREE.rounds.keys()) {
    if (TREE.rounds.size <= KEPT_ROUNDS) break;
    TREE.rounds.delete(k);
  }
  return round;
}

// The elements of a round, for the caller to read the tree of (an empty list for a round gone).
export function treeRoundElements(round) {
  const r = TREE.rounds.get(Number(round));
  return r ? r.els.slice() : [];
}
