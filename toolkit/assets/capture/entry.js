// ---- the stream interface

import { KEY, CFG, G, apply, defineProp, freeze, arraySlice, stringify, parseJson, addListener,
  ErrorCtor, URLCtor, AbortControllerCtor, setTimer, clearTimer, firstRun, TEXT_TYPE, hrNow, now,
  st, DOC, applySettings, add, cut } from './setup.js';
import { navigateAction, trackActions } from './redaction.js';
import { pushNav, headerList, trackedFetch, wrapFetch, wrapXhr,
  emptyHandedOver } from './requests.js';
import { wrapConsole, onError, onRejection, spaNavigation, wrapHistory, stash,
  takeCarry } from './console.js';
import { arraySort, TextDecoderCtor, ss, withExtra, dropStreams, streamById, wsOpenNow,
  wrapWebSocket, sendOnWs } from './streams.js';
import { wrapEventSource, stopFollowingBodies, followBodies } from './stream_sources.js';

function streamInfo(rec) {
  const info = {
    id: rec.id, kind: rec.kind, url: rec.url, state: rec.state, openedAt: rec.openedAt,
    lastTs: rec.lastTs, messages: rec.total, sent: rec.sent, received: rec.received, bytes: rec.bytes,
    buffered: rec.msgs.length, dropped: rec.dropped, next: rec.next,
    canSend: rec.kind === 'websocket' && !!rec.ws && wsOpenNow(rec.ws),
  };
  const optional = ['closedAt', 'protocols', 'protocol', 'extensions', 'method', 'status', 'contentType',
    'closeCode', 'closeReason', 'wasClean', 'at'];
  for (let i = 0; i < optional.length; i++) {
    const v = rec[optional[i]];
    if (v !== undefined && v !== null) info[optional[i]] = v;
  }
  if (rec.error) info.error = true;
  if (rec.reconnects) info.reconnects = rec.reconnects;
  return info;
}

function streamMessages(req) {
  const dir = req.dir === 'in' || req.dir === 'out' ? req.dir : null;
  let limit = typeof req.limit === 'number' && req.limit === req.limit && req.limit !== 0 ? req.limit : 100;
  limit = Math.floor(Math.min(500, Math.max(1, limit)));
  const sinceOf = (id) => {
    const v = req.since !== null && typeof req.since === 'object' ? req.since[id] : req.since;
    return typeof v === 'number' && v === v ? Math.max(0, v) : 0;
  };
  let read = ss.list;
  if (typeof req.id === 'string' && req.id) {
    const rec = streamById(req.id);
    if (!rec) throw new ErrorCtor('no such stream: ' + cut(req.id, 60));
    read = [rec];
  }
  const taken = [];
  const cursors = {};
  for (let i = 0; i < read.length; i++) {
    const rec = read[i];
    const since = sinceOf(rec.id);
    cursors[rec.id] = since;
    for (let k = 0; k < rec.msgs.length; k++) {
      const m = rec.msgs[k];
      if (!(m.n > since) || (dir && m.dir !== dir)) continue;
      add(taken, withExtra({ stream: rec.id }, m));
    }
  }
  apply(arraySort, taken, [(a, b) => (a.ts - b.ts) || (a.n - b.n)]);
  const shown = taken.length > limit ? apply(arraySlice, taken, [0, limit]) : taken;
  for (let i = 0; i < shown.length; i++) {
    if (shown[i].n > cursors[shown[i].stream]) cursors[shown[i].stream] = shown[i].n;
  }
  return { messages: shown, cursors: cursors, more: taken.length > limit, doc: DOC };
}

function streamSend(req) {
  const expected = typeof req.expectOrigin === 'string' ? req.expectOrigin : '';
  let origin = '';
  try { origin = G.location.origin; } catch (e) { origin = ''; }
  if (!expected || expected !== origin) {
    throw new ErrorCtor('refused: the tab left ' + expected + ' before the message was sent');
  }
  const rec = streamById(req.id);
  if (!rec) throw new ErrorCtor('no such stream: ' + cut(String(req.id), 60));
  if (rec.kind !== 'websocket') {
    throw new ErrorCtor('stream_send only works on a WebSocket the page opened; ' + rec.kind + ' streams are one-way');
  }
  const msg = sendOnWs(rec, typeof req.data === 'string' ? req.data : String(req.data), req.binary === true);
  return { sent: true, stream: rec.id, n: msg.n, type: msg.type, size: msg.size, ts: msg.ts };
}

