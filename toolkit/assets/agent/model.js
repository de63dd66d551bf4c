// The agent library: the page-side half of every tool that looks at or acts on a page.
// The files of toolkit/assets/agent/ are modules that the build joins, in a fixed order, into
// one function scope behind an installation guard (toolkit/CMakeLists.txt): running the
// joined text again in a world that already has the library changes nothing.

import { maskSecrets } from './mask.js';

export const MAX_NAME = 120;
export const MAX_VALUE = 200;
export const MAX_TEXT = 300;
export const MAX_MERGED_TEXT = 600;
export const MAX_URL = 300;
export const MAX_DOM_DEPTH = 256;
export const DEFAULT_MAX_CHARS = 40000;
export const HARD_MAX_CHARS = 200000;
export const MAX_HTML = 5 * 1024 * 1024;
export const MAX_RESOURCES = 1000;
export const MAX_WALK = 40000;
export const MAX_FIND = 50;

// Built-ins are taken once: in a world the page shares (an engine without isolated worlds)
// later replacements by the page do not reach the library.
export const JSONstringify = JSON.stringify;
export const JSONparse = JSON.parse;
// Waits, limits and ages are measured on the monotonic clock: a step of the wall clock (as NTP
// makes) must neither end a wait early nor stretch it. Only timestamps read the wall clock.
const perfNow = performance.now.bind(performance);
export const nowMs = () => perfNow();
export const wallMs = Date.now;
export const TOP = window;

export const SKIP_TAGS = new Set(['script', 'style', 'noscript', 'template', 'head', 'meta', 'link']);
const TEST_ATTRS = ['data-testid', 'data-test-id', 'data-test', 'data-qa', 'data-cy'];
const INTERACTIVE_ROLES = new Set(['link', 'button', 'textbox', 'searchbox', 'combobox', 'listbox',
  'option', 'checkbox', 'radio', 'switch', 'slider', 'spinbutton', 'tab', 'menuitem',
  'menuitemcheckbox', 'menuitemradio', 'treeitem']);
export const NAME_FROM_CONTENT = new Set(['link', 'button', 'heading', 'tab', 'menuitem', 'menuitemcheckbox',
  'menuitemradio', 'option', 'cell', 'gridcell', 'columnheader', 'rowheader', 'checkbox', 'radio',
  'switch', 'treeitem', 'tooltip', 'summary']);

function makeDocId() {
  try {
    const a = new Uint32Array(2);
    crypto.getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36);
  } catch (e) {
    return String(Math.random()).slice(2, 14);
  }
}
export const DOC_ID = makeDocId();
// What this document went through that decides what may still happen in it: a document that
// holds a typed secret runs no code a test gives, and one that ran such code (which may have
// left listeners behind, or patched what this library reads) is given no credential. Only the
// library can set them, and a new document starts with a new library.
export const DOC_GUARD = Object.seal({ secretTyped: false, codeRan: false });
// The elements of this document a secret was typed into. Every screenshot covers them beside
// the sensitive inputs, whatever they have become since: a "show password" button turns a
// password field into a plain one, and a text typed as a secret may sit in a plain field. The
// set lives in the library's own world, so the page's scripts can neither read nor empty it;
// an element the page puts in place of one of them (a re-render) is not one of them.
const SECRET_FIELDS = new Set();
export const SECRET_DOC_REFUSAL = 'refused: a secret was typed into this page, so no test code (evaluate, fromEval) runs in it until the tab loads a new page';
export const CODE_DOC_REFUSAL = 'refused: test code (evaluate, fromEval) ran in this page, so no credential is typed into it: load the page again before typing one';
export const CREATED_AT = nowMs();

// Notes that a secret goes into `el`: from now on the document runs no test code and every
// screenshot covers `el`.
export function noteSecretField(el) {
  DOC_GUARD.secretTyped = true;
  SECRET_FIELDS.add(el);
}

// Whether a secret was typed into `el`: what it holds is never compared with a test's text.
export function isSecretField(el) {
  return SECRET_FIELDS.has(el);
}

// The elements a secret was typed into that are in this document now, wherever the page has
// moved them; one that left it has nothing to cover while it is out.
export function secretFields() {
  const out = [];
  for (const el of SECRET_FIELDS) if (el.isConnected && el.ownerDocument === document) out.push(el);
  return out;
}

// ---- text functions -----------------------------------------------------------------

