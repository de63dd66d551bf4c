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

  // Reads a copy of a response as text, up to MAX_BODY characters.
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
    if (st.bodies || status >= 400) {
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

  // The agent's same-origin fetch and the stream operations belong to the page-fetch and
  // stream recorders; until those are carried, asking for them is an error of this page.
  function notCarried(what) {
    return function () { throw new ErrorCtor(what + ' is not part of this capture script'); };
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
        fetch: notCarried('the page fetch'),
        streams: notCarried('stream capture'),
      }),
      enumerable: false,
      configurable: false,
      writable: false,
    });
  } catch (e) { /* not reachable from the runner */ }
})();
