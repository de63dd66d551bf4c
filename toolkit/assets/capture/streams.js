// ---- streams ----------------------------------------------------------------------------------
// The page's WebSockets, EventSources and streamed fetch bodies, each with a ring of its last
// messages. Nothing is pushed out: the runner asks through streams(req) when a tool needs it.
//
// WebSocket and EventSource stay the native constructors behind a Proxy, so the page's
// `instanceof`, `constructor`, readyState, binaryType, handler properties and listeners are
// the native ones; the few methods hooked (send, close, addEventListener, and the body
// methods a streamed fetch is followed by) are Proxies of the native methods that record and
// then call through with the same `this` and arguments. A streamed fetch is read from a
// copy of its body (a clone), and that copy is cancelled as soon as the page cancels or stops
// reading its own, so the recorder never holds a connection the page let go.

import { CFG, G, apply, getOwnDesc, defineProp, keysOf, isArray, WeakMapCtor, weakGet, weakSet,
  addListener, ErrorCtor, URL_CUT, now, st, DOC, add, shift, cut, absUrl,
  callerAt } from './setup.js';
import { previewOf } from './redaction.js';

const MAX_STREAMS = 60;
const RING = 500;
const MSG_CAP = 64 * 1024;
const HEX_BYTES = 64;
const STREAM_BUDGET = 16 * 1024 * 1024;
const SEND_MAX = 1024 * 1024;
export const STREAMY = /^(text\/event-stream|application\/(x-)?ndjson|application\/(x-)?jsonl|application\/stream\+json|application\/json-seq)/i;
export const SPREAD_MS = 150;
export const PROBE_BYTES = 256 * 1024;
export const PROBE_MS = 2000;
export const PROBE_HELD = 20;
export const MAX_EVENT_TYPES = 20;
export const IDLE_MS = (function () {
  const v = CFG && CFG.streamIdleMs;
  return typeof v === 'number' && v !== 0 && v === v ? Math.max(1, v) : 30000;
})();
const SHORT = DOC.slice(0, 4);
const PREFIX = { websocket: 'ws', eventsource: 'es', fetch: 'fx' };
export const ProxyCtor = typeof Proxy === 'function' ? Proxy : null;
export const construct = Reflect.construct;
export const getProto = Object.getPrototypeOf;
const arraySplice = Array.prototype.splice;
export const arraySort = Array.prototype.sort;
export const promiseThen = Promise.prototype.then;
const timers = {
  setTimeout: G.setTimeout, clearTimeout: G.clearTimeout,
  setInterval: G.setInterval, clearInterval: G.clearInterval,
};
export const TextDecoderCtor = typeof TextDecoder === 'function' ? TextDecoder : null;
const Uint8ArrayCtor = Uint8Array;
const isView = ArrayBuffer.isView;
const ArrayBufferCtor = ArrayBuffer;
const BlobCtor = typeof Blob === 'function' ? Blob : null;
const decodeBase64 = typeof atob === 'function' ? atob : null;

export const ss = { list: [], seq: 0, chars: 0 };

export function later(fn, ms) { return apply(timers.setTimeout, G, [fn, ms]); }
export function cancelLater(id) { apply(timers.clearTimeout, G, [id]); }
export function every(fn, ms) { return apply(timers.setInterval, G, [fn, ms]); }
export function cancelEvery(id) { apply(timers.clearInterval, G, [id]); }
export function settle(promise, fn) {
  try { apply(promiseThen, promise, [fn, fn]); } catch (e) { fn(); }
}
export function recording() { return st.enabled && st.full; }

// The UTF-8 length of a text, as an encoder would give it (a lone surrogate counts as the
// three bytes of its replacement character).
function utf8Size(text) {
  let size = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) size += 1;
    else if (c < 0x800) size += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
             text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
      size += 4;
      i++;
    } else size += 3;
  }
  return size;
}

