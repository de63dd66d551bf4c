// The capture script. It runs in the page's own world at the start of every top-level
// document, before the page's scripts, because only there can the page's fetch,
// XMLHttpRequest and console be wrapped. It records into bounded in-page buffers: finished and
// pending requests, console lines, navigation marks and error events for the Error Inbox.
//
// Nothing is pushed out: the runner pulls the buffers with drain() and treats every drained
// field as untrusted, reading, clamping and redacting it again on its side. The page can see
// this code, call drain(), feed it fake entries or undo the wrapping; all it can reach that way
// is its own capture.
//
// Capture must never break the page: every recording step is guarded, and every wrapper calls
// the page's own function with the same `this` and arguments and returns its result unchanged.
// The functions the script relies on later (JSON, Reflect.apply, a few Object and Array
// helpers) are taken once at start-up, before any page script runs, so a page that replaces
// them later does not change what a drain answers.
//
// The key rules of the in-page redaction mirror the runner's own (credential keys, credential
// words, ambiguous keys, value patterns), so that a credential is never even kept in a buffer
// while error codes such as {"code":"payment_gateway_error"} survive.
//
// The files of toolkit/assets/capture/ are modules that the build joins, in a fixed order, into
// one function scope (toolkit/CMakeLists.txt), so none of its names is a global of the page.

// The page key under which the script publishes its object, and its settings: the joined script
// is a function of these two, which the host calls (toolkit/src/capture/script.cpp).
export const KEY = captureKey;
export const CFG = captureSettings;

// ---- the originals this script keeps using --------------------------------------------------
export const G = window;
export const apply = Reflect.apply;
export const getOwnDesc = Object.getOwnPropertyDescriptor;
export const defineProp = Object.defineProperty;
export const freeze = Object.freeze;
export const keysOf = Object.keys;
export const isArray = Array.isArray;
const arrayShift = Array.prototype.shift;
export const arraySlice = Array.prototype.slice;
export const stringify = JSON.stringify;
export const parseJson = JSON.parse;
const dateNow = Date.now;
const objectToString = Object.prototype.toString;
export const WeakMapCtor = WeakMap;
export const weakGet = WeakMap.prototype.get;
export const weakSet = WeakMap.prototype.set;
export const addListener = EventTarget.prototype.addEventListener;
export const ErrorCtor = Error;
export const URLCtor = URL;
export const AbortControllerCtor = typeof AbortController === 'function' ? AbortController : null;
export const setTimer = setTimeout;
export const clearTimer = clearTimeout;

// Start-up step 1: a second run in the same document only reconfigures the first one; the
// rest of the start-up (entry.js) runs only in the first. The modules between only define
// names, so a second run starts nothing else.
export const firstRun = (function () {
  try {
    const existing = getOwnDesc(G, KEY);
    if (existing && existing.value && typeof existing.value.configure === 'function') {
      existing.value.configure(CFG);
      return false;
    }
  } catch (e) {
    return false;
  }
  return true;
})();

export const MAX_ENTRIES = 1000;
export const MAX_BODY = 65536;
export const MAX_ARG = 4096;
export const MAX_HEADERS = 64;
export const BODY_BUDGET = 4 * 1024 * 1024;
export const MAX_ERRS = 200;
export const MAX_NAVS = 50;
export const PREVIEW = 2048;
export const ACTION_WINDOW = 5000;
export const CARRY_MAX_AGE = 30000;
export const CARRY_MAX_CHARS = 1024 * 1024;
export const HEADER_VALUE_CUT = 1024;
export const URL_CUT = 2048;
const FRAME_CUT = 600;
export const FAILURE_CUT = 300;
export const SOURCE_CUT = 500;
export const BUDGET_NOTE = 'body budget exhausted until the next drain';
export const CARRY_NOTE = 'body not kept across the navigation';
export const CARRY_ITEM = KEY + ':carry';

export const TEXT_TYPE = /^(text\/|application\/(json|[\w.+-]*\+json|xml|[\w.+-]*\+xml|javascript|x-www-form-urlencoded|graphql))/i;
export const CRED_HEADER = /^(authorization|proxy-authorization|cookie|set-cookie|set-cookie2|x-csrf-token|x-xsrf-token)$|token|key|secret|session|password|signature/i;
const FRAME_URL = /(?:https?|file):\/\/\S+:\d+:\d+/;
export const FAILED_TAGS = ['img', 'script', 'link', 'video', 'audio', 'source', 'track', 'iframe',
  'embed', 'object', 'image', 'input'];

