// ---- EventSource

import { G, apply, getOwnDesc, defineProp, WeakMapCtor, weakGet, weakSet, addListener, TEXT_TYPE,
  now, hrNow, add, cut, absUrl, callerAt } from './setup.js';
import { STREAMY, SPREAD_MS, PROBE_BYTES, PROBE_MS, PROBE_HELD, MAX_EVENT_TYPES, IDLE_MS, ProxyCtor,
  construct, getProto, promiseThen, TextDecoderCtor, later, cancelLater, every, cancelEvery, settle,
  recording, textMessage, binaryMessage, openStream, note, meta, nativeGetter,
  hookMethod } from './streams.js';

export function wrapEventSource() {
  const Native = G.EventSource;
  if (!ProxyCtor || typeof Native !== 'function' || !Native.prototype) return;
  const proto = Native.prototype;
  const esReadyState = nativeGetter(proto, 'readyState');
  const sources = new WeakMapCtor();

  function listenFor(source, rec, type) {
    apply(addListener, source, [type, (ev) => {
      try {
        const extra = { type: 'event', event: type };
        const id = typeof ev.lastEventId === 'string' ? cut(ev.lastEventId, 200) : '';
        if (id) extra.id = id;
        note(rec, textMessage('in', typeof ev.data === 'string' ? ev.data : '', extra));
      } catch (e) { /* not recorded */ }
    }]);
  }

  function track(source, args) {
    if (!recording()) return;
    let url = '';
    try { url = String(source.url); } catch (e) { url = absUrl(args[0]); }
    const rec = openStream('eventsource', url, {
      at: callerAt(), types: ['message'], errored: false, reconnects: 0,
    });
    if (!rec) return;
    apply(weakSet, sources, [source, rec]);
    const on = (type, fn) => apply(addListener, source,
      [type, () => { try { fn(); } catch (e) { /* not recorded */ } }]);
    on('open', () => {
      if (rec.errored) { rec.reconnects++; rec.errored = false; }
      rec.state = 'open';
      note(rec, meta('open', rec.reconnects > 0 ? { reconnect: rec.reconnects } : null));
    });
    listenFor(source, rec, 'message');
    on('error', () => {
      rec.errored = true;
      let closed = false;
      try { closed = esReadyState ? apply(esReadyState, source, []) === 2 : false; } catch (e) { closed = false; }
      if (closed) {
        rec.state = 'closed';
        rec.closedAt = now();
      } else {
        rec.state = 'reconnecting';
      }
      note(rec, meta('error', closed ? null : { reconnecting: true }));
    });
  }

  const Wrapped = new ProxyCtor(Native, {
    construct(target, args, newTarget) {
      const source = construct(target, args, newTarget === Wrapped ? target : newTarget);
      try { track(source, args); } catch (e) { /* the source is not recorded */ }
      return source;
    },
  });
  hookMethod(proto, 'close', (target, self, args) => {
    try {
      const rec = apply(weakGet, sources, [self]);
      if (rec && !rec.gone && rec.state !== 'closed') {
        rec.state = 'closed';
        rec.closedAt = now();
        note(rec, meta('close'));
      }
    } catch (e) { /* not recorded */ }
    return apply(target, self, args);
  });
  // A server-named event is recorded once the page listens for it.
  hookMethod(proto, 'addEventListener', (target, self, args) => {
    try {
      const rec = apply(weakGet, sources, [self]);
      const type = args[0];
      if (rec && !rec.gone && typeof type === 'string' && type !== 'open' && type !== 'message' &&
          type !== 'error' && rec.types.indexOf(type) < 0 && rec.types.length < MAX_EVENT_TYPES) {
        add(rec.types, type);
        listenFor(self, rec, type);
      }
    } catch (e) { /* not recorded */ }
    return apply(target, self, args);
  });
  try { proto.constructor = Wrapped; } catch (e) { /* the page sees the native constructor */ }
  G.EventSource = Wrapped;
}