function hexOf(bytes) {
  let out = '';
  const n = Math.min(bytes.length, HEX_BYTES);
  for (let i = 0; i < n; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
  return out;
}

export function withExtra(msg, extra) {
  if (!extra) return msg;
  const keys = keysOf(extra);
  for (let i = 0; i < keys.length; i++) msg[keys[i]] = extra[keys[i]];
  return msg;
}

export function textMessage(dir, payload, extra) {
  const text = typeof payload === 'string' ? payload : String(payload);
  const msg = { dir: dir, type: 'text', size: text.length > 4 * MSG_CAP ? text.length : utf8Size(text) };
  if (st.bodies) {
    const data = previewOf(text.length > SEND_MAX ? text.slice(0, SEND_MAX) : text, MSG_CAP);
    if (typeof data === 'string') msg.data = data;
    if (text.length > MSG_CAP) msg.truncated = true;
  }
  return withExtra(msg, extra);
}

export function binaryMessage(dir, payload, extra) {
  const msg = withExtra({ dir: dir, type: 'binary', size: 0 }, extra);
  try {
    if (BlobCtor && payload instanceof BlobCtor) {
      msg.size = payload.size;
      if (st.bodies) {
        settle(payload.slice(0, HEX_BYTES).arrayBuffer(), (buffer) => {
          try { msg.hex = hexOf(new Uint8ArrayCtor(buffer)); } catch (e) { msg.note = 'unreadable'; }
        });
      }
      return msg;
    }
    let bytes = null;
    if (payload instanceof ArrayBufferCtor) bytes = new Uint8ArrayCtor(payload);
    else if (isView(payload)) bytes = new Uint8ArrayCtor(payload.buffer, payload.byteOffset, payload.byteLength);
    if (!bytes) { msg.note = 'unreadable'; return msg; }
    msg.size = bytes.byteLength;
    if (st.bodies) msg.hex = hexOf(bytes);
  } catch (e) {
    msg.note = 'unreadable';
  }
  return msg;
}

function payloadMessage(dir, payload, extra) {
  return typeof payload === 'string' ? textMessage(dir, payload, extra) : binaryMessage(dir, payload, extra);
}

function dataChars(msg) { return typeof msg.data === 'string' ? msg.data.length : 0; }

function forget(rec) {
  for (let i = 0; i < rec.msgs.length; i++) ss.chars -= dataChars(rec.msgs[i]);
  rec.msgs = [];
  rec.ws = null;
  rec.gone = true;
}

export function dropStreams() {
  for (let i = 0; i < ss.list.length; i++) forget(ss.list[i]);
  ss.list = [];
  ss.chars = 0;
}

export function openStream(kind, url, extra) {
  if (!recording()) return null;
  ss.seq++;
  const t = now();
  const rec = withExtra({
    id: PREFIX[kind] + ss.seq + '-' + SHORT, kind: kind, url: cut(url, URL_CUT), state: 'connecting',
    openedAt: t, next: 0, total: 0, sent: 0, received: 0, bytes: 0, dropped: 0, lastTs: t,
    msgs: [], ws: null, gone: false,
  }, extra);
  add(ss.list, rec);
  while (ss.list.length > MAX_STREAMS) {
    let victim = 0;
    for (let i = 0; i < ss.list.length; i++) {
      if (ss.list[i].state === 'closed') { victim = i; break; }
    }
    forget(ss.list[victim]);
    apply(arraySplice, ss.list, [victim, 1]);
  }
  return rec;
}

// Numbers the message, counts it and puts it in the stream's ring; `at` is when it arrived
// when that was earlier than now (a held chunk).
export function note(rec, msg, at) {
  if (!rec || rec.gone) return msg;
  rec.next++;
  msg.n = rec.next;
  msg.ts = typeof at === 'number' ? at : now();
  rec.lastTs = msg.ts;
  if (msg.dir === 'in') rec.received++;
  else if (msg.dir === 'out') rec.sent++;
  if (msg.dir !== 'meta') {
    rec.total++;
    rec.bytes += msg.size || 0;
  }
  if (typeof msg.data === 'string') {
    if (ss.chars + msg.data.length > STREAM_BUDGET) {
      delete msg.data;
      delete msg.truncated;
      msg.note = 'stream budget exhausted';
    } else {
      ss.chars += msg.data.length;
    }
  }
  add(rec.msgs, msg);
  while (rec.msgs.length > RING) {
    ss.chars -= dataChars(shift(rec.msgs));
    rec.dropped++;
  }
  return msg;
}

export function meta(type, extra) { return withExtra({ dir: 'meta', type: type, size: 0 }, extra); }

export function streamById(id) {
  for (let i = 0; i < ss.list.length; i++) if (ss.list[i].id === id) return ss.list[i];
  return null;
}

export function nativeGetter(proto, name) {
  try {
    const d = getOwnDesc(proto, name);
    return d && typeof d.get === 'function' ? d.get : null;
  } catch (e) { return null; }
}

// Puts a Proxy of the method in its place, with the attributes the platform gives methods
// (writable, enumerable, configurable); an inherited method gets its Proxy as an own property.
export function hookMethod(owner, name, trap) {
  let original = null;
  try { original = owner[name]; } catch (e) { return null; }
  if (typeof original !== 'function') return null;
  defineProp(owner, name, {
    value: new ProxyCtor(original, { apply: trap }),
    writable: true, enumerable: true, configurable: true,
  });
  return original;
}

// ---- WebSocket
let wsSend = null;
let wsReadyState = null;
const wsGet = {};

export function wsOpenNow(ws) {
  try { return apply(wsReadyState, ws, []) === 1; } catch (e) { return false; }
}

export function wrapWebSocket() {
  const Native = G.WebSocket;
  if (!ProxyCtor || typeof Native !== 'function' || !Native.prototype) return;
  const proto = Native.prototype;
  if (typeof proto.send !== 'function') return;
  wsReadyState = nativeGetter(proto, 'readyState');
  if (!wsReadyState) return;
  // The socket's own getters, so that a page that later redefines them does not change what
  // is recorded.
  const names = ['url', 'protocol', 'extensions'];
  for (let i = 0; i < names.length; i++) wsGet[names[i]] = nativeGetter(proto, names[i]);
  const read = (ws, name) => {
    try { return wsGet[name] ? String(apply(wsGet[name], ws, [])) : String(ws[name]); } catch (e) { return ''; }
  };
  const sockets = new WeakMapCtor();

  function track(ws, args) {
    if (!recording()) return;
    const asked = args.length > 1 ? args[1] : undefined;
    const list = asked === undefined ? [] : (isArray(asked) ? asked : [asked]);
    const protocols = [];
    for (let i = 0; i < list.length && protocols.length < 10; i++) add(protocols, cut(String(list[i]), 100));
    const url = read(ws, 'url') || absUrl(args[0]);
    const rec = openStream('websocket', url, { protocols: protocols, at: callerAt() });
    if (!rec) return;
    rec.ws = ws;
    apply(weakSet, sockets, [ws, rec]);
    const on = (type, fn) => apply(addListener, ws,
      [type, (ev) => { try { fn(ev); } catch (e) { /* not recorded */ } }]);
    on('open', () => {
      rec.state = 'open';
      rec.protocol = cut(read(ws, 'protocol'), 100);
      rec.extensions = cut(read(ws, 'extensions'), 200);
      note(rec, meta('open'));
    });
    on('message', (ev) => { note(rec, payloadMessage('in', ev.data)); });
    on('error', () => {
      rec.error = true;
      note(rec, meta('error'));
    });
    on('close', (ev) => {
      rec.state = 'closed';
      rec.closedAt = now();
      rec.closeCode = ev.code;
      rec.closeReason = cut(ev.reason || '', 123);
      rec.wasClean = !!ev.wasClean;
      rec.ws = null;
      note(rec, meta('close', { code: ev.code, reason: rec.closeReason }));
    });
  }

  const Wrapped = new ProxyCtor(Native, {
    construct(target, args, newTarget) {
      const ws = construct(target, args, newTarget === Wrapped ? target : newTarget);
      try { track(ws, args); } catch (e) { /* the socket is not recorded */ }
      return ws;
    },
  });
  wsSend = hookMethod(proto, 'send', (target, self, args) => {
    try {
      const rec = st.enabled ? apply(weakGet, sockets, [self]) : undefined;
      if (rec && !rec.gone && wsOpenNow(self)) {
        note(rec, payloadMessage('out', args[0], { initiator: 'page' }));
      }
    } catch (e) { /* not recorded */ }
    return apply(target, self, args);
  });
  try { proto.constructor = Wrapped; } catch (e) { /* the page sees the native constructor */ }
  G.WebSocket = Wrapped;
}

export function sendOnWs(rec, data, binary) {
  if (!rec.ws || !wsSend || !wsOpenNow(rec.ws)) {
    throw new ErrorCtor('the WebSocket is not open (state ' + rec.state + ')');
  }
  let payload = data;
  if (binary) {
    if (!decodeBase64) throw new ErrorCtor('this page cannot decode base64');
    const raw = decodeBase64(data);
    if (raw.length > SEND_MAX) throw new ErrorCtor('at most ' + SEND_MAX + ' bytes');
    payload = new Uint8ArrayCtor(raw.length);
    for (let i = 0; i < raw.length; i++) payload[i] = raw.charCodeAt(i);
  } else if (data.length > SEND_MAX) {
    throw new ErrorCtor('at most ' + SEND_MAX + ' characters');
  }
  // The native send: the page's own view of send is bypassed, so the message is recorded once.
  apply(wsSend, rec.ws, [payload]);
  return note(rec, payloadMessage('out', payload, { initiator: 'agent' }));
}
