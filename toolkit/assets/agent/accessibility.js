// ---- the browser's own accessibility tree, for what the page's reading cannot see --------------
// A component built as a custom element may set its role, name and states through
// ElementInternals, or hand them to a control in its shadow root; neither shows in its attributes
// or tags, which is all the library's own reading has. For such an element (a tag with a
// hyphen), and for the elements with a role inside a component's shadow tree, the library takes
// what the browser's accessibility tree says.
//
// The library cannot ask the browser itself: it notes the elements it wanted an answer for while
// an operation ran, and, when the caller said it can answer (`axAsk`), answers "ask the tree"
// with a round number instead of its result. The caller reads the tree for the elements of that
// round and runs the operation again with the answers (`axRound`, `axNodes`), or says that it
// cannot read the tree at all (`axOff`). An operation that
// only looks is simply run again; one that acts asks before its first effect (`settleTree`) and
// never after it, so nothing is done twice. A page with no such element never asks.
//
// An answer is fresh only during the call that brought it: states change (a click ticks a box),
// so each call asks anew. A wait that looks again and again asks again before each new look.

// The round trips one call may ask for elements it had not asked for yet (a page that keeps
// adding components): after these it reads the rest itself.
const MAX_CHAINED_ROUNDS = 4;
// The rounds whose elements a caller may still ask for.
const KEPT_ROUNDS = 8;
// At most this many elements are asked for in one round; the rest are read by the library.
const MAX_ASKED = 2000;

const TREE = {
  answers: new WeakMap(), // element -> { round, node } (node null: the library's own reading)
  rounds: new Map(), // round -> { els, startedAt, chain }
  nextRound: 1,
  off: false, // the caller cannot read the tree: ask no more in this document
  seen: false, // an element of this document was asked for
  call: null, // the call under way (calls that wait interleave: each resumes its own)
  epoch: 0, // moves on whenever the page may have run since (a new call, a call resumed)
};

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
  };
}
TREE.call = newCall(false, 'none', 0);

// Thrown to end an operation early and ask for the tree; the entry turns it into the answer.
const TREE_NEEDED = Object.freeze({ treeNeeded: true });

export function isTreeNeeded(e) {
  return e === TREE_NEEDED;
}

// Whether the browser's tree decides the element's role, name and states: a custom element,
// the only kind that can set them through ElementInternals.
export function askedOfTree(el) {
  return el.localName.indexOf('-') >= 0;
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
    for (let i = 0; i < r.els.length; i++) {
      TREE.answers.set(r.els[i], { round: round, node: readNode(nodes[i]) });
    }
    c.round = round;
    c.chain = r.chain;
    c.startedAt = r.startedAt;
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

// The browser's answer for an element it decides (askedOfTree): the one this call brought, else
// the last one this document had, else null (the library's own reading then holds). An element
// without a fresh answer is noted for the tree.
export function treeAnswer(el) {
  const t = TREE.call;
  TREE.seen = true;
  const a = TREE.answers.get(el);
  if (t.ask) {
    t.used.add(el);
    if (!a || a.round !== t.round || t.round === 0) want(el);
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
  TREE.rounds.set(round, { els: t.wanted, startedAt: t.startedAt, chain: t.chain + 1 });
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
