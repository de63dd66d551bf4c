/*velkor-vadidu:capture*/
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
(function () {
  'use strict';
  const KEY = __VELKOR_VADIDU_KEY__;
  const CFG = __VELKOR_VADIDU_CFG__;

  // ---- the originals this script keeps using --------------------------------------------------
  const G = window;
  const apply = Reflect.apply;
  const getOwnDesc = Object.getOwnPropertyDescriptor;
  const defineProp = Object.defineProperty;
  const freeze = Object.freeze;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const arrayShift = Array.prototype.shift;
  const arraySlice = Array.prototype.slice;
  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const dateNow = Date.now;
  const objectToString = Object.prototype.toString;
  const WeakMapCtor = WeakMap;
  const weakGet = WeakMap.prototype.get;
  const weakSet = WeakMap.prototype.set;
  const addListener = EventTarget.prototype.addEventListener;
  const ErrorCtor = Error;
  const URLCtor = URL;
  const AbortControllerCtor = typeof AbortController === 'function' ? AbortController : null;
  const setTimer = setTimeout;
  const clearTimer = clearTimeout;

  // Start-up step 1: a second run in the same document only reconfigures the first one.
  try {
    const existing = getOwnDesc(G, KEY);
    if (existing && existing.value && typeof existing.value.configure === 'function') {
      existing.value.configure(CFG);
      return;
    }
  } catch (e) {
    return;
  }

  const MAX_ENTRIES = 1000;
  const MAX_BODY = 65536;
  const MAX_ARG = 4096;
  const MAX_HEADERS = 64;
  const BODY_BUDGET = 4 * 1024 * 1024;
  const MAX_ERRS = 200;
  const MAX_NAVS = 50;
  const PREVIEW = 2048;
  const ACTION_WINDOW = 5000;
  const CARRY_MAX_AGE = 30000;
  const CARRY_MAX_CHARS = 1024 * 1024;
  const HEADER_VALUE_CUT = 1024;
  const URL_CUT = 2048;
  const FRAME_CUT = 600;
  const FAILURE_CUT = 300;
  const SOURCE_CUT = 500;
  const BUDGET_NOTE = 'body budget exhausted until the next drain';
  const CARRY_NOTE = 'body not kept across the navigation';
  const CARRY_ITEM = KEY + ':carry';

  const TEXT_TYPE = /^(text\/|application\/(json|[\w.+-]*\+json|xml|[\w.+-]*\+xml|javascript|x-www-form-urlencoded|graphql))/i;
  const CRED_HEADER = /^(authorization|proxy-authorization|cookie|set-cookie|set-cookie2|x-csrf-token|x-xsrf-token)$|token|key|secret|session|password|signature/i;
  const FRAME_URL = /(?:https?|file):\/\/\S+:\d+:\d+/;
  const FAILED_TAGS = ['img', 'script', 'link', 'video', 'audio', 'source', 'track', 'iframe',
    'embed', 'object', 'image', 'input'];

  const hrNow = (function () {
    try {
      const perf = G.performance;
      const now = perf.now;
      if (typeof now === 'function') return () => apply(now, perf, []);
    } catch (e) { /* no high-resolution clock */ }
    return () => apply(dateNow, Date, []);
  })();
  const now = () => apply(dateNow, Date, []);

  // ---- state of this document's instance ------------------------------------------------------
  const st = {
    enabled: true, bodies: false, full: true, slowMs: 1500,
    net: [], con: [], errs: [], pend: [], navs: [],
    droppedNet: 0, droppedCon: 0, droppedErr: 0,
    inflight: 0, lastActivity: now(), seq: 0, bodyBytes: 0,
    lastNavUrl: null, lastAction: null,
    reading: [],
  };
  const DOC = (function () {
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

  function applySettings(c) {
    c = c && typeof c === 'object' ? c : {};
    st.bodies = !!c.bodies;
    st.full = c.full !== false;
    st.slowMs = slowOf(c.slowApiMs);
  }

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

  // ---- small helpers ---------------------------------------------------------------------------
  function add(list, item) { list[list.length] = item; }
  function shift(list) { return apply(arrayShift, list, []); }
  function lastOf(list, n) { return apply(arraySlice, list, [Math.max(0, list.length - n)]); }
  function cut(text, n) { text = String(text); return text.length > n ? text.slice(0, n) : text; }

  function here() {
    try { return cut(G.location.href, URL_CUT); } catch (e) { return ''; }
  }

  function absUrl(url) {
    try { return new URL(String(url), G.location.href).href; } catch (e) { return String(url); }
  }

  function callerAt() {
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

  function stackOf(value) {
    try {
      const stack = value && value.stack;
      return typeof stack === 'string' && stack ? stack : null;
    } catch (e) { return null; }
  }

  function formatArg(value) {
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

  function errorText(value) {
    try {
      if (isError(value)) return (value.name || 'Error') + ': ' + value.message;
      if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
        return (typeof value.name === 'string' && value.name ? value.name + ': ' : '') + value.message;
      }
    } catch (e) { /* fall back to the console form */ }
    return formatArg(value);
  }

  // Joins formatted arguments with single spaces, stopping once the text is long enough.
  function joinArgs(args, format) {
    let text = '';
    for (let i = 0; i < args.length; i++) {
      if (i > 0) text += ' ';
      text += format(args[i]);
      if (text.length >= MAX_ARG) break;
    }
    return cut(text, MAX_ARG);
  }

  function firstErrorStack(args) {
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
  function callStack() {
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

  // ---- in-page redaction -------------------------------------------------------------------------
  const CRED_KEYS = ['password', 'passwd', 'pwd', 'passcode', 'passphrase', 'secret', 'token',
    'accesstoken', 'refreshtoken', 'idtoken', 'authtoken', 'bearertoken', 'sessiontoken', 'apikey',
    'xapikey', 'apisecret', 'clientsecret', 'privatekey', 'secretkey', 'accesskey',
    'secretaccesskey', 'authorization', 'proxyauthorization', 'auth', 'cookie', 'setcookie',
    'session', 'sessionid', 'sid', 'otp', 'totp', 'mfacode', 'pin', 'cvv', 'cvc', 'csrf',
    'csrftoken', 'xsrf', 'xsrftoken', 'codeverifier', 'signature', 'credential', 'credentials',
    'jwt'];
  const CRED_WORDS = ['password', 'passwd', 'secret', 'token', 'apikey', 'privatekey', 'credential',
    'cookie', 'sessionid', 'authorization', 'accesskey'];
  const AMBIGUOUS_KEYS = ['code', 'key', 'sig'];
  const JWT = /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g;
  const SCHEME = /\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,})/gi;
  const VENDOR = new RegExp('\\b(?:' + [
    '(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,}',
    'whsec_[A-Za-z0-9]{16,}',
    'sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}',
    'gh[pousr]_[A-Za-z0-9]{20,}',
    'github_pat_[A-Za-z0-9_]{20,}',
    'xox[baprs]-[A-Za-z0-9-]{10,}',
    '(?:AKIA|ASIA)[A-Z0-9]{16}',
    'AIza[A-Za-z0-9_-]{35}',
    'glpat-[A-Za-z0-9_-]{20,}',
    'npm_[A-Za-z0-9]{36}',
  ].join('|') + ')', 'g');
  const PAIR = /("?)([A-Za-z_][\w.-]{0,63})("?\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|[^\s,&;}\]"]+)/g;

  function normKey(key) { return String(key).toLowerCase().replace(/[^a-z0-9]/g, ''); }

  function keyRule(key) {
    const n = normKey(key);
    if (!n) return 0;
    if (CRED_KEYS.indexOf(n) >= 0) return 1;
    for (let i = 0; i < CRED_WORDS.length; i++) if (n.indexOf(CRED_WORDS[i]) >= 0) return 2;
    if (AMBIGUOUS_KEYS.indexOf(n) >= 0) return 3;
    return 0;
  }

  function redactValues(text) {
    text = String(text);
    text = text.replace(JWT, '[redacted-jwt]');
    text = text.replace(SCHEME, (m, word, space, value) =>
      (word.toLowerCase() === 'token' && !(/\d/.test(value) && /[A-Za-z]/.test(value)))
        ? m : word + space + '[redacted]');
    return text.replace(VENDOR, '[redacted]');
  }

  function wordy(v) {
    const parts = v.split(/[_\-./~]/);
    for (let i = 0; i < parts.length; i++) {
      if (!/^[A-Za-z]*$/.test(parts[i]) && !/^\d{1,4}$/.test(parts[i])) return false;
    }
    return true;
  }

  function looksSecret(value) {
    const v = String(value).trim();
    if (v.length >= 16 && /^[A-Za-z0-9._~+/=-]+$/.test(v) && /\d/.test(v) && /[A-Za-z]/.test(v) &&
        !wordy(v)) return true;
    return redactValues(v) !== v;
  }

  function redactJson(value, depth) {
    if (typeof value === 'string') return redactValues(value);
    if (depth >= 21 || value === null || typeof value !== 'object') return value;
    if (isArray(value)) {
      const out = [];
      for (let i = 0; i < value.length; i++) add(out, redactJson(value[i], depth + 1));
      return out;
    }
    const out = {};
    const keys = keysOf(value);
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      const v = value[k];
      const rule = keyRule(k);
      if (v !== null && typeof v !== 'object' &&
          (rule === 1 || (rule === 2 && typeof v === 'string') ||
           (rule === 3 && typeof v === 'string' && looksSecret(v)))) {
        out[k] = '[redacted]';
      } else {
        out[k] = redactJson(v, depth + 1);
      }
    }
    return out;
  }

  function redactText(text) {
    text = String(text).replace(PAIR, (m, q1, key, sep, value) => {
      const quoted = value.charAt(0) === '"';
      const inner = value.replace(/^"+|"+$/g, '');
      const rule = keyRule(key);
      const hide = rule === 1 || (rule === 2 && (quoted || !/^[\d.]+$/.test(inner))) ||
        (rule === 3 && looksSecret(inner));
      if (!hide) return m;
      return q1 + key + sep + (quoted ? '"[redacted]"' : '[redacted]');
    });
    return redactValues(text);
  }

  function previewOf(text, cap) {
    cap = cap || PREVIEW;
    try {
      const trimmed = String(text).trim();
      if (trimmed.charAt(0) === '{' || trimmed.charAt(0) === '[') {
        try { return cut(stringify(redactJson(parseJson(trimmed), 0)), cap); } catch (e) { /* text */ }
      }
      return cut(redactText(text), cap);
    } catch (e) { return null; }
  }

  // ---- user actions ------------------------------------------------------------------------------
  function clipLabel(text) {
    try {
      const t = String(text == null ? '' : text).replace(/\s+/g, ' ').trim();
      return t.length > 60 ? t.slice(0, 59) + '…' : t;
    } catch (e) { return ''; }
  }

  function roleOf(el) {
    const role = el.getAttribute && el.getAttribute('role');
    if (role && role.trim()) return role.trim().split(/\s+/)[0];
    const tag = String(el.tagName || '').toLowerCase();
    if (tag === 'a') return 'link';
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'input') {
      const type = String(el.type || 'text').toLowerCase();
      if (type === 'button' || type === 'submit' || type === 'reset' || type === 'image') return 'button';
      if (type === 'checkbox' || type === 'radio') return type;
      return 'textbox';
    }
    if (tag === 'select') return 'combobox';
    if (tag === 'textarea') return 'textbox';
    return tag;
  }

  function textOfId(id) {
    const el = document.getElementById(id);
    return el ? (el.textContent || '') : '';
  }

  function nameOf(el) {
    const aria = el.getAttribute('aria-label');
    if (aria && aria.trim()) return aria;
    const labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      const text = labelledBy.trim().split(/\s+/).map(textOfId).join(' ');
      if (text.trim()) return text;
    }
    const tag = String(el.tagName || '').toLowerCase();
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      const type = String(el.type || '').toLowerCase();
      if (tag === 'input' && (type === 'button' || type === 'submit' || type === 'reset')) {
        return el.value || type;
      }
      if (tag === 'input' && type === 'image') return el.alt || 'image';
      if (el.labels && el.labels.length) return el.labels[0].textContent || '';
      return el.placeholder || el.name || el.id || tag;
    }
    if (el.isContentEditable) return el.getAttribute('placeholder') || el.id || 'editable';
    if (tag === 'img') return el.alt || '';
    const rendered = el.innerText || el.textContent || '';
    if (rendered.trim()) return rendered;
    return el.title || el.id || '';
  }

  function actionOf(kind, el) {
    let label = '';
    let role;
    try { label = clipLabel(nameOf(el)); } catch (e) { label = ''; }
    try { role = roleOf(el); } catch (e) { role = undefined; }
    return { kind: kind, label: label, role: role, ts: now() };
  }

  function setAction(action) { if (st.enabled) st.lastAction = action; }

  function navigateAction() {
    let path = '/';
    try { path = G.location.pathname || '/'; } catch (e) { /* keep "/" */ }
    return { kind: 'navigate', label: clipLabel(path), ts: now() };
  }

  function actionAt(t) {
    const a = st.lastAction;
    if (!a || t < a.ts || t - a.ts > ACTION_WINDOW) return null;
    return { kind: a.kind, label: a.label, role: a.role, ts: a.ts };
  }

  function elementOf(target) {
    try {
      if (target && target.nodeType === 3) target = target.parentElement;
      return target && target.nodeType === 1 ? target : null;
    } catch (e) { return null; }
  }

  function trackActions() {
    const CLICKABLE = 'a[href],button,input,select,textarea,summary,label,[role],[onclick],[tabindex],[contenteditable]';
    apply(addListener, G, ['click', (ev) => {
      try {
        const el = elementOf(ev.target);
        if (!el) return;
        setAction(actionOf('click', el.closest(CLICKABLE) || el));
      } catch (e) { /* no action */ }
    }, true]);
    apply(addListener, G, ['submit', (ev) => {
      try {
        if (ev.submitter) { setAction(actionOf('submit', ev.submitter)); return; }
        const form = ev.target;
        const label = (form.getAttribute && (form.getAttribute('aria-label') || form.getAttribute('name'))) ||
          form.id || 'form';
        st.lastAction = { kind: 'submit', label: clipLabel(label), role: 'form', ts: now() };
      } catch (e) { /* no action */ }
    }, true]);
    apply(addListener, G, ['keydown', (ev) => {
      try {
        if (ev.key !== 'Enter' || ev.isComposing) return;
        const el = elementOf(ev.target);
        if (el) setAction(actionOf('key', el));
      } catch (e) { /* no action */ }
    }, true]);
  }

  // ---- buffers -----------------------------------------------------------------------------------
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

  function push(which, entry) {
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

  function pushErr(event) {
    if (!st.enabled) return;
    try {
      event.pageUrl = here();
      if (typeof event.ts !== 'number') event.ts = now();
      if (!('action' in event)) event.action = actionAt(event.ts);
      if (st.errs.length >= MAX_ERRS) { shift(st.errs); st.droppedErr++; }
      add(st.errs, event);
    } catch (e) { /* the event is lost */ }
  }

  function pushNav(kind, ts) {
    if (!st.enabled) return;
    const url = here();
    if (kind === 'spa' && url === st.lastNavUrl) return;
    st.lastNavUrl = url;
    if (st.navs.length >= MAX_NAVS) shift(st.navs);
    add(st.navs, { kind: kind, url: url, ts: ts });
  }

  // ---- requests ----------------------------------------------------------------------------------
  function headerList(source) {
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
    st.lastActivity = now();
    rec.action = actionAt(rec.ts);
    rec.at = callerAt();
    push('pend', {
      rid: rec.rid, kind: kind, method: method, url: url, ts: rec.ts,
      requestHeaders: headers, requestBody: body, action: rec.action, at: rec.at,
    });
    return rec;
  }

  function endRequest() {
    st.inflight = Math.max(0, st.inflight - 1);
    st.lastActivity = now();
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
      if (st.bodies) read = { body: null, note: 'streamed: read it with stream_messages (' + streamId + ')', truncated: false };
    } else if (st.bodies || status >= 400) {
      try { read = await readCapped(response); } catch (e) { read = { body: null, note: 'unreadable', truncated: false }; }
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
        request: { method: rec.method, url: rec.url, startTs: rec.ts, requestHeaders: rec.requestHeaders, durationMs: duration },
        action: rec.action, pageUrl: '', ts: now(),
      });
    }
  }

  // The wrapper that replaced the page's fetch; the agent's own requests go through it so that
  // they are logged like the page's.
  let trackedFetch = null;

  function wrapFetch() {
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

  function wrapXhr() {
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
          entry.error = ending === 'abort' ? 'canceled' : ending === 'timeout' ? 'timeout' : 'network error, abort or CORS';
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

  // ---- console, errors and navigation ------------------------------------------------------------
  function wrapConsole() {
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

  function onError(ev) {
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

  function onRejection(ev) {
    try {
      const reason = ev.reason;
      const stack = stackOf(reason);
      if (st.full) push('con', { level: 'error', kind: 'unhandledrejection', text: cut(formatArg(reason), MAX_ARG), ts: now() });
      pushErr({
        kind: 'rejection', message: cut('Unhandled rejection: ' + errorText(reason), MAX_ARG),
        stack: stack ? cut(stack, MAX_ARG) : null, pageUrl: '', ts: now(),
      });
    } catch (e) { /* not recorded */ }
  }

  function spaNavigation() {
    try {
      setAction(navigateAction());
      pushNav('spa', now());
    } catch (e) { /* not recorded */ }
  }

  function wrapHistory() {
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

  function stash() {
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
        ts: now(), net: st.net, con: st.con, errs: st.errs, navs: st.navs,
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
      st.net = [];
      st.con = [];
      st.errs = [];
      st.navs = [];
      st.droppedNet = 0;
      st.droppedCon = 0;
      st.droppedErr = 0;
      st.bodyBytes = 0;
    } catch (e) { /* the hand-off is lost */ }
  }

  function takeCarry() {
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
      if (!(typeof handOff.ts === 'number' && now() - handOff.ts < CARRY_MAX_AGE)) return;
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
  const MAX_STREAMS = 60;
  const RING = 500;
  const MSG_CAP = 64 * 1024;
  const HEX_BYTES = 64;
  const STREAM_BUDGET = 16 * 1024 * 1024;
  const SEND_MAX = 1024 * 1024;
  const STREAMY = /^(text\/event-stream|application\/(x-)?ndjson|application\/(x-)?jsonl|application\/stream\+json|application\/json-seq)/i;
  const SPREAD_MS = 150;
  const PROBE_BYTES = 256 * 1024;
  const PROBE_MS = 2000;
  const PROBE_HELD = 20;
  const MAX_EVENT_TYPES = 20;
  const IDLE_MS = (function () {
    const v = CFG && CFG.streamIdleMs;
    return typeof v === 'number' && v !== 0 && v === v ? Math.max(1, v) : 30000;
  })();
  const SHORT = DOC.slice(0, 4);
  const PREFIX = { websocket: 'ws', eventsource: 'es', fetch: 'fx' };
  const ProxyCtor = typeof Proxy === 'function' ? Proxy : null;
  const construct = Reflect.construct;
  const getProto = Object.getPrototypeOf;
  const arraySplice = Array.prototype.splice;
  const arraySort = Array.prototype.sort;
  const promiseThen = Promise.prototype.then;
  const timers = {
    setTimeout: G.setTimeout, clearTimeout: G.clearTimeout,
    setInterval: G.setInterval, clearInterval: G.clearInterval,
  };
  const TextDecoderCtor = typeof TextDecoder === 'function' ? TextDecoder : null;
  const Uint8ArrayCtor = Uint8Array;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const BlobCtor = typeof Blob === 'function' ? Blob : null;
  const decodeBase64 = typeof atob === 'function' ? atob : null;

  const ss = { list: [], seq: 0, chars: 0 };

  function later(fn, ms) { return apply(timers.setTimeout, G, [fn, ms]); }
  function cancelLater(id) { apply(timers.clearTimeout, G, [id]); }
  function every(fn, ms) { return apply(timers.setInterval, G, [fn, ms]); }
  function cancelEvery(id) { apply(timers.clearInterval, G, [id]); }
  function settle(promise, fn) {
    try { apply(promiseThen, promise, [fn, fn]); } catch (e) { fn(); }
  }
  function recording() { return st.enabled && st.full; }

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

  function withExtra(msg, extra) {
    if (!extra) return msg;
    const keys = keysOf(extra);
    for (let i = 0; i < keys.length; i++) msg[keys[i]] = extra[keys[i]];
    return msg;
  }

  function textMessage(dir, payload, extra) {
    const text = typeof payload === 'string' ? payload : String(payload);
    const msg = { dir: dir, type: 'text', size: text.length > 4 * MSG_CAP ? text.length : utf8Size(text) };
    if (st.bodies) {
      const data = previewOf(text.length > SEND_MAX ? text.slice(0, SEND_MAX) : text, MSG_CAP);
      if (typeof data === 'string') msg.data = data;
      if (text.length > MSG_CAP) msg.truncated = true;
    }
    return withExtra(msg, extra);
  }

  function binaryMessage(dir, payload, extra) {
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

  function dropStreams() {
    for (let i = 0; i < ss.list.length; i++) forget(ss.list[i]);
    ss.list = [];
    ss.chars = 0;
  }

  function openStream(kind, url, extra) {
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
  function note(rec, msg, at) {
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

  function meta(type, extra) { return withExtra({ dir: 'meta', type: type, size: 0 }, extra); }

  function streamById(id) {
    for (let i = 0; i < ss.list.length; i++) if (ss.list[i].id === id) return ss.list[i];
    return null;
  }

  function nativeGetter(proto, name) {
    try {
      const d = getOwnDesc(proto, name);
      return d && typeof d.get === 'function' ? d.get : null;
    } catch (e) { return null; }
  }

  // Puts a Proxy of the method in its place, with the attributes the platform gives methods
  // (writable, enumerable, configurable); an inherited method gets its Proxy as an own property.
  function hookMethod(owner, name, trap) {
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

  function wsOpenNow(ws) {
    try { return apply(wsReadyState, ws, []) === 1; } catch (e) { return false; }
  }

  function wrapWebSocket() {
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
      const on = (type, fn) => apply(addListener, ws, [type, (ev) => { try { fn(ev); } catch (e) { /* not recorded */ } }]);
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

  function sendOnWs(rec, data, binary) {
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

  // ---- EventSource
  function wrapEventSource() {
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
      const on = (type, fn) => apply(addListener, source, [type, () => { try { fn(); } catch (e) { /* not recorded */ } }]);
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
  const tapOfResponse = new WeakMapCtor();
  const tapOfIterator = new WeakMapCtor();
  let cloneResponse = null;
  let getReaderOf = null;
  let readChunk = null;
  let cancelReader = null;

  function tapOf(map, key) {
    try { return key ? apply(weakGet, map, [key]) : undefined; } catch (e) { return undefined; }
  }

  function attachPageBranch(tap, response) {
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
    tap.lastRead = now();
  }

  function pageReadSettled(tap) {
    tap.pending = Math.max(0, tap.pending - 1);
    tap.lastRead = now();
  }

  function armIdle(tap) {
    tap.lastRead = now();
    tap.idle = every(() => {
      if (tap.ended || tap.cancelled) {
        if (tap.idle !== null) { cancelEvery(tap.idle); tap.idle = null; }
        return;
      }
      if (tap.pending === 0 && tap.busy === 0 && now() - tap.lastRead >= IDLE_MS) {
        stopTap(tap, 'the page stopped reading', false);
      }
    }, Math.max(10, Math.floor(IDLE_MS / 3)));
  }

  function tapFetch(response, method, url, at) {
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
      probe: !declared, started: now(), timer: null, lastRead: now(), pending: 0, busy: 0, idle: null,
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
    const t = now();
    tap.heldBytes += size;
    if (tap.heldBytes > PROBE_BYTES || t - tap.started > PROBE_MS) {
      tap.probe = false;
      stopTap(tap, 'capture stopped', false);
      return;
    }
    if (!tap.held.length) tap.firstAt = t;
    if (tap.held.length < PROBE_HELD) add(tap.held, { msg: msg, at: t });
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
  function followBodies() {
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

  // ---- the stream interface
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
      inflight: st.inflight, lastActivityMsAgo: now() - st.lastActivity, enabled: st.enabled,
    };
    st.net = [];
    st.con = [];
    st.errs = [];
    st.pend = [];
    st.navs = [];
    st.droppedNet = 0;
    st.droppedCon = 0;
    st.droppedErr = 0;
    st.bodyBytes = 0;
    return stringify(answer);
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
        answer.bodyNote = 'the server answered with a redirect, which velkor.fetch does not follow: fetch the final same-origin URL';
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
  try { followBodies(); } catch (e) { cloneResponse = null; /* no streamed fetches */ }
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
})();
