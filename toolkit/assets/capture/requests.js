// ---- buffers -----------------------------------------------------------------------------------

import { G, apply, keysOf, isArray, stringify, WeakMapCtor, weakGet, weakSet, addListener,
  MAX_ENTRIES, MAX_BODY, MAX_HEADERS, BODY_BUDGET, MAX_ERRS, MAX_NAVS, HEADER_VALUE_CUT,
  FAILURE_CUT, BUDGET_NOTE, TEXT_TYPE, CRED_HEADER, hrNow, now, st, DOC, add, shift, cut, here,
  absUrl, callerAt } from './setup.js';
import { previewOf, actionAt } from './redaction.js';
import { PROBE_MS, later, cancelLater } from './streams.js';
import { tapOfResponse, tapOf, attachPageBranch, tapFetch } from './stream_sources.js';

// Empties the buffers a hand-over took (the host's drain, the carry-over to the next document)
// and the counts of what they dropped. The starts of requests in flight (`pend`) are not among
// them: the carry-over does not take them, so only the drain empties them.
export function emptyHandedOver() {
  st.net = [];
  st.con = [];
  st.errs = [];
  st.navs = [];
  st.droppedNet = 0;
  st.droppedCon = 0;
  st.droppedErr = 0;
  st.bodyBytes = 0;
}

function applyBudget(entry) {
  const take = (name) => {
    const body = entry[name];
    if (typeof body !== 'string') return;
    if (st.bodyBytes + body.length > BODY_BUDGET) {
      entry[name] = null;
      entry.responseBodyNote = BUDGET_NOTE;
    } else {
      st.bodyBytes += body.length;
    }
  };
  take('requestBody');
  take('responseBody');
}

export function push(which, entry) {
  if (!st.enabled || !st.full) return;
  if (which === 'pend') {
    if (st.pend.length >= MAX_ENTRIES) shift(st.pend);
    add(st.pend, entry);
    return;
  }
  if (which === 'net') {
    applyBudget(entry);
    if (st.net.length >= MAX_ENTRIES) { shift(st.net); st.droppedNet++; }
    add(st.net, entry);
    return;
  }
  if (st.con.length >= MAX_ENTRIES) { shift(st.con); st.droppedCon++; }
  add(st.con, entry);
}

export function pushErr(event) {
  if (!st.enabled) return;
  try {
    event.pageUrl = here();
    if (typeof event.ts !== 'number') event.ts = now();
    if (!('action' in event)) event.action = actionAt();
    if (st.errs.length >= MAX_ERRS) { shift(st.errs); st.droppedErr++; }
    add(st.errs, event);
  } catch (e) { /* the event is lost */ }
}

export function pushNav(kind, ts) {
  if (!st.enabled) return;
  const url = here();
  if (kind === 'spa' && url === st.lastNavUrl) return;
  st.lastNavUrl = url;
  if (st.navs.length >= MAX_NAVS) shift(st.navs);
  add(st.navs, { kind: kind, url: url, ts: ts });
}

// ---- requests ----------------------------------------------------------------------------------
export function headerList(source) {
  const out = [];
  try {
    if (!source) return out;
    const take = (name, value) => {
      if (out.length >= MAX_HEADERS) return;
      const n = String(name).toLowerCase();
      add(out, [n, CRED_HEADER.test(n) ? '[redacted]' : cut(String(value), HEADER_VALUE_CUT)]);
    };
    if (typeof Headers !== 'undefined' && source instanceof Headers) {
      source.forEach((value, name) => take(name, value));
    } else if (isArray(source)) {
      for (let i = 0; i < source.length && out.length < MAX_HEADERS; i++) {
        const pair = source[i];
        if (pair && pair.length >= 2) take(pair[0], pair[1]);
      }
    } else if (typeof source === 'object') {
      const keys = keysOf(source);
      for (let i = 0; i < keys.length && out.length < MAX_HEADERS; i++) take(keys[i], source[keys[i]]);
    }
  } catch (e) { return []; }
  return out;
}

function bodyOfRequest(body) {
  if (!st.bodies || body === undefined || body === null) return null;
  try {
    if (typeof body === 'string') return cut(body, MAX_BODY);
    if (typeof URLSearchParams !== 'undefined' && body instanceof URLSearchParams) {
      return cut(body.toString(), MAX_BODY);
    }
  } catch (e) { /* fall through */ }
  return '[non-text body]';
}