// ---- streamed fetch bodies
// tapOfBody: the page's branch of a tapped body → its tap; tapOfReader: a reader the page took
// of that branch → the tap; tapOfResponse: the page's response → the tap.
const tapOfBody = new WeakMapCtor();
const tapOfReader = new WeakMapCtor();
export const tapOfResponse = new WeakMapCtor();
const tapOfIterator = new WeakMapCtor();
let cloneResponse = null;
let getReaderOf = null;
let readChunk = null;
let cancelReader = null;

// After following the page's reads failed part way, streamed fetches are no longer copied.
export function stopFollowingBodies() { cloneResponse = null; }

export function tapOf(map, key) {
  try { return key ? apply(weakGet, map, [key]) : undefined; } catch (e) { return undefined; }
}

export function attachPageBranch(tap, response) {
  try {
    const body = response.body;
    if (body) { tap.page = body; apply(weakSet, tapOfBody, [body, tap]); }
  } catch (e) { /* the page's reads are not followed */ }
}

function stopTap(tap, why, byPage) {
  if (tap.cancelled) return;
  tap.cancelled = true;
  tap.byPage = !!byPage;
  tap.why = why;
  if (tap.idle !== null) { cancelEvery(tap.idle); tap.idle = null; }
  if (tap.timer !== null) { cancelLater(tap.timer); tap.timer = null; }
  try { settle(apply(cancelReader, tap.reader, []), () => {}); } catch (e) { /* done already */ }
  // A body copy holds the connection open until every branch is cancelled.
  if (byPage) {
    for (let i = 0; i < tap.others.length; i++) {
      try { settle(apply(cancelReader, tap.others[i], []), () => {}); } catch (e) { /* done already */ }
    }
  }
}

function pageReadStarted(tap) {
  tap.pending++;
  tap.lastRead = hrNow();
}

function pageReadSettled(tap) {
  tap.pending = Math.max(0, tap.pending - 1);
  tap.lastRead = hrNow();
}

function armIdle(tap) {
  tap.lastRead = hrNow();
  tap.idle = every(() => {
    if (tap.ended || tap.cancelled) {
      if (tap.idle !== null) { cancelEvery(tap.idle); tap.idle = null; }
      return;
    }
    if (tap.pending === 0 && tap.busy === 0 && hrNow() - tap.lastRead >= IDLE_MS) {
      stopTap(tap, 'the page stopped reading', false);
    }
  }, Math.max(10, Math.floor(IDLE_MS / 3)));
}

export function tapFetch(response, method, url, at) {
  if (!recording() || !cloneResponse || !getReaderOf) return null;
  if (method === 'HEAD' || !response || !response.body || response.bodyUsed) return null;
  let type = '';
  try { type = response.headers.get('content-type') || ''; } catch (e) { type = ''; }
  const declared = STREAMY.test(type);
  if (!declared) {
    let length = null;
    try { length = response.headers.get('content-length'); } catch (e) { length = null; }
    const status = response.status;
    if (!TEXT_TYPE.test(type) || length !== null || status < 200 || status > 299) return null;
  }
  const copy = apply(cloneResponse, response, []);
  const tap = {
    reader: apply(getReaderOf, copy.body, []), others: [], cancelled: false, byPage: false, why: null,
    probe: !declared, started: hrNow(), timer: null, lastRead: hrNow(), pending: 0, busy: 0, idle: null,
    ended: false, held: [], heldBytes: 0, firstAt: 0, rec: null, page: null,
    textual: declared || TEXT_TYPE.test(type),
    base: { method: method, status: response.status, contentType: cut(type, 100), at: at, state: 'open' },
    url: url,
  };
  apply(weakSet, tapOfResponse, [response, tap]);
  attachPageBranch(tap, response);
  if (declared) {
    tap.rec = openStream('fetch', url, tap.base);
    armIdle(tap);
  } else {
    tap.timer = later(() => { tap.timer = null; if (tap.probe) stopTap(tap, 'capture stopped', false); }, PROBE_MS);
  }
  readTap(tap);
  return tap.rec ? tap.rec.id : null;
}

