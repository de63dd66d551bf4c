// ---- the element walk ------------------------------------------------------------------------
// How the library goes through the page: the children a walk follows (an open shadow root, a
// slot's assigned nodes), the documents of same-origin frames, the walk itself, bounded by
// MAX_WALK, and the elements a CSS selector matches as far as that walk would reach them.

import { MAX_WALK, SKIP_TAGS, tagOf, isElement, isHidden, parentOf, kidsOf, shadowOf } from './model.js';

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

// Is `inner` inside `outer`, through shadow roots and slots?
export function containsDeep(outer, inner) {
  for (let n = inner; n; n = n.assignedSlot || parentOf(n)) {
    if (n === outer) return true;
  }
  return false;
}

// Depth-first, document order, through open shadow roots, slots and same-origin frames;
// at most MAX_WALK elements; skipped tags and hidden elements take their subtree along.
// Answers false when it stopped at that bound with elements left unvisited.
export function walkElements(soft, visit) {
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
export function selectorMatches(root, css, soft, out, depth) {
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
    const shadow = shadowOf(el);
    if (depth >= 20 || !(shadow || isFrame(el))) continue;
    const inner = shadow || frameDoc(el);
    if (inner && walkReaches(el, soft)) selectorMatches(inner, css, soft, out, depth + 1);
  }
}

// Every element a selector matches in `root` and the open shadow roots below it, hidden or not
// and past the walk's bound: a field the screenshot cover hides, or a file input to upload into,
// counts wherever it is.
export function deepQueryAll(root, sel, out) {
  for (const e of root.querySelectorAll(sel)) out.push(e);
  for (const e of root.querySelectorAll('*')) if (e.shadowRoot) deepQueryAll(e.shadowRoot, sel, out);
  return out;
}