// The invisible format characters (zero-width spaces and joiners, direction marks and
// isolates, the byte-order mark) go before white space is folded, as everywhere else in the
// program: the same name then reads the same whether a page put them in or not, and in
// whichever place it comes from.
const INVISIBLE_FORMAT = /[\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]/g;

export function clean(s, max) {
  let t = s == null ? '' : String(s);
  t = t.replace(INVISIBLE_FORMAT, '').replace(/\s+/g, ' ').trim();
  if (t.length > max) t = t.slice(0, max - 1) + '…';
  return t;
}

export function q(s) {
  return '"' + String(s).replace(/[\\"]/g, '\\$&') + '"';
}

function fnv1a(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return (h >>> 0).toString(16).padStart(8, '0');
}

// The page's side is masked with the run's secrets first: a guess at one matches nothing.
function matchText(actual, want, exact) {
  const a = maskSecrets(clean(actual, 100000));
  const w = clean(want, 100000);
  return exact ? a === w : a.toLowerCase().includes(w.toLowerCase());
}

export function errText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  try { return String(e); } catch (x) { return 'failed'; }
}

// ---- storage neutering --------------------------------------------------------------

const STORAGE_NAMES = ['localStorage', 'sessionStorage', 'indexedDB', 'cookieStore', 'caches'];
const neutered = new WeakSet();

function barProperty(obj, prop, what) {
  try {
    const thrower = function () { throw new Error(what + ' is not available to the Velkor developer agent'); };
    Object.defineProperty(obj, prop, { get: thrower, set: thrower, configurable: false });
  } catch (e) { /* a property that cannot be redefined is left alone */ }
}

function neuterWindow(w) {
  try {
    if (!w || neutered.has(w)) return;
    neutered.add(w);
    if (w.Document) barProperty(w.Document.prototype, 'cookie', 'document.cookie');
    for (const n of STORAGE_NAMES) {
      barProperty(w, n, n);
      if (w.Window) barProperty(w.Window.prototype, n, n);
    }
  } catch (e) { /* another origin: nothing to do */ }
}

function wrapFrameGetter(proto, prop) {
  try {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    if (!d || !d.get || !d.configurable) return;
    const orig = d.get;
    Object.defineProperty(proto, prop, {
      configurable: true, enumerable: d.enumerable,
      get: function () {
        const v = orig.call(this);
        try {
          if (v) neuterWindow(prop === 'contentDocument' ? v.defaultView : v);
        } catch (e) { /* cross-origin */ }
        return v;
      },
    });
  } catch (e) { /* best effort */ }
}

neuterWindow(TOP);
for (const C of [TOP.HTMLIFrameElement, TOP.HTMLFrameElement]) {
  if (!C) continue;
  wrapFrameGetter(C.prototype, 'contentDocument');
  wrapFrameGetter(C.prototype, 'contentWindow');
}

// ---- element basics ----------------------------------------------------------------

export function tagOf(el) { return (el && el.localName) || ''; }
export function attr(el, n) { try { return el.getAttribute(n); } catch (e) { return null; } }
export function viewOf(el) { return (el && el.ownerDocument && el.ownerDocument.defaultView) || TOP; }
function styleOf(el) { try { return viewOf(el).getComputedStyle(el); } catch (e) { return null; } }
export function isElement(n) { return !!n && n.nodeType === 1; }
export function inputType(el) { return String(el.type || attr(el, 'type') || 'text').toLowerCase(); }

export function isHidden(el, soft) {
  if (!soft && (attr(el, 'aria-hidden') === 'true' || el.hasAttribute('inert'))) return true;
  try {
    const cs = styleOf(el);
    if (typeof el.checkVisibility === 'function') {
      if (cs && cs.display === 'contents') return false;
      return !el.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
    }
    if (!cs) return false;
    return cs.display === 'none' || cs.visibility === 'hidden' || cs.visibility === 'collapse';
  } catch (e) {
    return false;
  }
}

export function parentOf(n) {
  if (!n) return null;
  if (n.parentElement) return n.parentElement;
  const p = n.parentNode;
  if (p && p.nodeType === 11 && p.host) return p.host;
  return null;
}

// Drawn on the page, whatever the accessibility tree says: connected, not hidden by CSS and
// with a box. A terminal or an editor paints its text in an aria-hidden layer, which a user
// reads all the same.
export function isPainted(el) {
  if (!el || !el.isConnected || isHidden(el, true)) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 || r.height > 0 || el.getClientRects().length > 0;
}

export function isVisible(el) {
  if (!el || !el.isConnected) return false;
  for (let a = el; a; a = parentOf(a)) {
    if (attr(a, 'aria-hidden') === 'true' || a.hasAttribute('inert')) return false;
  }
  return isPainted(el);
}

export function isDisabled(el) {
  try {
    if (el.disabled === true) return true;
    if (el.matches && el.matches(':disabled')) return true;
  } catch (e) { /* no such pseudo-class */ }
  return attr(el, 'aria-disabled') === 'true';
}

function isEditableHost(el) {
  return !!el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable);
}

