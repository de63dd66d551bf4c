// ---- resource timing, the agent's own requests and the page's performance ---------------------
// Kept between drains and handed over by drainResources. Every step is best effort: a
// browser without observers, navigation timing or heap figures gives nulls, never errors.

import { MAX_RESOURCES, JSONstringify, nowMs, wallMs, TOP, DOC_ID, CREATED_AT, errText } from './model.js';

const MAX_AGENT_NET = 200;
const MAX_AGENT_HEADERS = 64;
const MAX_AGENT_BODY = 65536;
const AGENT_BODY_BUDGET = 4 * 1024 * 1024;
const MAX_RES_TYPES = 30;
const TEXT_TYPE = /^(text\/|application\/(json|[\w.+-]*\+json|xml|[\w.+-]*\+xml|javascript|x-www-form-urlencoded|graphql))/i;

export const res = { buffer: [], dropped: 0, lastAt: CREATED_AT, navPushed: false };
// `types` has no inherited keys, so a type named like a built-in member is just a name.
const perfRes = { types: Object.create(null), created: 0 };
const agentNet = { buffer: [], dropped: 0, bodyChars: 0 };
const perf = {
  phase: 'loading', fp: null, fcp: null, lcp: null, lcpEl: null, lcpDone: false,
  cls: 0, clsCur: 0, clsFirst: 0, clsLast: 0,
  inpTop: [], inpIds: new Set(), inpCount: 0,
  lt: { count: 0, total: 0, max: 0, blocking: 0 }, sent: '',
};

function timeOrigin() {
  const t = Number(performance.timeOrigin);
  return Number.isFinite(t) ? t : 0;
}

function isTimed(e) { return e.requestStart > 0 || e.responseStart > e.startTime; }

function resourceRecord(e, nav) {
  const timed = isTimed(e);
  const phase = (a, b) => (timed && a > 0 && b >= a ? b - a : 0);
  return {
    url: e.name,
    initiatorType: e.initiatorType || '',
    startTime: e.startTime,
    duration: nav ? Math.max(0, e.responseEnd - e.startTime) : e.duration,
    dns: phase(e.domainLookupStart, e.domainLookupEnd),
    connect: phase(e.connectStart, e.connectEnd),
    tls: timed && e.secureConnectionStart > 0 ? Math.max(0, e.connectEnd - e.secureConnectionStart) : 0,
    ttfb: phase(e.requestStart, e.responseStart),
    download: phase(e.responseStart, e.responseEnd),
    queue: phase(e.fetchStart, e.domainLookupStart) + phase(e.connectEnd || e.domainLookupEnd, e.requestStart),
    transferSize: e.transferSize || 0,
    encodedBodySize: e.encodedBodySize || 0,
    decodedBodySize: e.decodedBodySize || 0,
    nextHopProtocol: e.nextHopProtocol || '',
    responseStatus: e.responseStatus || 0,
    detailedTiming: timed,
    ts: Math.round(timeOrigin() + e.startTime),
  };
}

function pushResource(rec) {
  res.lastAt = nowMs();
  if (res.buffer.length >= MAX_RESOURCES) { res.buffer.shift(); res.dropped++; }
  res.buffer.push(rec);
}

// A figure the browser gave, as a number; anything else counts as 0.
function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// The resource tally by initiator type. It counts everything the document loaded and is never
// emptied, unlike the buffer drainResources hands over.
function perfResource(e, timed) {
  let t = String(e.initiatorType || 'other').slice(0, 32);
  if (!(t in perfRes.types)) {
    if (perfRes.created >= MAX_RES_TYPES) t = 'other';
    if (!(t in perfRes.types)) {
      perfRes.types[t] = { count: 0, transfer: 0, decoded: 0, restricted: 0 };
      perfRes.created++;
    }
  }
  const s = perfRes.types[t];
  const transfer = num(e.transferSize);
  const decoded = num(e.decodedBodySize);
  s.count++;
  s.transfer += transfer;
  s.decoded += decoded;
  // A cross-origin resource without timing permission reports zero sizes: it is withheld,
  // not empty.
  if (!timed && !(transfer > 0) && !(decoded > 0)) s.restricted++;
}

