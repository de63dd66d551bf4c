// ---- in-page redaction -------------------------------------------------------------------------

import { G, apply, keysOf, isArray, stringify, parseJson, addListener, PREVIEW, ACTION_WINDOW, now,
  hrNow, st, add, cut } from './setup.js';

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

export function previewOf(text, cap) {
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
  return { kind: kind, label: label, role: role, ts: now(), at: hrNow() };
}

export function setAction(action) { if (st.enabled) st.lastAction = action; }

export function navigateAction() {
  let path = '/';
  try { path = G.location.pathname || '/'; } catch (e) { /* keep "/" */ }
  return { kind: 'navigate', label: clipLabel(path), ts: now(), at: hrNow() };
}

// The action a request or error that happens now belongs to: the last one, when it came at most
// ACTION_WINDOW before.
export function actionAt() {
  const a = st.lastAction;
  const t = hrNow();
  if (!a || t < a.at || t - a.at > ACTION_WINDOW) return null;
  return { kind: a.kind, label: a.label, role: a.role, ts: a.ts };
}

function elementOf(target) {
  try {
    if (target && target.nodeType === 3) target = target.parentElement;
    return target && target.nodeType === 1 ? target : null;
  } catch (e) { return null; }
}

export function trackActions() {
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
      st.lastAction = { kind: 'submit', label: clipLabel(label), role: 'form', ts: now(), at: hrNow() };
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