// ---- roles --------------------------------------------------------------------------

const dataTables = new WeakMap();

function isDataTable(t) {
  if (dataTables.has(t)) return dataTables.get(t);
  let v = false;
  const r = (attr(t, 'role') || '').trim().split(/\s+/)[0].toLowerCase();
  if (r === 'table' || r === 'grid' || r === 'treegrid') v = true;
  else if (r === 'presentation' || r === 'none') v = false;
  else if (t.hasAttribute('summary') || t.hasAttribute('aria-label') || t.hasAttribute('aria-labelledby')) v = true;
  else {
    for (const c of t.children) {
      if (['caption', 'thead', 'tfoot', 'colgroup'].includes(tagOf(c))) { v = true; break; }
    }
    if (!v) {
      try { v = !!t.querySelector('th, td[scope], td[headers]'); } catch (e) { v = false; }
    }
  }
  dataTables.set(t, v);
  return v;
}

function closestTable(el) {
  for (let a = el.parentElement; a; a = a.parentElement) if (tagOf(a) === 'table') return a;
  return null;
}

export function roleOf(el) {
  const ra = attr(el, 'role');
  if (ra !== null && ra.trim()) {
    const r = ra.trim().split(/\s+/)[0].toLowerCase();
    return r === 'none' || r === 'presentation' ? null : r;
  }
  const t = tagOf(el);
  switch (t) {
    case 'a': case 'area': return el.hasAttribute('href') ? 'link' : null;
    case 'button': case 'summary': return 'button';
    case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    case 'option': return 'option';
    case 'textarea': return 'textbox';
    case 'img': return attr(el, 'alt') === '' ? null : 'img';
    case 'svg': return el.hasAttribute('aria-label') ? 'img' : null;
    case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': return 'heading';
    case 'nav': return 'navigation';
    case 'main': return 'main';
    case 'aside': return 'complementary';
    case 'form': return 'form';
    case 'article': return 'article';
    case 'dialog': return 'dialog';
    case 'header': case 'footer': {
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (['article', 'aside', 'main', 'nav', 'section'].includes(tagOf(a))) return null;
      }
      return t === 'header' ? 'banner' : 'contentinfo';
    }
    case 'section': return el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') ? 'region' : null;
    case 'ul': case 'ol': case 'menu': return 'list';
    case 'li': return 'listitem';
    case 'table': return isDataTable(el) ? 'table' : null;
    case 'tr': case 'td': case 'th': {
      const tb = closestTable(el);
      if (!tb || !isDataTable(tb)) return null;
      return t === 'tr' ? 'row' : t === 'td' ? 'cell' : 'columnheader';
    }
    case 'details': case 'fieldset': return 'group';
    case 'progress': return 'progressbar';
    case 'meter': return 'meter';
    case 'iframe': case 'frame': return 'iframe';
    case 'video': return 'video';
    case 'audio': return 'audio';
    case 'p': return 'paragraph';
    case 'hr': return 'separator';
    case 'input': {
      const ty = inputType(el);
      if (ty === 'hidden') return null;
      if (['button', 'submit', 'reset', 'image', 'file'].includes(ty)) return 'button';
      if (ty === 'checkbox') return 'checkbox';
      if (ty === 'radio') return 'radio';
      if (ty === 'range') return 'slider';
      if (ty === 'number') return 'spinbutton';
      if (ty === 'search') return 'searchbox';
      return 'textbox';
    }
    default: return null;
  }
}

function tabindexFromZero(el) {
  const t = attr(el, 'tabindex');
  if (t === null || !/^\s*[+-]?\d+\s*$/.test(t)) return false;
  return parseInt(t, 10) >= 0;
}

