// ---- console, errors and navigation ------------------------------------------------------------

import { G, apply, keysOf, isArray, stringify, parseJson, MAX_ENTRIES, MAX_ARG, MAX_ERRS, MAX_NAVS,
  CARRY_MAX_AGE, CARRY_MAX_CHARS, URL_CUT, SOURCE_CUT, CARRY_NOTE, CARRY_ITEM, FAILED_TAGS, now,
  hrEpoch, st, add, lastOf, cut, absUrl, callerAt, stackOf, formatArg, errorText, joinArgs,
  firstErrorStack, callStack } from './setup.js';
import { setAction, navigateAction } from './redaction.js';
import { push, pushErr, pushNav, emptyHandedOver } from './requests.js';

export function wrapConsole() {
  const c = G.console;
  if (!c) return;
  const levels = ['log', 'info', 'warn', 'error', 'debug'];
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i];
    const original = c[level];
    if (typeof original !== 'function') continue;
    const wrapper = function () {
      if (st.enabled) {
        try { recordConsole(level, arguments); } catch (e) { /* not recorded */ }
      }
      return apply(original, this, arguments);
    };
    try { c[level] = wrapper; } catch (e) { /* the page keeps its own */ }
  }
}

function recordConsole(level, args) {
  const ts = now();
  if (st.full) {
    const entry = { level: level, text: joinArgs(args, formatArg), ts: ts, at: callerAt() };
    if (level === 'error' || level === 'warn') {
      const stack = firstErrorStack(args);
      if (stack) entry.stack = cut(stack, MAX_ARG);
    }
    push('con', entry);
  }
  if (level === 'error') {
    const stack = firstErrorStack(args);
    pushErr({
      kind: 'console', message: joinArgs(args, errorText),
      stack: stack ? cut(stack, MAX_ARG) : callStack(), pageUrl: '', ts: ts,
    });
  }
}

export function onError(ev) {
  try {
    const target = ev.target;
    if (target && target !== G && target.nodeType === 1) { onResourceError(target); return; }
    if (target && target !== G) return;
    const error = ev.error;
    const stack = stackOf(error);
    const file = typeof ev.filename === 'string' ? ev.filename : '';
    const line = Number(ev.lineno) || 0;
    const col = Number(ev.colno) || 0;
    if (st.full) {
      push('con', {
        level: 'error', kind: 'uncaught', text: cut(ev.message || 'error', MAX_ARG),
        source: cut(file, SOURCE_CUT), line: line, column: col,
        stack: stack ? cut(stack, MAX_ARG) : null, ts: now(),
      });
    }
    pushErr({
      kind: 'exception', message: cut(ev.message || (error !== undefined ? errorText(error) : '') || 'error', MAX_ARG),
      stack: stack ? cut(stack, MAX_ARG) : null,
      source: file ? { url: cut(file, URL_CUT), line: line, col: col } : null, pageUrl: '', ts: now(),
    });
  } catch (e) { /* not recorded */ }
}

function onResourceError(el) {
  const tag = String(el.tagName || '').toLowerCase();
  if (FAILED_TAGS.indexOf(tag) < 0) return;
  const url = el.currentSrc || el.src || el.href ||
    (el.getAttribute && (el.getAttribute('src') || el.getAttribute('href')));
  if (!url || typeof url !== 'string') return;
  pushErr({ kind: 'resource', tag: tag, request: { method: 'GET', url: absUrl(url) }, pageUrl: '', ts: now() });
}

export function onRejection(ev) {
  try {
    const reason = ev.reason;
    const stack = stackOf(reason);
    if (st.full) push('con',
      { level: 'error', kind: 'unhandledrejection', text: cut(formatArg(reason), MAX_ARG), ts: now() });
    pushErr({
      kind: 'rejection', message: cut('Unhandled rejection: ' + errorText(reason), MAX_ARG),
      stack: stack ? cut(stack, MAX_ARG) : null, pageUrl: '', ts: now(),
    });
  } catch (e) { /* not recorded */ }
}

export function spaNavigation() {
  try {
    setAction(navigateAction());
    pushNav('spa', now());
  } catch (e) { /* not recorded */ }
}

export function wrapHistory() {
  try {
    const h = G.history;
    const original = h && h.pushState;
    if (typeof original !== 'function') return;
    h.pushState = function () {
      const result = apply(original, this, arguments);
      if (st.enabled) spaNavigation();
      return result;
    };
  } catch (e) { /* history stays the page's */ }
}

// ---- carry-over across a navigation ------------------------------------------------------------
function storage() {
  try { return G.sessionStorage; } catch (e) { return null; }
}

export function stash() {
  try {
    if (!st.enabled) return;
    const reading = st.reading;
    st.reading = [];
    for (let i = 0; i < reading.length; i++) {
      if (reading[i].done) continue;
      reading[i].done = true;
      const entry = reading[i].entry;
      if (st.bodies) {
        entry.responseBody = null;
        entry.responseBodyNote = CARRY_NOTE;
        entry.responseBodyTruncated = false;
      }
      push('net', entry);
    }
    if (!st.net.length && !st.con.length && !st.errs.length && !st.navs.length) return;
    const handOff = {
      at: hrEpoch(), net: st.net, con: st.con, errs: st.errs, navs: st.navs,
      droppedNet: st.droppedNet, droppedCon: st.droppedCon, droppedErr: st.droppedErr,
    };
    let text = stringify(handOff);
    if (text.length > CARRY_MAX_CHARS) {
      const lean = [];
      for (let i = 0; i < st.net.length; i++) {
        const copy = {};
        const keys = keysOf(st.net[i]);
        for (let k = 0; k < keys.length; k++) copy[keys[k]] = st.net[i][keys[k]];
        copy.requestBody = null;
        copy.responseBody = null;
        copy.responseBodyNote = CARRY_NOTE;
        add(lean, copy);
      }
      handOff.net = lean;
      text = stringify(handOff);
      if (text.length > CARRY_MAX_CHARS) return;
    }
    const store = storage();
    if (!store) return;
    store.setItem(CARRY_ITEM, text);
    // The starts of requests in flight stay: a page the back-forward cache keeps still tells
    // them to the host's drain when it comes back.
    emptyHandedOver();
  } catch (e) { /* the hand-off is lost */ }
}

export function takeCarry() {
  let text = null;
  try {
    const store = storage();
    if (!store) return;
    text = store.getItem(CARRY_ITEM);
    store.removeItem(CARRY_ITEM);
  } catch (e) { return; }
  if (typeof text !== 'string') return;
  try {
    const handOff = parseJson(text);
    if (!handOff || typeof handOff !== 'object' || isArray(handOff)) return;
    const age = hrEpoch() - handOff.at;
    if (!(typeof handOff.at === 'number' && age >= 0 && age < CARRY_MAX_AGE)) return;
    const list = (value, n) => (isArray(value) ? lastOf(value, n) : []);
    const count = (value) => (typeof value === 'number' ? value : 0);
    st.net = list(handOff.net, MAX_ENTRIES);
    st.con = list(handOff.con, MAX_ENTRIES);
    st.errs = list(handOff.errs, MAX_ERRS);
    st.navs = list(handOff.navs, MAX_NAVS);
    st.droppedNet = count(handOff.droppedNet);
    st.droppedCon = count(handOff.droppedCon);
    st.droppedErr = count(handOff.droppedErr);
  } catch (e) { /* an unreadable hand-off is ignored */ }
}
