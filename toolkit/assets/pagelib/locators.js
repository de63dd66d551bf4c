// ---- locators: the elements one matches, and the one a fingerprint writes --------------------
// A locator ({role, name, text, css, nth, exact}) is read, matched against the page and named in
// messages here. A fingerprint writes a locator for an element and counts that locator's
// matches, so it sits beside the search, beneath the snapshot, the actions and the checks that
// use both.

import { knowsSecrets, maskSecrets, secretKindOf } from './mask.js';
import { MAX_WALK, JSONstringify, TOP, clean, tagOf, attr, viewOf, parentOf, effectiveRole, textOf,
  nameOf, isSecretField, kidsOf, looksClickable } from './model.js';
import { walkElements, selectorMatches, frameDoc, isFrame } from './walk.js';

// ---- what a comparison reads of an element --------------------------------------------------

// Whether the element's box cuts off what it holds: its overflow is hidden or clipped (or ends
// in an ellipsis) and its content is wider or taller than the box.
function clipsContent(el) {
  try {
    if (el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1) return false;
    const cs = viewOf(el).getComputedStyle(el);
    const cut = (v) => v === 'hidden' || v === 'clip';
    return cut(cs.overflowX) || cut(cs.overflowY) || cs.textOverflow === 'ellipsis' || tagOf(el) === 'input';
  } catch (e) {
    return false;
  }
}

// The last element below `el` (itself included) whose own text ends its text.
function lastTextHolder(el) {
  let holder = el;
  for (let n = el; n;) {
    const kids = kidsOf(n);
    let next = null;
    for (let i = kids.length - 1; i >= 0 && next === null; i--) {
      const k = kids[i];
      if (k.nodeType === 3 && k.data.trim() !== '') break;
      if (k.nodeType === 1 && (k.textContent || '').trim() !== '') next = k;
    }
    if (next === null) break;
    holder = next;
    n = next;
  }
  return holder;
}

// Whether the text of `el` ends where a box clips it: `el`, or a box between it and the element
// that holds the end of its text.
function endsClipped(el) {
  for (let n = lastTextHolder(el); n; n = parentOf(n)) {
    if (n.nodeType === 1 && clipsContent(n)) return true;
    if (n === el) break;
  }
  return false;
}

// A text of `el` as a comparison reads it: masked with the run's secrets, a beginning of one
// where the page shows it cut short (an ellipsis after it, or the end of a box that clips it).
export function comparedText(text, el) {
  const masked = maskSecrets(text);
  if (!knowsSecrets() || !el) return masked;
  const clipped = maskSecrets(text, 'clipped');
  return clipped !== masked && endsClipped(el) ? clipped : masked;
}

// The texts of the page that end in a box that clips them and show a beginning of a secret
// there, each with what a comparison reads of it, for a check that reads the page's text as a
// whole: [[text, masked], ...]. Looked for only when `text`, the page's text, shows a beginning
// of a secret that is not cut short, so that a page without one costs nothing.
export function clippedBeginnings(text) {
  const out = [];
  if (!knowsSecrets() || maskSecrets(text, 'written') === maskSecrets(text)) return out;
  const root = document.body || document.documentElement;
  const all = root.getElementsByTagName('*');
  for (let i = 0; i < all.length && i < MAX_WALK; i++) {
    const el = all[i];
    if (!clipsContent(el)) continue;
    const t = clean(el.innerText, 100000);
    const clipped = maskSecrets(t, 'clipped');
    if (clipped !== maskSecrets(t)) out.push([t, clipped]);
  }
  return out;
}

// The page's side is masked with the run's secrets first: a guess at one matches nothing.
function matchText(actual, want, exact, el) {
  const a = comparedText(clean(actual, 100000), el);
  const w = clean(want, 100000);
  return exact ? a === w : a.toLowerCase().includes(w.toLowerCase());
}