// Clickable without a role: a handler, an editing host or a place in the tab order.
export function clickableWithoutRole(el) {
  return el.hasAttribute('onclick') || isEditableHost(el) || tabindexFromZero(el);
}

export function isClickable(el, role) {
  return (role != null && INTERACTIVE_ROLES.has(role)) || clickableWithoutRole(el);
}

export function looksClickable(el) {
  const cs = styleOf(el);
  if (!cs || cs.cursor !== 'pointer') return false;
  const p = parentOf(el);
  const ps = p ? styleOf(p) : null;
  return !ps || ps.cursor !== 'pointer';
}

export function effectiveRole(el) {
  const r = roleOf(el);
  if (r) return r;
  return clickableWithoutRole(el) ? 'generic' : null;
}

// ---- texts and names -------------------------------------------------------------------

export function isPassword(el) { return tagOf(el) === 'input' && inputType(el) === 'password'; }

export function isSensitive(el) {
  if (!isElement(el)) return false;
  if (isPassword(el)) return true;
  const ac = attr(el, 'autocomplete');
  return !!ac && /\b(?:cc-|one-time-code|current-password|new-password)/i.test(ac);
}

export function textOf(node, depth) {
  depth = depth || 0;
  if (depth > 12 || !node || SECRET_FIELDS.has(node)) return '';
  let out = '';
  for (const c of node.childNodes) {
    if (out.length > 4 * MAX_NAME) break;
    if (c.nodeType === 3) { out += c.data; continue; }
    if (c.nodeType !== 1 || isHidden(c, false)) continue;
    const t = tagOf(c);
    if (t === 'img') { out += ' ' + (attr(c, 'alt') || ''); continue; }
    if (isPassword(c) || SECRET_FIELDS.has(c)) continue;
    const inner = textOf(c, depth + 1);
    out += ' ' + (inner.trim() ? inner : (attr(c, 'aria-label') || attr(c, 'title') || ''));
  }
  return out;
}

function labelledByText(el) {
  const ids = (attr(el, 'aria-labelledby') || '').trim();
  if (!ids) return '';
  const root = el.getRootNode();
  const parts = [];
  for (const id of ids.split(/\s+/)) {
    let r = null;
    try { r = root.getElementById ? root.getElementById(id) : el.ownerDocument.getElementById(id); } catch (e) { r = null; }
    if (r) parts.push(textOf(r, 0));
  }
  return parts.join(' ');
}

function childOfTag(el, tag) {
  for (const c of el.children) if (tagOf(c) === tag) return c;
  return null;
}

export function nameOf(el, role) {
  const tries = [];
  tries.push(() => labelledByText(el));
  tries.push(() => attr(el, 'aria-label'));
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea' || t === 'select') {
    tries.push(() => {
      const ls = el.labels ? Array.from(el.labels) : [];
      return ls.map((l) => textOf(l, 0)).join(' ');
    });
    if (t === 'input' && ['button', 'submit', 'reset'].includes(inputType(el))) {
      tries.push(() => el.value || inputType(el));
    }
    tries.push(() => attr(el, 'placeholder'));
  }
  if (t === 'img' || t === 'area') tries.push(() => attr(el, 'alt'));
  if (t === 'iframe') tries.push(() => attr(el, 'title'));
  if (t === 'fieldset') tries.push(() => { const l = childOfTag(el, 'legend'); return l ? textOf(l, 0) : ''; });
  if (t === 'table') tries.push(() => { const c = childOfTag(el, 'caption'); return c ? textOf(c, 0) : ''; });
  if (role && NAME_FROM_CONTENT.has(role)) tries.push(() => textOf(el, 0));
  tries.push(() => attr(el, 'title'));
  for (const f of tries) {
    let v = '';
    try { v = clean(f(), MAX_NAME); } catch (e) { v = ''; }
    if (v) return v;
  }
  return '';
}

export function isActive(el) {
  try { return el.ownerDocument.activeElement === el || (el.getRootNode().activeElement === el); } catch (e) { return false; }
}

