// ---- locators: the elements one matches, and the one a fingerprint writes --------------------
// A locator ({role, name, text, css, nth, exact}) is read, matched against the page and named in
// messages here. A fingerprint writes a locator for an element and counts that locator's
// matches, so it sits beside the search, beneath the snapshot, the actions and the checks that
// use both.

import { maskSecrets } from './mask.js';
import { MAX_WALK, JSONstringify, TOP, clean, tagOf, attr, viewOf, parentOf, effectiveRole, textOf,
  nameOf } from './model.js';
import { walkElements, selectorMatches } from './walk.js';

// The page's side is masked with the run's secrets first: a guess at one matches nothing.
function matchText(actual, want, exact) {
  const a = maskSecrets(clean(actual, 100000));
  const w = clean(want, 100000);
  return exact ? a === w : a.toLowerCase().includes(w.toLowerCase());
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

// What a search that found nothing must add: it did not look at the whole page.
export function walkCutNote(found) {
  return found.complete ? '' : '; the page has more than ' + MAX_WALK + ' elements; searched the first ' + MAX_WALK;
}

export function locDesc(loc) {
  const parts = [];
  if (loc.role != null) parts.push('role=' + loc.role);
  if (loc.name != null) parts.push('name' + (loc.exact === true ? '=' : '~') + JSONstringify(String(loc.name).slice(0, 80)));
  if (loc.text != null) parts.push('text' + (loc.exact === true ? '=' : '~') + JSONstringify(String(loc.text).slice(0, 80)));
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
