// ---- a call's target: the one element its ref or its locator names --------------------------
// What a locator matches is the locators' own (locators.js); here a call's target must be one
// element, and a search that found none or several says why. Its hint names what covers a match
// hidden while a dialog is open, which geometry.js finds (coverOf), so it stays here.

import { clean, q, tagOf, isPainted, effectiveRole, textOf, nameOf, refFor, resolve } from './model.js';
import { treeSeen, treeActing, settleTree } from './accessibility.js';
import { findAll, findMatches, walkCutNote, locDesc, fingerprint,
  secretNameNote } from './locators.js';
import { coverOf } from './geometry.js';

export function brief(el) {
  const role = effectiveRole(el);
  const label = clean(role ? nameOf(el, role) : textOf(el, 0), 60);
  return (role || tagOf(el)) + (label ? ' ' + q(label) : '') + ' [ref=' + refFor(el) + ']';
}

const LAYER_SELECTOR = 'dialog[open], [aria-modal="true"], [role="dialog"], [role="alertdialog"]';
// The shadow roots searched for a layer: asked only when a search found nothing visible, so a
// bound keeps a page of thousands of components from costing more than the search did.
const MAX_LAYER_ROOTS = 5000;

// Whether a dialog or popover is open on top: one the browser draws, in the page or in an open
// shadow root. A component keeps its closed calendar or menu in the page with its role, and a
// closed popover keeps its attribute; neither is open until the browser renders it.
export function openLayer() {
  const roots = [document];
  for (let i = 0; i < roots.length && i < MAX_LAYER_ROOTS; i++) {
    const root = roots[i];
    let found = [];
    try { found = Array.from(root.querySelectorAll(LAYER_SELECTOR)); } catch (e) { found = []; }
    try {
      found = found.concat(Array.from(root.querySelectorAll(':popover-open')));
    } catch (e) {
      /* no popovers here */
    }
    if (found.some(isPainted)) return true;
    try {
      for (const el of root.querySelectorAll('*')) if (el.shadowRoot) roots.push(el.shadowRoot);
    } catch (e) { /* a root that cannot be searched holds no layer we can see */ }
  }
  return false;
}

export function hiddenMatches(loc, limit) {
  try {
    return findAll(loc, true).slice(0, limit).map((el) => {
      const role = effectiveRole(el);
      return {
        ref: refFor(el), role: role, name: role ? nameOf(el, role) : '',
        text: clean(textOf(el, 0), 80), obscuredBy: coverOf(el),
      };
    });
  } catch (e) {
    return [];
  }
}

// What a locator with a role that matched nothing could have meant: the visible elements of
// that role, as ". Visible button elements: …", or the empty text.
export function visibleOfRole(loc) {
  if (loc.role == null) return '';
  let vis = [];
  try { vis = findAll({ role: loc.role }, false).slice(0, 6); } catch (e) { vis = []; }
  return vis.length ? '. Visible ' + loc.role + ' elements: ' + vis.map(brief).join(', ') + secretNameNote(vis) : '';
}

// What a locator that matched no visible element matched all the same, as ". …": elements
// hidden from the page while a dialog or popover is open on top, or hidden by aria-hidden or
// inert on the page itself; the empty text when there are none.
export function hiddenHint(loc) {
  const hidden = hiddenMatches(loc, 6);
  if (!hidden.length) return '';
  const list = hidden.map((h) => (h.role || 'element') + (h.name ? ' ' + q(clean(h.name, 60)) : '') + ' [ref=' +
    h.ref + ']').join(', ');
  if (!openLayer()) {
    return '. ' + hidden.length +
      ' element(s) match but are hidden by aria-hidden or inert on the page itself (no open dialog or popover was ' +
      'found): ' + list;
  }
  let hint = '. ' + hidden.length +
    ' element(s) match but are hidden from the page while something else is open on top: ' + list;
  const c = hidden.find((h) => h.obscuredBy);
  if (c) {
    const o = c.obscuredBy;
    hint += '; covered by ' + (o.role || o.tag) + (o.name ? ' ' + q(clean(o.name, 60)) : '') + ' [ref=' + o.ref + ']';
  }
  return hint + '. Close it (Escape or its close button) and retry';
}

export function locate(loc) {
  const found = findMatches(loc, false);
  const all = found.all;
  const desc = locDesc(loc);
  if (loc.nth != null && all.length > 0) {
    const i = Math.floor(Number(loc.nth));
    if (!(i >= 0 && i < all.length)) throw new Error('nth=' + loc.nth + ' but ' + all.length + ' element(s) match ' +
      desc);
    return all[i];
  }
  if (all.length === 1) return all[0];
  if (all.length === 0) {
    const ofRole = visibleOfRole(loc);
    throw new Error('no visible element matches ' + desc + walkCutNote(found) + (hiddenHint(loc) || ofRole));
  }
  throw new Error(all.length + ' elements match ' + desc + ': ' + all.slice(0, 6).map(brief).join(', ') +
    (all.length > 6 ? ', …' : '') + '. Pass nth (0-based), exact=true, or a ref');
}

export function hasTarget(args) {
  return (args.ref !== undefined && args.ref !== null) || (args.locator !== undefined && args.locator !== null);
}

export function target(args) {
  let el;
  if (args.ref !== undefined && args.ref !== null) el = resolve(args.ref);
  else if (args.locator !== undefined && args.locator !== null) el = locate(args.locator);
  else throw new Error('pass ref (from a snapshot or find) or locator {role, name}');
  if (treeActing()) {
    // An action's effects come next: what the browser's accessibility tree must say of the page
    // first (the target, and the search its fingerprint makes) is asked for now.
    if (treeSeen()) fingerprint(el);
    settleTree();
  }
  return el;
}