// Reads a copy of a response as text, up to MAX_BODY characters. A body the stream recorder
// is probing is read from a further copy: the page's branch changes with it, and this reader
// is cancelled with the probe when the page cancels, and stops after PROBE_MS.
async function readCapped(response) {
  let type = null;
  try { type = response.headers.get('content-type'); } catch (e) { type = null; }
  if (type === null) return { body: null, note: 'no content-type', truncated: false };
  if (!TEXT_TYPE.test(type)) return { body: null, note: 'non-text (' + cut(type, 60) + ')', truncated: false };
  const copy = response.clone();
  if (!copy.body || typeof copy.body.getReader !== 'function') {
    return { body: null, note: 'unreadable', truncated: false };
  }
  const reader = copy.body.getReader();
  const tap = tapOf(tapOfResponse, response);
  let stopAfter = null;
  if (tap) {
    attachPageBranch(tap, response);
    add(tap.others, reader);
    stopAfter = later(() => { try { reader.cancel(); } catch (e) { /* done already */ } }, PROBE_MS);
  }
  const decoder = new TextDecoder();
  let text = '';
  let truncated = false;
  try {
    for (;;) {
      const chunk = await reader.read();
      if (chunk.done) { text += decoder.decode(); break; }
      text += decoder.decode(chunk.value, { stream: true });
      if (text.length >= MAX_BODY) {
        truncated = text.length > MAX_BODY;
        text = text.slice(0, MAX_BODY);
        if (!truncated) {
          const more = await reader.read();
          truncated = !more.done;
        }
        break;
      }
    }
  } finally {
    if (stopAfter !== null) cancelLater(stopAfter);
    try { reader.cancel(); } catch (e) { /* already done */ }
  }
  return { body: text, note: null, truncated: truncated };
}

function requestOutcome(request, status, statusText, duration, preview, action) {
  try {
    const copy = {};
    const keys = keysOf(request);
    for (let i = 0; i < keys.length; i++) copy[keys[i]] = request[keys[i]];
    copy.status = status;
    copy.statusText = statusText;
    copy.durationMs = duration;
    if (status >= 400) {
      copy.bodyPreview = preview;
      pushErr({ kind: 'http', request: copy, action: action, pageUrl: '', ts: now() });
    } else if (status > 0 && duration > st.slowMs) {
      pushErr({ kind: 'slow', request: copy, action: action, pageUrl: '', ts: now() });
    }
  } catch (e) { /* no event */ }
}

function startRequest(kind, method, url, headers, body) {
  const id = ++st.seq;
  const rec = {
    id: id, rid: DOC + '-' + id, kind: kind, method: method, url: url, ts: now(), t0: hrNow(),
    requestHeaders: headers, requestBody: body, action: null, at: null,
  };
  st.inflight++;
  st.lastActivity = hrNow();
  rec.action = actionAt();
  rec.at = callerAt();
  push('pend', {
    rid: rec.rid, kind: kind, method: method, url: url, ts: rec.ts,
    requestHeaders: headers, requestBody: body, action: rec.action, at: rec.at,
  });
  return rec;
}

function endRequest() {
  st.inflight = Math.max(0, st.inflight - 1);
  st.lastActivity = hrNow();
}

function fetchParts(input, init) {
  try {
    const isRequest = typeof Request !== 'undefined' && input instanceof Request;
    const url = absUrl(isRequest ? input.url : input);
    const method = String((init && init.method) || (isRequest && input.method) || 'GET').toUpperCase();
    const headers = headerList((init && init.headers) || (isRequest ? input.headers : null));
    const body = bodyOfRequest(init ? init.body : undefined);
    return { url: url, method: method, headers: headers, body: body };
  } catch (e) {
    return { url: '', method: 'GET', headers: [], body: null };
  }
}