function streams(text) {
  const req = parseJson(text);
  const op = req !== null && typeof req === 'object' ? req.op : undefined;
  if (op === 'list') {
    const list = [];
    for (let i = 0; i < ss.list.length; i++) add(list, streamInfo(ss.list[i]));
    return stringify({ doc: DOC, now: now(), streams: list });
  }
  if (op === 'messages') return stringify(streamMessages(req));
  if (op === 'send') return stringify(streamSend(req));
  throw new ErrorCtor('unknown streams op');
}

// ---- the published object ----------------------------------------------------------------------
function drain() {
  const answer = {
    net: st.net, con: st.con, errs: st.errs, pend: st.pend, navs: st.navs,
    droppedNet: st.droppedNet, droppedCon: st.droppedCon, droppedErr: st.droppedErr,
    inflight: st.inflight, lastActivityMsAgo: Math.round(hrNow() - st.lastActivity), enabled: st.enabled,
  };
  emptyHandedOver();
  st.pend = [];
  return stringify(answer);
}

// The published object's settings. They are changed here rather than in setup.js because
// turning the capture off drops the streams it recorded too.
function configure(c) {
  try {
    c = c && typeof c === 'object' ? c : {};
    st.enabled = c.enabled !== false;
    applySettings(c);
    if (!st.enabled || !st.full) {
      st.net.length = 0;
      st.con.length = 0;
      st.pend.length = 0;
      st.bodyBytes = 0;
      dropStreams();
    }
    if (!st.enabled) {
      st.errs.length = 0;
      st.navs.length = 0;
    }
  } catch (e) { /* settings that cannot be read keep the old ones */ }
}

// ---- the agent's same-origin fetch ---------------------------------------------------------
const FETCH_MAX_BODY = 1024 * 1024;
const FETCH_TIMEOUT_MS = 20000;

function originOf(url) {
  try { return new URLCtor(String(url)).origin; } catch (e) { return ''; }
}