function takeResource(e) {
  try {
    pushResource(resourceRecord(e, false));
    perfResource(e, isTimed(e));
  } catch (x) { /* a strange entry is skipped */ }
}

function pushNavigation() {
  try {
    if (res.navPushed) return;
    const n = performance.getEntriesByType('navigation')[0];
    if (!n || !(n.responseEnd > 0)) return;
    res.navPushed = true;
    const rec = resourceRecord(n, true);
    rec.initiatorType = 'navigation';
    pushResource(rec);
  } catch (x) { /* no navigation timing */ }
}

function supportedTypes() {
  try {
    const t = TOP.PerformanceObserver && PerformanceObserver.supportedEntryTypes;
    return t ? Array.from(t).slice(0, 40).map(String) : [];
  } catch (x) {
    return [];
  }
}
// What the engine cannot observe is reported as absent, never as 0.
const PERF_TYPES = supportedTypes();
function perfHas(type) { return PERF_TYPES.includes(type); }

function observe(type, cb, extra) {
  if (!perfHas(type)) return;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) { try { cb(e); } catch (x) { /* only this entry is lost */ } }
    }).observe(Object.assign({ type: type, buffered: true }, extra || {}));
  } catch (x) { /* not observable here */ }
}

// Session windows: shifts less than 1 s apart, a window at most 5 s long; `cls` is the largest
// window, not the sum. Shifts right after input are the user's doing and leave no trace.
function clsAdd(s, value, start, recent) {
  if (recent) return;
  const v = typeof value === 'number' && !Number.isNaN(value) ? value : 0;
  if (s.clsCur && start - s.clsLast < 1000 && start - s.clsFirst < 5000) {
    s.clsCur += v;
  } else {
    s.clsCur = v;
    s.clsFirst = start;
  }
  s.clsLast = start;
  if (s.clsCur > s.cls) s.cls = s.clsCur;
}

// Keeps the 10 longest interactions; one interaction reported by several events keeps its
// longest duration and is counted once (while the id set has room).
function inpAdd(s, id, d) {
  const kept = s.inpTop.find((k) => k.id === id);
  if (kept) {
    if (d > kept.d) kept.d = d;
  } else {
    // Once the id set is full, an id it cannot hold is counted again by each of its entries.
    if (!s.inpIds.has(id)) {
      if (s.inpIds.size < 10000) s.inpIds.add(id);
      s.inpCount++;
    }
    s.inpTop.push({ id: id, d: d });
  }
  inpSort(s);
}

function inpSort(s) {
  s.inpTop.sort((a, b) => b.d - a.d);
  if (s.inpTop.length > 10) s.inpTop.length = 10;
}

// About the 98th percentile: the floor(n/50)-th longest, as far as the kept list reaches.
function inpValue(s) {
  if (!s.inpTop.length) return null;
  return s.inpTop[Math.min(s.inpTop.length - 1, Math.floor(s.inpCount / 50))].d;
}

function lcpElementText(e) {
  let tag = '';
  try {
    tag = e.element ? String(e.element.localName || e.element.tagName || '').toLowerCase() : '';
  } catch (x) {
    tag = '';
  }
  let url = '';
  try { url = e.url ? String(e.url).slice(0, 2048) : ''; } catch (x) { url = ''; }
  const text = (tag + ' ' + url).trim();
  return text || null;
}