// A finished fetch waits for its body before its entry is pushed; a document that unloads
// meanwhile hands the entry on without the body (see stash), so it is not lost.
async function fetchAnswered(rec, response) {
  // Before anything reads the body: a streamed one is tapped here.
  let streamId = null;
  try { streamId = tapFetch(response, rec.method, rec.url, rec.at); } catch (e) { streamId = null; }
  const duration = hrNow() - rec.t0;
  const status = response.status;
  const statusText = response.statusText;
  const responseHeaders = headerList(response.headers);
  const entry = {
    id: rec.id, rid: rec.rid, kind: 'fetch', method: rec.method, url: rec.url, ts: rec.ts,
    status: status, statusText: statusText, duration: duration,
    requestHeaders: rec.requestHeaders, responseHeaders: responseHeaders,
    requestBody: rec.requestBody, responseType: response.type, redirected: !!response.redirected,
    action: rec.action, at: rec.at,
  };
  const waiting = { entry: entry, done: false };
  add(st.reading, waiting);
  let read = null;
  if (streamId) {
    // A streamed body is the stream recorder's: the log neither reads nor previews it.
    entry.streamId = streamId;
    if (st.bodies) read = { body: null, note: 'streamed: read it with stream_messages (' + streamId + ')',
      truncated: false };
  } else if (st.bodies || status >= 400) {
    try {
      read = await readCapped(response);
    } catch (e) {
      read = { body: null, note: 'unreadable', truncated: false };
    }
  }
  if (waiting.done) return;
  waiting.done = true;
  st.reading = st.reading.filter((w) => w !== waiting);
  const request = {
    method: rec.method, url: rec.url, startTs: rec.ts, requestHeaders: rec.requestHeaders,
    responseHeaders: responseHeaders,
  };
  const preview = status >= 400 && read && typeof read.body === 'string' ? previewOf(read.body) : null;
  requestOutcome(request, status, statusText, duration, preview, rec.action);
  if (st.bodies) {
    entry.responseBody = read ? read.body : null;
    entry.responseBodyNote = read ? read.note : 'unreadable';
    entry.responseBodyTruncated = read ? read.truncated : false;
  }
  endRequest();
  push('net', entry);
}

function fetchFailed(rec, reason) {
  const duration = hrNow() - rec.t0;
  let text = '';
  let name = '';
  try {
    name = reason && reason.name;
    text = reason && typeof reason.message === 'string' ? reason.message : String(reason);
  } catch (e) { text = ''; }
  text = cut(text, FAILURE_CUT);
  endRequest();
  push('net', {
    id: rec.id, rid: rec.rid, kind: 'fetch', method: rec.method, url: rec.url, ts: rec.ts,
    status: 0, duration: duration, requestHeaders: rec.requestHeaders, requestBody: rec.requestBody,
    error: text, action: rec.action, at: rec.at,
  });
  if (name !== 'AbortError') {
    pushErr({
      kind: 'network', message: text || 'network error',
      request: { method: rec.method, url: rec.url, startTs: rec.ts, requestHeaders: rec.requestHeaders,
        durationMs: duration },
      action: rec.action, pageUrl: '', ts: now(),
    });
  }
}

// The wrapper that replaced the page's fetch; the agent's own requests go through it so that
// they are logged like the page's.
export let trackedFetch = null;

export function wrapFetch() {
  const original = G.fetch;
  if (typeof original !== 'function') return;
  const wrapper = function fetch(input, init) {
    if (!st.enabled) return apply(original, this, arguments);
    let rec = null;
    try {
      const parts = fetchParts(input, init);
      rec = startRequest('fetch', parts.method, parts.url, parts.headers, parts.body);
    } catch (e) { rec = null; }
    let promise;
    try {
      promise = apply(original, this, arguments);
    } catch (e) {
      if (rec) endRequest();
      throw e;
    }
    if (rec) {
      try {
        promise.then((response) => fetchAnswered(rec, response).catch(() => endRequest()),
          (reason) => { try { fetchFailed(rec, reason); } catch (e) { endRequest(); } });
      } catch (e) { endRequest(); }
    }
    return promise;
  };
  trackedFetch = wrapper;
  try { G.fetch = wrapper; } catch (e) { /* the page keeps its own fetch */ }
}

function previewOfXhr(xhr) {
  try {
    const type = xhr.responseType;
    const contentType = xhr.getResponseHeader('content-type') || '';
    if ((type === '' || type === 'text') && TEXT_TYPE.test(contentType)) {
      return previewOf(cut(xhr.responseText, MAX_BODY));
    }
    if (type === 'json') return previewOf(stringify(xhr.response));
  } catch (e) { /* no preview */ }
  return null;
}