// An undeclared body becomes a stream when a chunk comes SPREAD_MS after the first one.
function probeChunk(tap, msg, size) {
  const t = hrNow();
  tap.heldBytes += size;
  if (tap.heldBytes > PROBE_BYTES || t - tap.started > PROBE_MS) {
    tap.probe = false;
    stopTap(tap, 'capture stopped', false);
    return;
  }
  if (!tap.held.length) tap.firstAt = t;
  if (tap.held.length < PROBE_HELD) add(tap.held, { msg: msg, at: now() });
  if (t - tap.firstAt < SPREAD_MS) return;
  tap.probe = false;
  if (tap.timer !== null) { cancelLater(tap.timer); tap.timer = null; }
  tap.rec = openStream('fetch', tap.url, tap.base);
  if (!tap.rec) { stopTap(tap, 'capture stopped', false); return; }
  armIdle(tap);
  for (let i = 0; i < tap.held.length; i++) note(tap.rec, tap.held[i].msg, tap.held[i].at);
  tap.held = [];
}

async function readTap(tap) {
  const decoder = tap.textual && TextDecoderCtor ? new TextDecoderCtor() : null;
  let failure = null;
  try {
    for (;;) {
      const chunk = await apply(readChunk, tap.reader, []);
      if (chunk.done) break;
      if (!recording()) { stopTap(tap, 'capture stopped', false); break; }
      const bytes = chunk.value;
      const size = bytes && typeof bytes.byteLength === 'number' ? bytes.byteLength : 0;
      let msg;
      if (decoder) {
        msg = textMessage('in', decoder.decode(bytes, { stream: true }), { type: 'chunk' });
        msg.size = size;
      } else {
        msg = binaryMessage('in', bytes, { type: 'chunk' });
      }
      if (tap.rec) note(tap.rec, msg);
      else if (tap.probe) probeChunk(tap, msg, size);
      if (tap.cancelled) break;
    }
  } catch (e) {
    failure = e;
  }
  tap.ended = true;
  if (tap.idle !== null) { cancelEvery(tap.idle); tap.idle = null; }
  if (tap.timer !== null) { cancelLater(tap.timer); tap.timer = null; }
  try {
    const rec = tap.rec;
    if (!rec || rec.gone) return;
    rec.state = 'closed';
    rec.closedAt = now();
    if (failure && !tap.cancelled) {
      rec.error = true;
      let text = '';
      try { text = typeof failure.message === 'string' ? failure.message : String(failure); } catch (e) { text = ''; }
      note(rec, meta('error', { reason: cut(text, 200) }));
      return;
    }
    let reason = 'end of body';
    if (failure) reason = 'capture stopped';
    else if (tap.cancelled) reason = tap.byPage ? 'cancelled by the page' : tap.why;
    note(rec, meta('close', { reason: reason }));
  } catch (e) { /* the end is not recorded */ }
}