// ---- a CSS selector that compares values ----------------------------------------------------
// The browser matches a selector against the raw document, and an attribute selector compares
// an attribute's value ([value^="Pa"]): in a run that holds secrets, a selector that compares
// an attribute holding one would answer a guess at it letter by letter, whatever it is given
// to (a locator, the element a picture shows or the ones it covers, what a layout check skips).
// Such a selector is refused, saying why; one that compares no value, or only attributes that
// hold no secret, is answered as usual.

const ATTRIBUTE_OPERATORS = '~|^$*';

function isIdentChar(c) {
  return c !== undefined && (/[A-Za-z0-9_-]/.test(c) || c.charCodeAt(0) >= 0x80);
}

// The identifier that starts at `i` (escapes read), and where it ends.
function readIdent(css, i) {
  let name = '';
  while (i < css.length) {
    const c = css[i];
    if (c === '\\') {
      const hex = /^[0-9a-fA-F]{1,6}/.exec(css.slice(i + 1, i + 7));
      if (hex) {
        name += String.fromCodePoint(Math.min(parseInt(hex[0], 16), 0x10ffff));
        i += 1 + hex[0].length;
        if (/\s/.test(css[i] || '')) i++;
      } else {
        name += css[i + 1] || '';
        i += 2;
      }
    } else if (isIdentChar(c)) {
      name += c;
      i++;
    } else {
      break;
    }
  }
  return { name: name, end: i };
}

function skipSpace(css, i) {
  for (;;) {
    while (i < css.length && /\s/.test(css[i])) i++;
    if (css[i] !== '/' || css[i + 1] !== '*') return i;
    const close = css.indexOf('*/', i + 2);
    i = close < 0 ? css.length : close + 2;
  }
}

function skipString(css, i) {
  const quote = css[i];
  for (i++; i < css.length && css[i] !== quote; i++) if (css[i] === '\\') i++;
  return i + 1;
}

// A selector read far enough to tell which element each attribute comparison is made on: a
// list of complex selectors, each a run of compounds, each a run of simple selectors, a pseudo-
// class's selector argument read the same way. Nothing here judges validity: the page's own
// parser has already accepted the selector.
const SELECTOR_ARGUMENTS = new Set(['is', 'where', 'matches', '-webkit-any', 'not', 'has', 'host', 'host-context',
  'slotted', 'nth-child', 'nth-last-child', 'cue']);
// Pseudo-classes whose argument is tested on the element the compound around them stands for.
const SAME_ELEMENT = new Set(['is', 'where', 'matches', '-webkit-any', 'not', 'nth-child', 'nth-last-child']);
// Of those, the ones a broader argument only ever makes match more.
const WIDENING = new Set(['is', 'where', 'matches', '-webkit-any']);
const SIMPLE_ENDS = '[:>+~,()"\'';

function skipBalanced(css, i) {
  for (let depth = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '"' || c === "'") { i = skipString(css, i) - 1; continue; }
    if (c === '\\') { i++; continue; }
    if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return i + 1;
  }
  return css.length;
}

function readAttribute(css, i) {
  let j = skipSpace(css, i + 1);
  let id = css[j] === '*' ? { name: '*', end: j + 1 } : readIdent(css, j);
  // A namespace before the name: "ns|name", "*|name", "|name".
  if (css[id.end] === '|' && css[id.end + 1] !== '=') id = readIdent(css, id.end + 1);
  j = skipSpace(css, id.end);
  const compares = css[j] === '=' || (ATTRIBUTE_OPERATORS.includes(css[j] || '\n') && css[j + 1] === '=');
  // On to the end of the attribute selector, past its value.
  while (j < css.length && css[j] !== ']') j = css[j] === '"' || css[j] === "'" ? skipString(css, j) : j + 1;
  const name = id.name === '' || id.name === '*' ? '*' : id.name.toLowerCase();
  return { kind: 'attr', name, compares, start: i, end: Math.min(j + 1, css.length) };
}