export function states(el, role) {
  const out = [];
  const t = tagOf(el);
  if (isDisabled(el)) out.push('disabled');
  if (t === 'input' && (inputType(el) === 'checkbox' || inputType(el) === 'radio')) {
    if (el.indeterminate) out.push('checked=mixed');
    else if (el.checked) out.push('checked');
  } else {
    const ac = attr(el, 'aria-checked');
    if (ac === 'true') out.push('checked');
    else if (ac === 'mixed') out.push('checked=mixed');
  }
  if (attr(el, 'aria-pressed') === 'true') out.push('pressed');
  if (attr(el, 'aria-selected') === 'true' || (t === 'option' && el.selected)) out.push('selected');
  const ae = attr(el, 'aria-expanded');
  if (ae === 'true' || (t === 'details' && el.open)) out.push('expanded');
  else if (ae === 'false') out.push('collapsed');
  if (el.required === true || attr(el, 'aria-required') === 'true') out.push('required');
  if (el.readOnly === true || attr(el, 'aria-readonly') === 'true') out.push('readonly');
  if (attr(el, 'aria-invalid') === 'true') out.push('invalid');
  if (isActive(el)) out.push('focused');
  if (role === 'heading') {
    const lv = attr(el, 'aria-level');
    const m = /^h([1-6])$/.exec(t);
    out.push('level=' + (lv !== null && lv !== '' ? lv : m ? m[1] : '2'));
  }
  return out;
}

export function optionLabel(o) {
  return o.label || o.text || '';
}