// The page's own reads and cancels of a tapped body, followed through its stream, reader,
// iterator and response methods.
export function followBodies() {
  if (!ProxyCtor || typeof ReadableStream !== 'function' || typeof Response !== 'function') return;
  const RS = ReadableStream.prototype;
  cloneResponse = Response.prototype.clone;
  getReaderOf = RS.getReader;
  const DefaultReader = G.ReadableStreamDefaultReader;
  if (!DefaultReader || typeof cloneResponse !== 'function' || typeof getReaderOf !== 'function') {
    cloneResponse = null;
    return;
  }
  readChunk = DefaultReader.prototype.read;
  cancelReader = DefaultReader.prototype.cancel;

  hookMethod(RS, 'getReader', (target, self, args) => {
    const reader = apply(target, self, args);
    try {
      const tap = tapOf(tapOfBody, self);
      if (tap) apply(weakSet, tapOfReader, [reader, tap]);
    } catch (e) { /* not followed */ }
    return reader;
  });
  const readerProtos = [DefaultReader.prototype];
  if (G.ReadableStreamBYOBReader) add(readerProtos, G.ReadableStreamBYOBReader.prototype);
  for (let i = 0; i < readerProtos.length; i++) {
    hookMethod(readerProtos[i], 'read', (target, self, args) => {
      const tap = tapOf(tapOfReader, self);
      const result = apply(target, self, args);
      if (tap) {
        pageReadStarted(tap);
        settle(result, () => pageReadSettled(tap));
      }
      return result;
    });
    hookMethod(readerProtos[i], 'cancel', (target, self, args) => {
      const tap = tapOf(tapOfReader, self);
      if (tap) stopTap(tap, 'cancelled by the page', true);
      return apply(target, self, args);
    });
  }
  hookMethod(RS, 'cancel', (target, self, args) => {
    const tap = tapOf(tapOfBody, self);
    if (tap && !self.locked) stopTap(tap, 'cancelled by the page', true);
    return apply(target, self, args);
  });

  // Async iteration: each next is a read; return cancels unless preventCancel was asked.
  const values = getOwnDesc(RS, 'values');
  if (values && typeof values.value === 'function') {
    let iterProto = null;
    try { iterProto = getProto(apply(values.value, new ReadableStream(), [])); } catch (e) { iterProto = null; }
    const sameIterator = RS[Symbol.asyncIterator] === values.value;
    const iterate = hookMethod(RS, 'values', (target, self, args) => {
      const iterator = apply(target, self, args);
      try {
        const tap = tapOf(tapOfBody, self);
        const options = args[0];
        if (tap) apply(weakSet, tapOfIterator, [iterator, { tap: tap, keep: !!(options && options.preventCancel) }]);
      } catch (e) { /* not followed */ }
      return iterator;
    });
    if (iterate && sameIterator) {
      const d = getOwnDesc(RS, Symbol.asyncIterator);
      defineProp(RS, Symbol.asyncIterator, {
        value: RS.values, writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
      });
    }
    if (iterProto) {
      hookMethod(iterProto, 'next', (target, self, args) => {
        const seen = tapOf(tapOfIterator, self);
        const result = apply(target, self, args);
        if (seen) {
          pageReadStarted(seen.tap);
          settle(result, () => pageReadSettled(seen.tap));
        }
        return result;
      });
      hookMethod(iterProto, 'return', (target, self, args) => {
        const seen = tapOf(tapOfIterator, self);
        if (seen && !seen.keep) stopTap(seen.tap, 'cancelled by the page', true);
        return apply(target, self, args);
      });
    }
  }

  // A pipe reads the whole body; an abort, or a failing pipe, cancels unless preventCancel.
  function watchAbort(tap, options) {
    if (!options || options.preventCancel) return;
    const signal = options.signal;
    if (!signal) return;
    if (signal.aborted) { stopTap(tap, 'cancelled by the page', true); return; }
    apply(addListener, signal, ['abort', () => stopTap(tap, 'cancelled by the page', true)]);
  }
  hookMethod(RS, 'pipeTo', (target, self, args) => {
    const tap = tapOf(tapOfBody, self);
    const result = apply(target, self, args);
    if (tap) {
      const options = args[1];
      try { watchAbort(tap, options); } catch (e) { /* not followed */ }
      tap.busy++;
      try {
        apply(promiseThen, result, [() => { tap.busy--; }, () => {
          tap.busy--;
          if (!(options && options.preventCancel)) stopTap(tap, 'cancelled by the page', true);
        }]);
      } catch (e) { tap.busy--; }
    }
    return result;
  });
  hookMethod(RS, 'pipeThrough', (target, self, args) => {
    const tap = tapOf(tapOfBody, self);
    const result = apply(target, self, args);
    if (tap) {
      try { watchAbort(tap, args[1]); } catch (e) { /* not followed */ }
      tap.busy++;
    }
    return result;
  });

  const bodyMethods = ['text', 'json', 'arrayBuffer', 'blob', 'formData', 'bytes'];
  for (let i = 0; i < bodyMethods.length; i++) {
    hookMethod(Response.prototype, bodyMethods[i], (target, self, args) => {
      const tap = tapOf(tapOfResponse, self);
      const result = apply(target, self, args);
      if (tap) {
        tap.busy++;
        settle(result, () => { tap.busy--; });
      }
      return result;
    });
  }
}