(function startObserving() {
  try {
    for (const e of performance.getEntriesByType('resource')) takeResource(e);
  } catch (x) { /* no resource timing */ }
  if (perfHas('resource')) {
    try {
      new PerformanceObserver((list) => { for (const e of list.getEntries()) takeResource(e); }).observe(
        { type: 'resource' });
    } catch (x) { /* no observers */ }
  }
  const navSoon = () => pushNavigation();
  if (document.readyState !== 'loading') navSoon();
  else document.addEventListener('DOMContentLoaded', navSoon, { once: true });
  TOP.addEventListener('load', () => setTimeout(navSoon, 0), { once: true });

  // The buffered repeat of a paint entry already read changes nothing.
  const paint = (e) => {
    if (e.name === 'first-paint' && perf.fp === null) perf.fp = e.startTime;
    if (e.name === 'first-contentful-paint' && perf.fcp === null) perf.fcp = e.startTime;
  };
  try {
    for (const e of performance.getEntriesByType('paint')) { try { paint(e); } catch (x) { /* skipped */ } }
  } catch (x) { /* none */ }
  observe('paint', paint);
  observe('largest-contentful-paint', (e) => {
    if (perf.lcpDone) return;
    perf.lcp = e.startTime || e.renderTime || e.loadTime || 0;
    perf.lcpEl = lcpElementText(e);
  });
  // Whatever dispatched it, the first input ends LCP: later paints are the user's doing.
  for (const t of ['keydown', 'pointerdown', 'mousedown']) {
    try {
      TOP.addEventListener(t, () => { perf.lcpDone = true; }, { capture: true, once: true });
    } catch (x) {
      /* none */
    }
  }
  observe('layout-shift', (e) => clsAdd(perf, e.value, e.startTime, !!e.hadRecentInput));
  const interaction = (e) => { if (e.interactionId) inpAdd(perf, e.interactionId, num(e.duration)); };
  observe('event', interaction, { durationThreshold: 40 });
  observe('first-input', interaction);
  observe('longtask', (e) => {
    const d = num(e.duration);
    const lt = perf.lt;
    lt.count++;
    lt.total += d;
    if (d > lt.max) lt.max = d;
    lt.blocking += Math.max(0, d - 50);
  });
  // A page shown again stays final: what was drained when it was hidden is its last word.
  const final = () => { perf.phase = 'final'; };
  try {
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') final(); }, true);
    TOP.addEventListener('pagehide', final, true);
  } catch (x) { /* no listeners */ }
})();

function perfNav() {
  const n = performance.getEntriesByType('navigation')[0];
  if (!n) return null;
  const d = (a, b) => (a > 0 && b >= a ? b - a : null);
  const at = (v) => (v > 0 ? v : null);
  return {
    type: n.type ? String(n.type) : '',
    redirect: d(n.redirectStart, n.redirectEnd),
    dns: d(n.domainLookupStart, n.domainLookupEnd),
    connect: d(n.connectStart, n.connectEnd),
    tls: n.secureConnectionStart > 0 ? d(n.secureConnectionStart, n.connectEnd) : null,
    wait: d(n.requestStart, n.responseStart),
    ttfb: at(n.responseStart),
    download: d(n.responseStart, n.responseEnd),
    domInteractive: at(n.domInteractive),
    dcl: at(n.domContentLoadedEventEnd),
    load: at(n.loadEventEnd),
    transfer: num(n.transferSize),
    encoded: num(n.encodedBodySize),
    decoded: num(n.decodedBodySize),
    protocol: String(n.nextHopProtocol || '').slice(0, 16),
  };
}

function perfMemory() {
  try {
    const m = performance.memory;
    if (!m || typeof m.usedJSHeapSize !== 'number') return null;
    const mib = (v) => Math.round(num(Number(v)) / 1048576) * 1048576;
    return { used: mib(m.usedJSHeapSize), total: mib(m.totalJSHeapSize), limit: mib(m.jsHeapSizeLimit) };
  } catch (x) {
    return null;
  }
}

function perfSnapshot() {
  let nav = null;
  try { nav = perfNav(); } catch (x) { nav = null; }
  if (perf.phase === 'loading' && nav && nav.load !== null) perf.phase = 'loaded';
  let url = '';
  try { url = String(document.URL).slice(0, 2048); } catch (x) { url = ''; }
  const lt = perf.lt;
  return {
    doc: DOC_ID,
    url: url,
    timeOrigin: Math.round(timeOrigin()),
    phase: perf.phase,
    types: PERF_TYPES,
    nav: nav,
    fp: perfHas('paint') ? perf.fp : null,
    fcp: perfHas('paint') ? perf.fcp : null,
    lcp: perfHas('largest-contentful-paint') ? perf.lcp : null,
    lcpEl: perfHas('largest-contentful-paint') ? perf.lcpEl : null,
    cls: perfHas('layout-shift') ? perf.cls : null,
    inp: inpValue(perf),
    interactions: perf.inpCount,
    longTasks: perfHas('longtask') ? { count: lt.count, total: lt.total, max: lt.max, blocking: lt.blocking } : null,
    res: perfRes.types,
    mem: perfMemory(),
  };
}

