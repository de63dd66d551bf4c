// ---- the page as the library reads it -------------------------------------------------------
// The limits every operation keeps, the built-ins taken once, this document's identity and what
// it went through, and what the library reads of one element: whether it shows, its role, its
// name, text, states and value, and the ref a snapshot gives it. Texts and names are read in the
// flattened tree, as the page is drawn: a shadow root in its host's place, a slot standing for
// the nodes assigned to it. Where the browser's accessibility tree decides an element (a custom
// element), its answer is the element's role, name, states and value.

import { treeAnswer, treeEpoch, watchRoot } from './accessibility.js';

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

export function limitMs(v, lo, hi, dflt) {
  const n = Number(v);
  if (v == null || !Number.isFinite(n)) return dflt;
  return Math.min(hi, Math.max(lo, n));
}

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
export const SECRET_DOC_REFUSAL = 'refused: a secret was typed into this page, so no test code (evaluate, fromEval) ' +
  'runs in it until the tab loads a new page';
export const CODE_DOC_REFUSAL = 'refused: test code (evaluate, fromEval) ran in this page, so no credential is ' +
  'typed into it: load the page again before typing one';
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

// The invisible format characters that carry nothing of what is written (zero-width spaces,
// bidirectional embeddings, overrides and isolates, the byte-order mark) go before white space
// is folded, as everywhere else in the program: the same name then reads the same whether a
// page put them in or not. Joiners and direction marks stay: they are part of the text (the
// joiner makes four people one family emoji, the marks order an Arabic date), so a check that
// leaves them out compares another text.
const INVISIBLE_FORMAT = /[\u200B\u202A-\u202E\u2066-\u2069\uFEFF]/g;