export function valueOf(el) {
  if (isSensitive(el)) return '';
  const t = tagOf(el);
  if (t === 'input') {
    if (['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'hidden'].includes(inputType(el))) return '';
    return el.value || '';
  }
  if (t === 'textarea') return el.value || '';
  if (t === 'select') {
    return Array.from(el.options).filter((o) => o.selected).map((o) => clean(optionLabel(o), 60)).join(', ');
  }
  if (el.isContentEditable && isActive(el)) return el.innerText || el.textContent || '';
  if (el.hasAttribute('aria-valuenow')) return attr(el, 'aria-valuetext') || attr(el, 'aria-valuenow') || '';
  return '';
}

// ---- refs ---------------------------------------------------------------------------

const refs = new Map();
let refOf = new WeakMap();
export let nextRef = 1;

function existingRef(el) {
  const r = refOf.get(el);
  if (!r) return null;
  const w = refs.get(r);
  return w && w.deref() === el ? r : null;
}

export function refFor(el) {
  const have = existingRef(el);
  if (have) return have;
  const r = 'e' + nextRef++;
  refs.set(r, new WeakRef(el));
  refOf.set(el, r);
  if (refs.size > 60000) {
    for (const [k, w] of refs) {
      const e = w.deref();
      if (!e || !e.isConnected) refs.delete(k);
    }
  }
  return r;
}

// The ref a line would show: the element's own, or the number the next issue gives.
export function peekRef(el) {
  return existingRef(el) || 'e' + nextRef;
}

export function resolve(ref) {
  if (typeof ref !== 'string' || !/^e\d{1,7}$/.test(ref)) {
    throw new Error('not a ref: ' + String(ref).slice(0, 20));
  }
  const w = refs.get(ref);
  if (!w) {
    if (Number(ref.slice(1)) >= nextRef) {
      throw new Error('stale ref ' + ref + ': it was never issued in the document this tab shows now, so the page navigated or reloaded since the snapshot that showed it (refs belong to one document and are shared by every MCP session). Take a new snapshot.');
    }
    throw new Error('stale ref ' + ref + ': that element was removed from the page. Take a new snapshot, or use a {role, name} locator.');
  }
  const el = w.deref();
  if (!el || !el.isConnected) {
    throw new Error('stale ref ' + ref + ': that element was removed from the page (it re-rendered). Take a new snapshot, or use a {role, name} locator.');
  }
  return el;
}

// ---- walking -------------------------------------------------------------------------

export function frameDoc(el) {
  try {
    const d = el.contentDocument;
    return d && d.documentElement ? d : null;
  } catch (e) {
    return null;
  }
}

export function isFrame(el) { const t = tagOf(el); return t === 'iframe' || t === 'frame'; }

export function rootOf(doc) { return doc.body || doc.documentElement; }

// The children a walk follows: an open shadow root, the nodes assigned to a slot, or the
// element's own child nodes.
export function kidsOf(el) {
  if (el.shadowRoot) return Array.from(el.shadowRoot.childNodes);
  if (tagOf(el) === 'slot' && typeof el.assignedNodes === 'function') {
    const a = el.assignedNodes({ flatten: true });
    if (a.length) return a;
  }
  return Array.from(el.childNodes);
}

// Is `inner` inside `outer`, through shadow roots and slots?
export function containsDeep(outer, inner) {
  for (let n = inner; n; n = n.assignedSlot || parentOf(n)) {
    if (n === outer) return true;
  }
  return false;
}

// ---- locator matches -----------------------------------------------------------------
// The elements a locator matches. The search lives here, beneath the actions that use it,
// because a fingerprint counts the matches of the locator it writes for an element.

export function locParts(loc) {
  if (!loc || typeof loc !== 'object' || Array.isArray(loc)) {
    throw new Error('a locator is an object {role, name, text, css, nth, exact}');
  }
  const p = {
    role: loc.role != null && String(loc.role) !== '' ? String(loc.role).toLowerCase() : null,
    name: loc.name != null ? String(loc.name) : null,
    text: loc.text != null ? String(loc.text) : null,
    css: typeof loc.css === 'string' && loc.css.trim() ? loc.css : null,
    exact: loc.exact === true,
  };
  if (p.role === null && p.name === null && p.text === null && p.css === null) {
    throw new Error('a locator needs role, name, text or css');
  }
  if (p.css !== null) {
    try { document.querySelector(p.css); } catch (e) {
      throw new Error('invalid CSS selector ' + JSONstringify(p.css.slice(0, 80)));
    }
  }
  return p;
}

// Depth-first, document order, through open shadow roots, slots and same-origin frames;
// at most MAX_WALK elements; skipped tags and hidden elements take their subtree along.
// Answers false when it stopped at that bound with elements left unvisited.
function walkElements(soft, visit) {
  const stack = [rootOf(document)];
  let seen = 0;
  while (stack.length) {
    const el = stack.pop();
    if (!isElement(el)) continue;
    if (++seen > MAX_WALK) return false;
    if (SKIP_TAGS.has(tagOf(el)) || isHidden(el, soft)) continue;
    visit(el);
    const kids = [];
    for (const k of kidsOf(el)) if (k.nodeType === 1) kids.push(k);
    if (isFrame(el)) {
      const d = frameDoc(el);
      if (d) kids.push(rootOf(d));
    }
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return true;
}

const SKIP_SELECTOR = Array.from(SKIP_TAGS).join(', ');
const HIDDEN_FROM_TREE = '[aria-hidden="true"], [inert]';

// Whether the walk would reach `el` of its own tree (a document or a shadow root) and visit it:
// below the document's body, in no skipped tag and, unless `soft`, under no aria-hidden or
// inert element; and not hidden by CSS.
function walkReaches(el, soft) {
  try {
    if (el.closest(SKIP_SELECTOR)) return false;
    if (!soft && el.closest(HIDDEN_FROM_TREE)) return false;
    const root = el.getRootNode();
    if (root.nodeType === 9 && !rootOf(root).contains(el)) return false;
  } catch (e) {
    return false;
  }
  return !isHidden(el, true);
}

// The elements a selector matches, asked of the document itself, so the walk's bound does not
// cut them: those of `root` (a document or a shadow root) in document order, with those of the
// open shadow roots and same-origin frames inside it where their host or frame stands, as far
// as the walk would reach them.
function selectorMatches(root, css, soft, out, depth) {
  let hits;
  let all;
  try {
    hits = new Set(root.querySelectorAll(css));
    all = root.querySelectorAll('*');
  } catch (e) {
    return;
  }
  for (const el of all) {
    if (hits.has(el) && walkReaches(el, soft)) out.push(el);
    if (depth >= 20 || !(el.shadowRoot || isFrame(el))) continue;
    const inner = el.shadowRoot || frameDoc(el);
    if (inner && walkReaches(el, soft)) selectorMatches(inner, css, soft, out, depth + 1);
  }
}

export function findAll(loc, soft) {
  return findMatches(loc, soft).all;
}

// The matches, and whether the search saw the whole page (`complete`): a role or text locator
// walks at most MAX_WALK elements; a CSS locator asks the document and sees all of it.
export function findMatches(loc, soft) {
  const p = locParts(loc);
  const matches = [];
  const test = (el) => {
    const role = effectiveRole(el);
    if (p.role !== null) {
      if (role !== p.role) return;
    } else if (p.text === null && p.css === null && !role) {
      return;
    }
    if (p.name !== null && !matchText(nameOf(el, role), p.name, p.exact)) return;
    if (p.text !== null && !matchText(textOf(el, 0), p.text, p.exact)) return;
    matches.push(el);
  };
  let complete = true;
  if (p.css !== null) {
    const found = [];
    selectorMatches(document, p.css, !!soft, found, 0);
    for (const el of found) test(el);
  } else {
    complete = walkElements(!!soft, test);
  }
  if (p.text !== null && p.role === null && p.css === null && matches.length > 1) {
    const set = new Set(matches);
    const outer = new Set();
    const up = (a) => {
      let nx = a.assignedSlot || parentOf(a);
      if (!nx) { try { nx = viewOf(a).frameElement; } catch (e) { nx = null; } }
      return nx;
    };
    for (const m of matches) {
      for (let a = up(m); a; a = up(a)) if (set.has(a)) outer.add(a);
    }
    return { all: matches.filter((m) => !outer.has(m)), complete: complete };
  }
  return { all: matches, complete: complete };
}

// ---- fingerprints ---------------------------------------------------------------------

function testIdOf(el) {
  for (const a of TEST_ATTRS) {
    const v = attr(el, a);
    if (v) return v.slice(0, 80);
  }
  return null;
}

function stableToken(s) {
  if (typeof s !== 'string' || !s || s.length > 64) return false;
  if (/\d{4,}/.test(s)) return false;
  if (/[0-9a-f]{8,}/i.test(s) && /\d/.test(s)) return false;
  if (/^:r[a-z0-9]+:$/i.test(s)) return false;
  if (/^(ember|react|vue|ng|mui|radix|headlessui)/i.test(s) && /^(ember|react|vue|ng|mui|radix|headlessui).*\d/i.test(s)) return false;
  return !s.includes(':');
}

function cssEscape(s) {
  try {
    if (TOP.CSS && typeof TOP.CSS.escape === 'function') return TOP.CSS.escape(s);
  } catch (e) { /* fall through */ }
  return String(s).replace(/[^a-zA-Z0-9_-]/g, '\\$&');
}

function attrValue(v) { return '"' + String(v).replace(/[\\"]/g, '\\$&') + '"'; }

function uniqueIn(root, sel) {
  try { return root.querySelectorAll(sel).length === 1; } catch (e) { return false; }
}

function cssPath(el) {
  const segs = [];
  const doc = el.ownerDocument;
  const root = el.getRootNode();
  for (let e = el; e && segs.length < 10; e = e.parentElement) {
    const id = attr(e, 'id');
    if (id && stableToken(id) && uniqueIn(root, '#' + cssEscape(id))) { segs.unshift('#' + cssEscape(id)); break; }
    let testSel = null;
    for (const a of TEST_ATTRS) {
      const v = attr(e, a);
      if (v !== null) { testSel = '[' + a + '=' + attrValue(v) + ']'; break; }
    }
    if (testSel && uniqueIn(root, testSel)) { segs.unshift(testSel); break; }
    const t = tagOf(e);
    let seg = t;
    const nm = attr(e, 'name');
    if (['input', 'select', 'textarea', 'button', 'form'].includes(t) && nm && nm.length < 60) {
      seg += '[name=' + attrValue(nm) + ']';
    } else if (e.parentElement || e.parentNode) {
      const p = e.parentElement || e.parentNode;
      const same = Array.from(p.children || []).filter((c) => tagOf(c) === t);
      if (same.length > 1) seg += ':nth-of-type(' + (same.indexOf(e) + 1) + ')';
    }
    segs.unshift(seg);
    if (!e.parentElement || e.parentElement === doc.documentElement) break;
  }
  return segs.join(' > ');
}

export function fingerprint(el) {
  const role = effectiveRole(el);
  const name = role ? nameOf(el, role) : '';
  const t200 = clean(textOf(el, 0), 200);
  let nth = 0;
  let count = 1;
  if (role) {
    try {
      const all = findAll({ role: role, name: name, exact: true }, false);
      count = all.length;
      const i = all.indexOf(el);
      nth = i < 0 ? 0 : i;
    } catch (e) {
      nth = 0;
      count = 1;
    }
  }
  let frame = null;
  try {
    const fe = viewOf(el).frameElement;
    if (fe) frame = cssPath(fe);
  } catch (e) { frame = null; }
  const id = attr(el, 'id');
  return {
    role: role,
    name: name,
    tag: tagOf(el),
    textHash: fnv1a(t200),
    text: clean(t200, 40),
    id: id && stableToken(id) ? id : null,
    testId: testIdOf(el),
    css: cssPath(el),
    nth: nth,
    count: count,
    frame: frame,
  };
}