// An unchanged page costs nothing on the wire: the snapshot goes only when its text changed.
function perfDrain() {
  try {
    const s = perfSnapshot();
    const text = JSONstringify(s);
    if (text === perf.sent) return null;
    perf.sent = text;
    return s;
  } catch (x) {
    return null;
  }
}

export function opDrainResources() {
  pushNavigation();
  const snap = perfDrain();
  const out = {
    resources: res.buffer, dropped: res.dropped,
    agentRequests: agentNet.buffer, droppedAgentRequests: agentNet.dropped,
    lastResourceMsAgo: Math.round(nowMs() - res.lastAt), perf: snap,
  };
  res.buffer = [];
  res.dropped = 0;
  agentNet.buffer = [];
  agentNet.dropped = 0;
  agentNet.bodyChars = 0;
  return out;
}

// ---- the agent's own requests --------------------------------------------------------------------

function recordAgentRequest(entry) {
  for (const [body, note] of [['requestBody', 'requestBodyNote'], ['responseBody', 'responseBodyNote']]) {
    if (typeof entry[body] !== 'string') continue;
    if (agentNet.bodyChars + entry[body].length > AGENT_BODY_BUDGET) {
      delete entry[body];
      entry[note] = 'body budget exhausted until the next drain';
    } else {
      agentNet.bodyChars += entry[body].length;
    }
  }
  if (agentNet.buffer.length >= MAX_AGENT_NET) { agentNet.buffer.shift(); agentNet.dropped++; }
  agentNet.buffer.push(entry);
}

function absoluteUrl(u) {
  try { return new URL(String(u), document.URL).href; } catch (x) { return String(u).slice(0, 2048); }
}

function headerPairs(h) {
  const out = [];
  try {
    if (!h) return out;
    const add = (k, v) => { if (out.length < MAX_AGENT_HEADERS) out.push([String(k), String(v)]); };
    if (typeof h.forEach === 'function' && !Array.isArray(h)) h.forEach((v, k) => add(k, v));
    else if (Array.isArray(h)) for (const p of h) add(p[0], p[1]);
    else for (const k of Object.keys(h)) add(k, h[k]);
  } catch (x) { /* unreadable headers */ }
  return out;
}

function requestBodyText(b) {
  if (b === undefined || b === null) return undefined;
  if (typeof b === 'string') return b.slice(0, MAX_AGENT_BODY);
  if (TOP.URLSearchParams && b instanceof URLSearchParams) return b.toString().slice(0, MAX_AGENT_BODY);
  return '[non-text body]';
}

async function readTextBody(resp, entry) {
  const ct = resp.headers.get('content-type');
  if (!ct) { entry.responseBodyNote = 'no content-type'; return; }
  if (!TEXT_TYPE.test(ct)) { entry.responseBodyNote = 'non-text (' + ct.slice(0, 60) + ')'; return; }
  try {
    const body = resp.body;
    if (!body || typeof body.getReader !== 'function') { entry.responseBodyNote = 'unreadable'; return; }
    const reader = body.getReader();
    const dec = new TextDecoder();
    let text = '';
    for (;;) {
      const r = await reader.read();
      if (r.done) { text += dec.decode(); break; }
      text += dec.decode(r.value, { stream: true });
      if (text.length >= MAX_AGENT_BODY) {
        text = text.slice(0, MAX_AGENT_BODY);
        entry.responseBodyTruncated = true;
        try { reader.cancel(); } catch (x) { /* already done */ }
        break;
      }
    }
    entry.responseBody = text;
  } catch (x) {
    delete entry.responseBody;
    entry.responseBodyNote = 'unreadable';
  }
}