function parseSelectorList(css, i, inside, out) {
  const list = { start: i, end: css.length, complexes: [], inside };
  let complex = { compounds: [] };
  let compound = null;
  const close = (at) => { if (compound) { compound.end = at; compound = null; } };
  const add = (simple) => {
    if (!compound) {
      compound = { start: simple.start, end: simple.end, simples: [], complex, list };
      complex.compounds.push(compound);
      out.compounds.push(compound);
    }
    simple.compound = compound;
    compound.simples.push(simple);
  };
  while (i < css.length) {
    const c = css[i];
    if (/\s/.test(c) || (c === '/' && css[i + 1] === '*')) { close(i); i = skipSpace(css, i); continue; }
    if (c === '>' || c === '+' || c === '~') { close(i); i++; continue; }
    if (c === ',') { close(i); list.complexes.push(complex); complex = { compounds: [] }; i++; continue; }
    if (c === ')' && inside) { close(i); list.end = i; break; }
    let simple;
    if (c === '[') {
      simple = readAttribute(css, i);
    } else if (c === ':') {
      let j = css[i + 1] === ':' ? i + 2 : i + 1;
      const id = readIdent(css, j);
      j = id.end;
      simple = { kind: 'pseudo', name: id.name.toLowerCase(), start: i, args: null };
      if (css[j] === '(') {
        if (SELECTOR_ARGUMENTS.has(simple.name)) {
          simple.args = parseSelectorList(css, j + 1, simple, out);
          j = Math.min(simple.args.end + 1, css.length);
        } else {
          j = skipBalanced(css, j);
        }
      }
      simple.end = Math.max(j, i + 1);
    } else {
      let j = i;
      while (j < css.length && !/\s/.test(css[j]) && !SIMPLE_ENDS.includes(css[j]) && !(css[j] === '/' && css[j + 1] === '*')) {
        j += css[j] === '\\' ? 2 : 1;
      }
      if (css[j] === '(') j = skipBalanced(css, j);
      else if (j === i) j = css[i] === '"' || css[i] === "'" ? skipString(css, i) : i + 1;
      simple = { kind: 'other', start: i, end: Math.min(j, css.length) };
    }
    add(simple);
    if (compound) compound.end = simple.end;
    i = simple.end;
  }
  close(Math.min(i, css.length));
  list.complexes.push(complex);
  return list;
}

function parseSelector(css) {
  const out = { compounds: [] };
  out.list = parseSelectorList(css, 0, null, out);
  return out;
}

const comparesIn = (name) => (s) => s.kind === 'attr' && s.compares &&
  (name === '*' || s.name === '*' || s.name === name);

function holdsComparison(simple, name) {
  if (comparesIn(name)(simple)) return true;
  if (!simple.args) return false;
  return simple.args.complexes.some(
    (cx) => cx.compounds.some((cp) => cp.simples.some((s) => holdsComparison(s, name))));
}

// The compound as it reads with every comparison of the attribute taken away, each made to
// match anything: what it then matches is every element the comparison could be made on.
function withoutComparisons(css, compound, name) {
  let text = '';
  let at = compound.start;
  for (const s of compound.simples) {
    text += css.slice(at, s.start);
    at = s.end;
    if (!holdsComparison(s, name)) text += css.slice(s.start, s.end);
    else if (s.kind === 'pseudo' && WIDENING.has(s.name)) text += css.slice(s.start, s.args.start) +
      listWithoutComparisons(css, s.args, name) + ')';
    // A negation, a position among matches, or a comparison made on another element: the
    // compound is taken as matching whatever it says.
    else text += ':where(*)';
  }
  return text + css.slice(at, compound.end);
}

function listWithoutComparisons(css, list, name) {
  let text = '';
  let at = list.start;
  for (const complex of list.complexes) {
    for (const compound of complex.compounds) {
      text += css.slice(at, compound.start) + withoutComparisons(css, compound, name);
      at = compound.end;
    }
  }
  return text + css.slice(at, list.end);
}