// A character that the pattern \s matches: white space and line ends.
function isSpaceCode(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// What replacing each run of \s by one space gives, by a scan that cuts only where a run is not
// already one space: on a page of millions of characters (a job's whole log) the pattern's
// replace takes several times as long, and a check there has its limit to keep.
function foldSpaces(t) {
  const n = t.length;
  let parts = null;
  let from = 0;
  for (let i = 0; i < n;) {
    const c = t.charCodeAt(i);
    if (!isSpaceCode(c)) { i++; continue; }
    let j = i + 1;
    while (j < n && isSpaceCode(t.charCodeAt(j))) j++;
    if (c !== 32 || j !== i + 1) {
      if (parts === null) parts = [];
      parts.push(t.slice(from, i), ' ');
      from = j;
    }
    i = j;
  }
  if (parts === null) return t;
  parts.push(t.slice(from));
  return parts.join('');
}

export function clean(s, max) {
  let t = s == null ? '' : String(s);
  t = foldSpaces(t.replace(INVISIBLE_FORMAT, '')).trim();
  if (t.length > max) t = t.slice(0, max - 1) + '…';
  return t;
}

export function q(s) {
  return '"' + String(s).replace(/[\\"]/g, '\\$&') + '"';
}

export function errText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  try { return String(e); } catch (x) { return 'failed'; }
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
  const a = answerOf(el);
  if (a && a.props.disabled === true) return true;
  try {
    if (el.disabled === true) return true;
    if (el.matches && el.matches(':disabled')) return true;
  } catch (e) { /* no such pseudo-class */ }
  return attr(el, 'aria-disabled') === 'true';
}

function isEditableHost(el) {
  return !!el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable);
}

// Whether this document has shown the library a shadow root: until it has, no element can be
// inside one, and a plain page's walks skip asking each element where it is.
let shadowsSeen = false;

// The element's open shadow root, or null. A root the library comes upon is watched for the
// changes that make the accessibility tree's answers old.
export function shadowOf(el) {
  const root = el.shadowRoot;
  if (root) {
    shadowsSeen = true;
    watchRoot(root);
  }
  return root;
}

// The children of an element in the flattened tree: its open shadow root's, the nodes assigned
// to a slot (else the slot's own, its fallback), or its own child nodes.
function flatKids(el) {
  const root = shadowOf(el);
  if (root) return root.childNodes;
  if (tagOf(el) === 'slot' && typeof el.assignedNodes === 'function') {
    const a = el.assignedNodes({ flatten: true });
    if (a.length) return a;
  }
  return el.childNodes;
}

export function kidsOf(el) {
  return Array.from(flatKids(el));
}

// How far the browser's accessibility tree decides the element: wholly (TREE_WHOLE) for a custom
// element, which may set its role, name and states through ElementInternals where no attribute
// shows them; only its states (TREE_STATES) for a native element with a role of its own inside a
// component's shadow tree, which the component may give what the page cannot read (an option
// selected as it takes the focus); else not at all. A native element's role and name keep the
// library's own rule wherever it is, so that the same button reads the same in the page and in
// a shadow root.
const TREE_WHOLE = 2;
const TREE_STATES = 1;
function treeDecides(el) {
  // The role, name, states and value of one element are read one after the other: the
  // decision is made once for them, which a plain page's long walks would otherwise pay for.
  const epoch = treeEpoch();
  if (el === decided.el && epoch === decided.epoch) return decided.tree;
  let tree = el.localName.indexOf('-') >= 0 ? TREE_WHOLE : 0;
  if (!tree && shadowsSeen) {
    const root = el.getRootNode();
    if (root.nodeType === 11 && !!root.host && ownRoleOf(el) !== null) tree = TREE_STATES;
  }
  decided.el = el;
  decided.epoch = epoch;
  decided.tree = tree;
  return tree;
}
const decided = { el: null, epoch: -1, tree: 0 };

// What the browser's accessibility tree says of an element's states, or null where the
// library's own reading holds (a plain element, an element the tree leaves out, no answer).
export function answerOf(el) {
  return isElement(el) && treeDecides(el) >= TREE_STATES ? treeAnswer(el) : null;
}

// The same for its role, name and value, which the tree decides for custom elements alone.
function wholeAnswerOf(el) {
  return isElement(el) && treeDecides(el) === TREE_WHOLE ? treeAnswer(el) : null;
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
  const a = wholeAnswerOf(el);
  return a ? a.role : ownRoleOf(el);
}

// The role the element's attributes and tag give it.
function ownRoleOf(el) {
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

// The element whose states a check reads: the element itself, or, for a component with no role
// of its own, the control in its shadow tree that it hands them to (the input of a checkbox
// component, the button of a button component). The nodes the page slots into the component
// are not its control.
export function controlOf(el) {
  if (!el.shadowRoot || effectiveRole(el)) return el;
  const stack = Array.from(el.shadowRoot.children).reverse();
  for (let seen = 0; stack.length && seen < 2000; seen++) {
    const c = stack.pop();
    if (SKIP_TAGS.has(tagOf(c)) || isHidden(c, false)) continue;
    const r = roleOf(c);
    if (r && INTERACTIVE_ROLES.has(r)) return c;
    const kids = c.shadowRoot ? c.shadowRoot.children : c.children;
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return el;
}

// ---- texts and names -------------------------------------------------------------------

export function isPassword(el) { return tagOf(el) === 'input' && inputType(el) === 'password'; }

export function isSensitive(el) {
  if (!isElement(el)) return false;
  if (isPassword(el)) return true;
  const ac = attr(el, 'autocomplete');
  return !!ac && /\b(?:cc-|one-time-code|current-password|new-password)/i.test(ac);
}

// The nodes a text is read from: those of the flattened tree, less, when `tree` is given, the
// ones a slot brings in from outside that tree (a shadow root's element shows them, but they are
// its host's own text).
function textKids(node, tree) {
  const kids = flatKids(node);
  if (!tree || tagOf(node) !== 'slot' || kids.length === 0 || insideTree(kids[0], tree)) return kids;
  return Array.from(kids).filter((k) => insideTree(k, tree));
}

// Whether a node belongs to the tree of `root` (a document or a shadow root), or to a shadow
// tree inside it.
function insideTree(n, root) {
  for (let r = n.getRootNode(), i = 0; r && i < 64; i++) {
    if (r === root) return true;
    if (r.nodeType !== 11 || !r.host) return false;
    r = r.host.getRootNode();
  }
  return false;
}

export function textOf(node, depth, tree) {
  depth = depth || 0;
  if (depth > 12 || !node || SECRET_FIELDS.has(node)) return '';
  let out = '';
  for (const c of textKids(node, tree)) {
    if (out.length > 4 * MAX_NAME) break;
    if (c.nodeType === 3) { out += c.data; continue; }
    if (c.nodeType !== 1 || isHidden(c, false)) continue;
    const t = tagOf(c);
    if (t === 'img') { out += ' ' + (attr(c, 'alt') || ''); continue; }
    if (isPassword(c) || SECRET_FIELDS.has(c)) continue;
    const inner = textOf(c, depth + 1, tree);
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
    try {
      r = root.getElementById ? root.getElementById(id) : el.ownerDocument.getElementById(id);
    } catch (e) {
      r = null;
    }
    if (r) parts.push(textOf(r, 0));
  }
  return parts.join(' ');
}

function childOfTag(el, tag) {
  for (const c of el.children) if (tagOf(c) === tag) return c;
  return null;
}

export function nameOf(el, role) {
  const a = wholeAnswerOf(el);
  if (a) return clean(a.name, MAX_NAME);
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
  try {
    return el.ownerDocument.activeElement === el || (el.getRootNode().activeElement === el);
  } catch (e) {
    return false;
  }
}

// The state words the browser's tree gives, in the order the library writes its own.
function treeStates(a, el, role) {
  const p = a.props;
  const out = [];
  if (p.disabled === true) out.push('disabled');
  if (p.checked === 'true') out.push('checked');
  else if (p.checked === 'mixed') out.push('checked=mixed');
  if (p.pressed === 'true') out.push('pressed');
  if (p.selected === true) out.push('selected');
  if (p.expanded === true) out.push('expanded');
  else if (p.expanded === false) out.push('collapsed');
  if (p.required === true) out.push('required');
  if (p.readonly === true) out.push('readonly');
  if (p.invalid !== undefined && p.invalid !== 'false' && p.invalid !== false) out.push('invalid');
  if (isActive(el)) out.push('focused');
  if (role === 'heading') out.push('level=' + (Number.isInteger(p.level) ? p.level : 2));
  return out;
}

export function states(el, role) {
  const a = answerOf(el);
  if (a) return treeStates(a, el, role);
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

// Whether a checkbox, radio or switch is ticked (a mixed box is not).
export function isChecked(el) {
  const a = answerOf(el);
  if (a) return a.props.checked === 'true';
  if (tagOf(el) === 'input' && (inputType(el) === 'checkbox' || inputType(el) === 'radio')) return !!el.checked;
  return attr(el, 'aria-checked') === 'true';
}

export function optionLabel(o) {
  return o.label || o.text || '';
}

export function valueOf(el) {
  if (isSensitive(el)) return '';
  const a = wholeAnswerOf(el);
  if (a) return a.value;
  const t = tagOf(el);
  if (t === 'input') {
    const noValue = ['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'hidden'];
    if (noValue.includes(inputType(el))) return '';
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
      throw new Error('stale ref ' + ref +
        ': it was never issued in the document this tab shows now, so the page navigated or reloaded since the ' +
        'snapshot that showed it (refs belong to one document and are shared by every MCP session). Take a new ' +
        'snapshot.');
    }
    throw new Error('stale ref ' + ref +
      ': that element was removed from the page. Take a new snapshot, or use a {role, name} locator.');
  }
  const el = w.deref();
  if (!el || !el.isConnected) {
    throw new Error('stale ref ' + ref +
      ': that element was removed from the page (it re-rendered). Take a new snapshot, or use a {role, name} locator.');
  }
  return el;
}