(function wrapFetch() {
  const orig = TOP.fetch;
  if (typeof orig !== 'function') return;
  TOP.fetch = function (input, init) {
    const started = wallMs();
    const t0 = performance.now();
    let method = 'GET';
    let url = '';
    let reqHeaders = [];
    let reqBody;
    try {
      const isReq = TOP.Request && input instanceof Request;
      method = String((init && init.method) || (isReq ? input.method : '') || 'GET').toUpperCase();
      url = absoluteUrl(isReq ? input.url : input);
      reqHeaders = headerPairs((init && init.headers) || (isReq ? input.headers : null));
      reqBody = requestBodyText(init ? init.body : undefined);
    } catch (x) { /* recording is best effort */ }
    const p = orig.apply(this, arguments);
    p.then((resp) => {
      const entry = {
        kind: 'fetch', method: method, url: url, ts: started, status: resp.status, statusText: resp.statusText,
        duration: performance.now() - t0, requestHeaders: reqHeaders, responseHeaders: headerPairs(resp.headers),
        requestBody: reqBody,
      };
      let copy;
      try { copy = resp.clone(); } catch (x) { copy = null; }
      const done = () => recordAgentRequest(entry);
      if (!copy) { entry.responseBodyNote = 'unreadable'; done(); return; }
      readTextBody(copy, entry).then(done, done);
    }, (err) => {
      recordAgentRequest({
        kind: 'fetch', method: method, url: url, ts: started, status: 0, duration: performance.now() - t0,
        requestHeaders: reqHeaders, requestBody: reqBody, error: errText(err).slice(0, 300),
      });
    });
    return p;
  };
})();

(function wrapXhr() {
  const X = TOP.XMLHttpRequest;
  if (!X) return;
  const P = X.prototype;
  const state = new WeakMap();
  const open = P.open;
  const setHeader = P.setRequestHeader;
  const send = P.send;
  P.open = function (method, url) {
    try {
      state.set(this, { method: String(method || 'GET').toUpperCase(), url: absoluteUrl(url), headers: [], end: '' });
    } catch (x) { /* best effort */ }
    return open.apply(this, arguments);
  };
  P.setRequestHeader = function (name, value) {
    const s = state.get(this);
    if (s && s.headers.length < MAX_AGENT_HEADERS) s.headers.push([String(name), String(value)]);
    return setHeader.apply(this, arguments);
  };
  P.send = function (body) {
    const s = state.get(this);
    if (s) {
      s.started = wallMs();
      s.t0 = performance.now();
      s.body = requestBodyText(body);
      const xhr = this;
      xhr.addEventListener('abort', () => { s.end = 'canceled'; });
      xhr.addEventListener('timeout', () => { s.end = 'timeout'; });
      xhr.addEventListener('loadend', () => {
        try {
          const entry = {
            kind: 'xhr', method: s.method, url: s.url, ts: s.started, status: xhr.status, statusText: xhr.statusText,
            duration: performance.now() - s.t0, requestHeaders: s.headers, responseHeaders: [], requestBody: s.body,
          };
          for (const line of String(xhr.getAllResponseHeaders() || '').split(/\r?\n/)) {
            const i = line.indexOf(':');
            if (i > 0 && entry.responseHeaders.length < MAX_AGENT_HEADERS) entry.responseHeaders.push(
              [line.slice(0, i).trim(), line.slice(i + 1).trim()]);
          }
          if (xhr.status === 0) entry.error = s.end || 'network error, abort or CORS';
          const ct = xhr.getResponseHeader('content-type') || '';
          const rt = xhr.responseType;
          try {
            let text = null;
            if ((rt === '' || rt === 'text') && TEXT_TYPE.test(ct)) text = xhr.responseText;
            else if (rt === 'json') text = JSONstringify(xhr.response);
            if (text !== null && text !== undefined) {
              if (text.length > MAX_AGENT_BODY) {
                text = text.slice(0, MAX_AGENT_BODY);
                entry.responseBodyTruncated = true;
              }
              entry.responseBody = text;
            } else {
              entry.responseBodyNote = 'non-text (' + (ct || rt || 'unknown').slice(0, 60) + ')';
            }
          } catch (x) {
            entry.responseBodyNote = 'unreadable';
          }
          recordAgentRequest(entry);
        } catch (x) { /* recording is best effort */ }
      });
    }
    return send.apply(this, arguments);
  };
})();