// The element a compound's comparison is made on is the one the compound stands for; inside
// :is(), :not() and their kin, as the last compound of its argument, that is the one the
// compound around the pseudo-class stands for.
function subjectCompound(compound) {
  for (;;) {
    const pseudo = compound.list.inside;
    const complex = compound.complex;
    if (!pseudo || !SAME_ELEMENT.has(pseudo.name) ||
      complex.compounds[complex.compounds.length - 1] !== compound) return compound;
    compound = pseudo.compound;
  }
}

// For each attribute whose value the selector compares (by its lower-case name; '*' for one
// whose name could not be read), a selector for the elements those comparisons are made on.
function comparedAttributes(css) {
  const parsed = parseSelector(css);
  const subjects = new Map();
  for (const compound of parsed.compounds) {
    for (const s of compound.simples) {
      if (s.kind !== 'attr' || !s.compares) continue;
      const list = subjects.get(s.name) || new Set();
      list.add(subjectCompound(compound));
      subjects.set(s.name, list);
    }
  }
  const out = new Map();
  for (const [name, compounds] of subjects) {
    out.set(name, Array.from(compounds, (c) => withoutComparisons(css, c, name) || '*').join(', '));
  }
  return out;
}

function canMatch(el, selector) {
  try { return el.matches(selector); } catch (e) { return true; }
}

// Why the selector must not be answered, or null: on an element of `root` (a document or a
// shadow root, with the open shadow roots and same-origin frames inside it) that the selector
// can match whatever its comparisons of an attribute say, that attribute holds a secret of the
// run, or it is `value` and a secret was typed into the field.
function secretAttributeIn(root, compared, depth) {
  let all;
  try { all = root.querySelectorAll('*'); } catch (e) { return null; }
  for (const el of all) {
    for (const [name, selector] of compared) {
      if (!canMatch(el, selector)) continue;
      if ((name === '*' || name === 'value') && isSecretField(el)) {
        return 'value, and a secret of this run was typed into a field it searches';
      }
      for (const a of Array.from(el.attributes || [])) {
        const own = String(a.localName || a.name).toLowerCase();
        if (name !== '*' && own !== name) continue;
        if (maskSecrets(a.value) !== a.value) return own +
          ', which holds a secret of this run on an element it searches';
      }
    }
    if (depth >= 20 || !(el.shadowRoot || isFrame(el))) continue;
    const inner = el.shadowRoot || frameDoc(el);
    const why = inner ? secretAttributeIn(inner, compared, depth + 1) : null;
    if (why) return why;
  }
  return null;
}

// Throws the refusal of a selector a test gave as `what` (a locator's "css", a picture's
// "selector" or "mask", a layout check's "ignore") before the page is asked anything with it.
export function refuseSecretAttributes(css, what) {
  if (!knowsSecrets()) return;
  // One the page cannot read answers nothing; the caller says it is invalid.
  try { document.querySelector(css); } catch (e) { return; }
  const compared = comparedAttributes(css);
  if (!compared.size) return;
  const why = secretAttributeIn(document, compared, 0);
  if (!why) return;
  const instead = what === 'css' ? 'locate the element by role, name or label' :
    'select the element by its id or class';
  throw new Error('refused: ' + what + '=' + JSONstringify(css.slice(0, 80)) +
    ' compares the value of the attribute ' + why +
    ', so its answer would tell a guess at that secret; instead, test the attribute alone ([name]), compare an ' +
    'attribute that holds no secret, or ' + instead);
}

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

export function findAll(loc, soft) {
  return findMatches(loc, soft).all;
}