function xhrHeaders(xhr) {
  const out = [];
  try {
    const lines = String(xhr.getAllResponseHeaders() || '').split(/[\r\n]+/);
    for (let i = 0; i < lines.length && out.length < MAX_HEADERS; i++) {
      const colon = lines[i].indexOf(':');
      if (colon <= 0) continue;
      add(out, [lines[i].slice(0, colon).trim(), lines[i].slice(colon + 1).trim()]);
    }
  } catch (e) { return []; }
  return headerList(out);
}

function xhrBody(xhr, entry) {
  try {
    const type = xhr.responseType;
    const contentType = xhr.getResponseHeader('content-type') || '';
    if ((type === '' || type === 'text') && TEXT_TYPE.test(contentType)) {
      const text = String(xhr.responseText);
      entry.responseBody = cut(text, MAX_BODY);
      entry.responseBodyTruncated = text.length > MAX_BODY;
    } else if (type === 'json') {
      const text = String(stringify(xhr.response));
      entry.responseBody = cut(text, MAX_BODY);
      entry.responseBodyTruncated = text.length > MAX_BODY;
    } else {
      entry.responseBodyNote = 'non-text (' + cut(contentType || type || 'unknown', 60) + ')';
    }
  } catch (e) {
    entry.responseBodyNote = 'unreadable';
  }
}

export function wrapXhr() {
  const X = G.XMLHttpRequest;
  if (typeof X !== 'function' || !X.prototype) return;
  const proto = X.prototype;
  const open = proto.open;
  const setHeader = proto.setRequestHeader;
  const send = proto.send;
  if (typeof open !== 'function' || typeof send !== 'function') return;
  const requests = new WeakMapCtor();
  const info = (xhr) => apply(weakGet, requests, [xhr]);

  proto.open = function (method, url) {
    try {
      apply(weakSet, requests, [this, {
        method: String(method || 'GET').toUpperCase(), url: absUrl(url), headers: [],
      }]);
    } catch (e) { /* not recorded */ }
    return apply(open, this, arguments);
  };
  if (typeof setHeader === 'function') {
    proto.setRequestHeader = function (name, value) {
      try {
        const r = info(this);
        if (r && r.headers.length < MAX_HEADERS) add(r.headers, [name, value]);
      } catch (e) { /* not recorded */ }
      return apply(setHeader, this, arguments);
    };
  }
  proto.send = function (body) {
    try {
      const r = st.enabled ? info(this) : null;
      if (r) watchXhr(this, r, body);
    } catch (e) { /* not recorded */ }
    return apply(send, this, arguments);
  };
}

function watchXhr(xhr, r, body) {
  const rec = startRequest('xhr', r.method, r.url, headerList(r.headers), bodyOfRequest(body));
  let ending = null;
  const listen = (type, fn) => apply(addListener, xhr, [type, fn]);
  listen('abort', () => { ending = 'abort'; });
  listen('timeout', () => { ending = 'timeout'; });
  listen('error', () => { if (!ending) ending = 'error'; });
  listen('loadend', () => {
    try {
      endRequest();
      const duration = hrNow() - rec.t0;
      const status = xhr.status;
      const responseHeaders = xhrHeaders(xhr);
      const entry = {
        id: rec.id, rid: rec.rid, kind: 'xhr', method: rec.method, url: rec.url, ts: rec.ts,
        status: status, statusText: xhr.statusText, duration: duration,
        requestHeaders: rec.requestHeaders, responseHeaders: responseHeaders,
        requestBody: rec.requestBody, action: rec.action, at: rec.at,
      };
      const request = {
        method: rec.method, url: rec.url, startTs: rec.ts, requestHeaders: rec.requestHeaders,
        responseHeaders: responseHeaders,
      };
      if (status === 0) {
        entry.error = ending === 'abort' ? 'canceled' : ending === 'timeout' ? 'timeout' :
          'network error, abort or CORS';
        if (ending !== 'abort') {
          request.durationMs = duration;
          pushErr({
            kind: 'network', message: ending === 'timeout' ? 'timeout' : 'network error or CORS',
            request: request, action: rec.action, pageUrl: '', ts: now(),
          });
        }
      } else {
        requestOutcome(request, status, xhr.statusText, duration,
          status >= 400 ? previewOfXhr(xhr) : null, rec.action);
      }
      if (st.bodies && status !== 0) xhrBody(xhr, entry);
      push('net', entry);
    } catch (e) { /* the entry is lost */ }
  });
}