// Reads a text body through a streaming decoder, stopping once more than FETCH_MAX_BODY bytes
// arrived.
async function readFetchBody(response, answer) {
  if (!response.body || typeof response.body.getReader !== 'function') {
    answer.bodyNote = 'unreadable';
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoderCtor();
  let text = '';
  let bytes = 0;
  for (;;) {
    const chunk = await reader.read();
    if (chunk.done) { text += decoder.decode(); break; }
    bytes += chunk.value.byteLength;
    text += decoder.decode(chunk.value, { stream: true });
    if (bytes > FETCH_MAX_BODY) {
      answer.truncated = true;
      try { reader.cancel(); } catch (e) { /* already done */ }
      break;
    }
  }
  answer.body = cut(text, FETCH_MAX_BODY);
}

// One request of the agent from this page: only to the page's own origin, checked again here,
// in the task that sends it, so a navigation after the host's check cannot send it elsewhere.
// Redirects are not followed; the body comes back only as text from the same origin.
async function agentFetch(specJson) {
  const spec = parseJson(String(specJson));
  if (typeof trackedFetch !== 'function') {
    throw new ErrorCtor('fetch is not captured in this page, so the request could not be logged');
  }
  const want = spec && spec.expectOrigin != null ? String(spec.expectOrigin) : '';
  if (!want || want !== G.location.origin) {
    throw new ErrorCtor('refused: the tab left ' + want + ' before the request was sent');
  }
  const target = new URLCtor(String(spec.url), G.location.href);
  if (target.origin !== want || (target.protocol !== 'http:' && target.protocol !== 'https:') ||
      target.username || target.password) {
    throw new ErrorCtor('refused: only ' + want + ' can be fetched');
  }
  const method = String(spec.method || 'GET').toUpperCase();
  const init = {
    method: method, credentials: 'same-origin', redirect: 'manual', cache: 'no-store',
    mode: 'same-origin',
  };
  if (spec.headers && typeof spec.headers === 'object') init.headers = spec.headers;
  if (typeof spec.body === 'string' && method !== 'GET' && method !== 'HEAD') init.body = spec.body;
  const controller = AbortControllerCtor ? new AbortControllerCtor() : null;
  if (controller) init.signal = controller.signal;
  const timer = apply(setTimer, G, [() => { if (controller) controller.abort(); }, FETCH_TIMEOUT_MS]);
  const started = hrNow();
  try {
    const response = await apply(trackedFetch, G, [target.href, init]);
    const answer = {
      status: response.status, statusText: cut(response.statusText, 100), type: response.type,
      redirected: response.type === 'opaqueredirect', url: response.url || '',
      headers: headerList(response.headers), body: null, bodyNote: null, truncated: false,
      durationMs: 0,
    };
    const final = answer.url ? originOf(answer.url) : want;
    if (final !== want) {
      answer.bodyNote = 'the response came from another origin; its body was dropped';
    } else if (response.type === 'opaqueredirect') {
      answer.bodyNote = 'the server answered with a redirect, which velkor.fetch does not follow: fetch the final ' +
        'same-origin URL';
    } else if (method === 'HEAD') {
      answer.bodyNote = 'HEAD has no body';
    } else {
      let type = '';
      try { type = response.headers.get('content-type') || ''; } catch (e) { type = ''; }
      if (!type) answer.bodyNote = 'no content-type: the body is not returned';
      else if (!TEXT_TYPE.test(type)) answer.bodyNote = 'non-text (' + cut(type, 60) + '): the body is not returned';
      else await readFetchBody(response, answer);
    }
    answer.durationMs = Math.round(hrNow() - started);
    return stringify(answer);
  } finally {
    apply(clearTimer, G, [timer]);
  }
}

// ---- start-up ----------------------------------------------------------------------------------
if (firstRun) {
  applySettings(CFG);
  takeCarry();
  (function ownNavigation() {
    let kind = 'load';
    try {
      const entry = G.performance.getEntriesByType('navigation')[0];
      if (entry && entry.type === 'reload') kind = 'reload';
    } catch (e) { /* a load */ }
    let ts = now();
    try {
      const origin = Math.round(G.performance.timeOrigin);
      if (Number.isFinite(origin) && origin > 0 && origin <= ts) ts = origin;
    } catch (e) { /* now */ }
    pushNav(kind, ts);
  })();
  st.lastAction = navigateAction();

  try { trackActions(); } catch (e) { /* no user actions */ }
  try { wrapFetch(); } catch (e) { /* no fetch capture */ }
  try { wrapXhr(); } catch (e) { /* no XMLHttpRequest capture */ }
  try { wrapConsole(); } catch (e) { /* no console capture */ }
  try { followBodies(); } catch (e) { stopFollowingBodies(); /* no streamed fetches */ }
  try { wrapWebSocket(); } catch (e) { /* no WebSocket recording */ }
  try { wrapEventSource(); } catch (e) { /* no EventSource recording */ }
  try {
    apply(addListener, G, ['error', onError, true]);
    apply(addListener, G, ['unhandledrejection', onRejection]);
    apply(addListener, G, ['popstate', () => { if (st.enabled) spaNavigation(); }, true]);
    apply(addListener, G, ['hashchange', () => { if (st.enabled) spaNavigation(); }, true]);
  } catch (e) { /* no error capture */ }
  try { apply(addListener, G, ['pagehide', stash, true]); } catch (e) { /* no hand-off */ }
  wrapHistory();
  try {
    defineProp(G, KEY, {
      value: freeze({
        drain: drain,
        configure: configure,
        fetch: agentFetch,
        streams: streams,
      }),
      enumerable: false,
      configurable: false,
      writable: false,
    });
  } catch (e) { /* not reachable from the runner */ }
}