// The matches, and whether the search saw the whole page (`complete`): a role or text locator
// walks at most MAX_WALK elements; a CSS locator asks the document and sees all of it.
export function findMatches(loc, soft) {
  const p = locParts(loc);
  const matches = [];
  const test = (el) => {
    let role = effectiveRole(el);
    // An element with no role of its own that starts the pointer cursor is `generic` in the
    // snapshot, under the name it shows there (a calendar's day, "May 10, 2030"): a test copies
    // that role and name, so they find it. Its style is read last, once the rest matched, so
    // that a search by a name stays as cheap as before on a page of many such elements.
    const styled = role === null && (p.role === 'generic' || (p.role === null && p.text === null && p.css === null));
    if (styled) {
      role = 'generic';
    } else if (p.role !== null) {
      if (role !== p.role) return;
    } else if (p.text === null && p.css === null && !role) {
      return;
    }
    if (p.name !== null && !matchText(nameOf(el, role), p.name, p.exact, el)) return;
    if (p.text !== null && !matchText(textOf(el, 0), p.text, p.exact, el)) return;
    if (styled && !looksClickable(el)) return;
    matches.push(el);
  };
  let complete = true;
  if (p.css !== null) {
    refuseSecretAttributes(p.css, 'css');
    const found = [];
    selectorMatches(document, p.css, !!soft, found, 0);
    for (const el of found) test(el);
  } else {
    complete = walkElements(!!soft, test);
  }
  if (p.text !== null && p.role === null && p.css === null && matches.length > 1) {
    const own = matches.filter((m) => !showsOthersText(m, p));
    const kept = own.length ? own : matches;
    const set = new Set(kept);
    const outer = new Set();
    const up = (a) => {
      let nx = a.assignedSlot || parentOf(a);
      if (!nx) { try { nx = viewOf(a).frameElement; } catch (e) { nx = null; } }
      return nx;
    };
    for (const m of kept) {
      for (let a = up(m); a; a = up(a)) if (set.has(a)) outer.add(a);
    }
    return { all: kept.filter((m) => !outer.has(m)), complete: complete };
  }
  return { all: matches, complete: complete };
}

// Whether a text locator matches the element only through text that is drawn there but is not
// its own, so that the element that holds the text is the match: a slot (which draws no box of
// its own), or an element of a component's shadow tree that shows its host's text through a
// slot (a button's label slot shows the text the page put inside the component).
function showsOthersText(el, p) {
  if (tagOf(el) === 'slot') return true;
  const root = el.getRootNode();
  if (root.nodeType !== 11 || !root.host) return false;
  return !matchText(textOf(el, 0, root), p.text, p.exact);
}

// What a search that found nothing must add: it did not look at the whole page.
export function walkCutNote(found) {
  return found.complete ? '' : '; the page has more than ' + MAX_WALK + ' elements; searched the first ' + MAX_WALK;
}

// What a message that lists elements adds when one of their names will read masked: the host
// masks a name that holds a secret of the run or begins like one, and the user is told why
// rather than left with a list of bullets. It depends on the page alone, never on the text a
// test looked for.
export function secretNameNote(els) {
  let kind = '';
  for (const el of els) {
    const role = effectiveRole(el);
    const k = secretKindOf(clean(role ? nameOf(el, role) : textOf(el, 0), 60));
    if (k === 'holds' || (k && !kind)) kind = k;
  }
  return kind ? ' (the element\'s name ' + kind +
    ' a secret of this run, so it is masked: locate it by css or by its label)' : '';
}

export function locDesc(loc) {
  const parts = [];
  if (loc.role != null) parts.push('role=' + loc.role);
  if (loc.name != null) parts.push('name' + (loc.exact === true ? '=' : '~') +
    JSONstringify(String(loc.name).slice(0, 80)));
  if (loc.text != null) parts.push('text' + (loc.exact === true ? '=' : '~') +
    JSONstringify(String(loc.text).slice(0, 80)));
  if (typeof loc.css === 'string' && loc.css.trim()) parts.push('css=' + JSONstringify(loc.css.slice(0, 80)));
  if (loc.nth != null) parts.push('nth=' + loc.nth);
  return parts.join(' ');
}

// ---- fingerprints ---------------------------------------------------------------------

const TEST_ATTRS = ['data-testid', 'data-test-id', 'data-test', 'data-qa', 'data-cy'];

function fnv1a(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return (h >>> 0).toString(16).padStart(8, '0');
}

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