export const hrNow = (function () {
  try {
    const perf = G.performance;
    const now = perf.now;
    if (typeof now === 'function') return () => apply(now, perf, []);
  } catch (e) { /* no high-resolution clock */ }
  return () => apply(dateNow, Date, []);
})();
// Timestamps read the wall clock; waits, windows and ages use hrNow, which a step of the wall
// clock (as NTP makes) does not move.
export const now = () => apply(dateNow, Date, []);
// The monotonic clock from the epoch, for an age that spans two documents of the tab (each
// counts from its own time origin).
export const hrEpoch = (function () {
  try {
    const origin = G.performance.timeOrigin;
    if (typeof origin === 'number' && Number.isFinite(origin) && origin > 0) return () => origin + hrNow();
  } catch (e) { /* no time origin */ }
  return now;
})();

// ---- state of this document's instance ------------------------------------------------------
export const st = {
  enabled: true, bodies: false, full: true, slowMs: 1500,
  net: [], con: [], errs: [], pend: [], navs: [],
  droppedNet: 0, droppedCon: 0, droppedErr: 0,
  inflight: 0, lastActivity: hrNow(), seq: 0, bodyBytes: 0,
  lastNavUrl: null, lastAction: null,
  reading: [],
};
export const DOC = (function () {
  try {
    const words = new Uint32Array(2);
    G.crypto.getRandomValues(words);
    return words[0].toString(36) + words[1].toString(36);
  } catch (e) {
    return Math.random().toString(36).slice(2, 12);
  }
})();

function slowOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 100 ? value : 1500;
}

export function applySettings(c) {
  c = c && typeof c === 'object' ? c : {};
  st.bodies = !!c.bodies;
  st.full = c.full !== false;
  st.slowMs = slowOf(c.slowApiMs);
}

// ---- small helpers ---------------------------------------------------------------------------
export function add(list, item) { list[list.length] = item; }
export function shift(list) { return apply(arrayShift, list, []); }
export function lastOf(list, n) { return apply(arraySlice, list, [Math.max(0, list.length - n)]); }
export function cut(text, n) { text = String(text); return text.length > n ? text.slice(0, n) : text; }

export function here() {
  try { return cut(G.location.href, URL_CUT); } catch (e) { return ''; }
}

export function absUrl(url) {
  try { return new URL(String(url), G.location.href).href; } catch (e) { return String(url); }
}

export function callerAt() {
  if (!st.full) return null;
  try {
    const stack = new ErrorCtor().stack;
    if (typeof stack !== 'string') return null;
    const lines = stack.split('\n');
    for (let i = 0; i < lines.length; i++) {
      if (FRAME_URL.test(lines[i])) return cut(lines[i].trim(), FRAME_CUT);
    }
  } catch (e) { /* no stack */ }
  return null;
}

function isError(value) {
  try { return value instanceof ErrorCtor; } catch (e) { return false; }
}

export function stackOf(value) {
  try {
    const stack = value && value.stack;
    return typeof stack === 'string' && stack ? stack : null;
  } catch (e) { return null; }
}

export function formatArg(value) {
  try {
    if (typeof value === 'string') return value;
    if (isError(value)) {
      const stack = stackOf(value);
      return (value.name || 'Error') + ': ' + value.message + (stack ? '\n' + stack : '');
    }
    if (typeof Node !== 'undefined' && value instanceof Node) {
      return '<' + String(value.nodeName).toLowerCase() + '>';
    }
    if (value !== null && typeof value === 'object') {
      const text = stringify(value);
      return text === undefined ? String(value) : text;
    }
    return String(value);
  } catch (e) {
    try { return apply(objectToString, value, []); } catch (e2) { return '[unprintable]'; }
  }
}

export function errorText(value) {
  try {
    if (isError(value)) return (value.name || 'Error') + ': ' + value.message;
    if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
      return (typeof value.name === 'string' && value.name ? value.name + ': ' : '') + value.message;
    }
  } catch (e) { /* fall back to the console form */ }
  return formatArg(value);
}

// Joins formatted arguments with single spaces, stopping once the text is long enough.
export function joinArgs(args, format) {
  let text = '';
  for (let i = 0; i < args.length; i++) {
    if (i > 0) text += ' ';
    text += format(args[i]);
    if (text.length >= MAX_ARG) break;
  }
  return cut(text, MAX_ARG);
}

export function firstErrorStack(args) {
  for (let i = 0; i < args.length; i++) {
    if (isError(args[i])) {
      const stack = stackOf(args[i]);
      if (stack) return stack;
    }
  }
  return null;
}

// The current call stack less its header line and this script's own frames (which carry no
// page URL), for a console error that passed no Error.
export function callStack() {
  try {
    const stack = new ErrorCtor().stack;
    if (typeof stack !== 'string') return null;
    const lines = stack.split('\n');
    let start = 1;
    while (start < lines.length && !FRAME_URL.test(lines[start])) start++;
    const rest = lines.slice(start).join('\n');
    return rest ? cut(rest, MAX_ARG) : null;
  } catch (e) { return null; }
}
