// ---- geometry: where an element is and what a press at a point of it reaches ---------------
// Boxes in their own window's coordinates and through the same-origin frames that hold them,
// the areas an element is seen through (its viewport and every box that clips overflow), the
// scroll that brings it into view, the points a press may aim at, what covers it there, and
// whether the page is still moving it.

import { TOP, clean, q, tagOf, attr, viewOf, inputType, isHidden, parentOf, effectiveRole, textOf, nameOf,
  refFor } from './model.js';
import { frameDoc, isFrame, containsDeep } from './walk.js';

export function rectOf(el) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) {
    const rs = el.getClientRects();
    if (rs.length) return rs[0];
  }
  return r;
}

// Whether a box keeps what overflows it from showing: a scrolling panel, a modal's body, a
// chat list. The root and a body whose overflow went to the viewport clip nothing of their own.
function clipsOverflow(a, cs) {
  const doc = a.ownerDocument;
  if (a === doc.documentElement) return false;
  if (cs.display === 'contents' || (cs.overflowX === 'visible' && cs.overflowY === 'visible')) return false;
  if (a === doc.body) {
    const root = viewOf(a).getComputedStyle(doc.documentElement);
    return root.overflowX !== 'visible' || root.overflowY !== 'visible';
  }
  return true;
}

// The areas an element is seen through, in its own window's coordinates: its window's viewport
// and the inside of every box around it that clips overflow, up through the same-origin frames
// that hold it. Above an element fixed to the viewport, the boxes around it clip nothing of it.
function clipRects(el) {
  const out = [];
  let ox = 0;
  let oy = 0;
  let node = el;
  try {
    for (let depth = 0; node && depth < 20; depth++) {
      const win = viewOf(node);
      out.push({ left: -ox, top: -oy, right: win.innerWidth - ox, bottom: win.innerHeight - oy });
      let fixed = false;
      for (let a = node; a && !fixed; a = a.assignedSlot || parentOf(a)) {
        const cs = win.getComputedStyle(a);
        if (a !== node && clipsOverflow(a, cs)) {
          const b = a.getBoundingClientRect();
          const left = b.left + a.clientLeft - ox;
          const top = b.top + a.clientTop - oy;
          out.push({ left: left, top: top, right: left + a.clientWidth, bottom: top + a.clientHeight });
        }
        fixed = cs.position === 'fixed';
      }
      const fe = win.frameElement;
      if (!fe) break;
      const o = frameOrigin(fe);
      ox += o[0];
      oy += o[1];
      node = fe;
    }
  } catch (e) { /* stop at a cross-origin parent */ }
  return out;
}

// The part of a box that shows through every area it is seen through (it may be empty).
function shownPart(r, clips) {
  let left = r.left;
  let top = r.top;
  let right = r.right;
  let bottom = r.bottom;
  for (const c of clips) {
    left = Math.max(left, c.left);
    top = Math.max(top, c.top);
    right = Math.min(right, c.right);
    bottom = Math.min(bottom, c.bottom);
  }
  return { left: left, top: top, right: right, bottom: bottom, width: right - left, height: bottom - top };
}

function wholeInView(r, clips) {
  return clips.every((c) => r.top >= c.top - 0.5 && r.left >= c.left - 0.5 &&
    r.bottom <= c.bottom + 0.5 && r.right <= c.right + 0.5);
}

function scrollCentre(el) {
  try { el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' }); } catch (e) {
    try { el.scrollIntoView(); } catch (x) { /* nothing to scroll */ }
  }
}

// Scrolling the element scrolls every box around it, and the frames that hold it, until it
// shows; a frame the engine would not scroll through is scrolled into its own window first.
export function bringIntoView(el) {
  let r = rectOf(el);
  if (wholeInView(r, clipRects(el))) return r;
  scrollCentre(el);
  r = rectOf(el);
  try {
    const fe = viewOf(el).frameElement;
    if (fe && !wholeInView(r, clipRects(el))) {
      scrollCentre(fe);
      scrollCentre(el);
      r = rectOf(el);
    }
  } catch (e) { /* cross-origin parent */ }
  return r;
}

// The part of an element's box a pointer can reach: what shows of it, or the whole box when
// nothing does (then nothing at its points is the element).
export function reachablePart(el, r) {
  const part = shownPart(r, clipRects(el));
  return part.width > 0 && part.height > 0 ? part : r;
}

const POINTS = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75], [0.5, 0.15], [0.5, 0.85]];

export function clampedPoint(r, f, win) {
  const x = Math.min(Math.max(r.left + r.width * f[0], 0), win.innerWidth - 1);
  const y = Math.min(Math.max(r.top + r.height * f[1], 0), win.innerHeight - 1);
  return [x, y];
}

function deepHit(doc, x, y) {
  let h = doc.elementFromPoint(x, y);
  for (let i = 0; h && h.shadowRoot && i < 20; i++) {
    const inner = h.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === h) break;
    h = inner;
  }
  return h;
}

// Content that takes a press for itself, even inside a label: a link in a consent text opens
// the terms, it does not tick the box.
function takesOwnPress(n) {
  const t = tagOf(n);
  if (t === 'button' || t === 'select' || t === 'textarea' || t === 'iframe' || t === 'embed' ||
    t === 'details' || t === 'summary') return true;
  if (t === 'input') return inputType(n) !== 'hidden';
  if (t === 'a') return n.hasAttribute('href');
  if (t === 'audio' || t === 'video') return n.hasAttribute('controls');
  return false;
}

// A node on the element's own label, or inside that label: a press there is a press on the
// element, as the browser passes the label's click to its control.
export function onOwnLabel(el, node) {
  for (let a = node, depth = 0; a && depth < 64; a = parentOf(a), depth++) {
    if (tagOf(a) === 'label') {
      try { return a.control === el; } catch (e) { return false; }
    }
    if (a === el || takesOwnPress(a)) return false;
  }
  return false;
}

// Whether the element a hit test found is a component that holds the target in its shadow tree
// or slots it there: the host of a shadow tree the target is drawn in, or a part of that tree
// around it. A component that draws a control of its own routinely lets its host or a wrapper
// take the pointer, and the browser hands the press to the component: it is no cover. A plain
// ancestor in the target's own tree that took the press is still one.
function holdsTarget(hit, el) {
  if (!hit || !el || hit === el) return false;
  let crossed = false;
  for (let a = el, depth = 0; a && depth < 64; depth++) {
    let up = a.assignedSlot || a.parentElement;
    let toHost = false;
    if (a.assignedSlot) {
      crossed = true;
    } else if (!up) {
      const p = a.parentNode;
      up = p && p.nodeType === 11 && p.host ? p.host : null;
      toHost = crossed = !!up;
    }
    if (up === hit) {
      if (!crossed) return false;
      if (toHost) return true;
      const root = hit.getRootNode();
      return !!root && root.nodeType === 11 && !!root.host;
    }
    a = up;
  }
  return false;
}

// Whether a press at what a hit test found is the element's: it, inside it, or the component
// that draws it.
function reachesTarget(el, hit) {
  return !!hit && (hit === el || containsDeep(el, hit) || holdsTarget(hit, el));
}

export function hits(el, hit) {
  if (!hit) return false;
  return reachesTarget(el, hit) || onOwnLabel(el, hit);
}

// The longest a role-less cover's classes run in its description.
const COVER_CLASSES = 60;

// What a hit test found, named as what covers the target: the element with a role that holds
// it (a button's label inside the button), but never an element that holds the target too (the
// panel both lie in would send the reader to the target's own container); one with no role of
// its own is named by its tag and classes.
export function describeCover(hit, doc, el) {
  let c = hit;
  const body = doc.body;
  for (let a = hit; a && a !== body; a = parentOf(a)) {
    if (el && a !== hit && containsDeep(a, el)) break;
    if (effectiveRole(a)) { c = a; break; }
  }
  const role = effectiveRole(c);
  let tag = tagOf(c);
  if (!role) {
    const cls = (attr(c, 'class') || '').trim().split(/\s+/).filter(Boolean).join('.');
    if (cls) tag += '.' + (cls.length > COVER_CLASSES ? cls.slice(0, COVER_CLASSES - 1) + '…' : cls);
  }
  return { role: role, name: role ? nameOf(c, role) : clean(textOf(c, 0), 60), tag: tag, ref: refFor(c) };
}

// The element's labels a press may go through: shown, in its own document.
function labelsOf(el) {
  let all = [];
  try { all = Array.from(el.labels || []); } catch (e) { all = []; }
  return all.filter((l) => l.isConnected && l.ownerDocument === el.ownerDocument && !isHidden(l, false));
}

// Where a press reaches the element, as a person's would: the first of its candidate points
// where `hitAt` finds the element itself or something inside it. A control too small or hidden
// to be hit itself (a switch whose input is a clipped pixel, a checkbox its own label is drawn
// over) is pressed where a person presses it, on its label: the first point of a label that
// `partOf` gives a part of that reaches it through that label, else the first of its own points
// that lands on its label. Answers the point (null when none reaches it), the label pressed
// through (or null) and what the element's first point hit.
export function aimPoint(el, part, hitAt, partOf) {
  const win = viewOf(el);
  let first = null;
  let tried = false;
  const firstWhere = (r, w, reach) => {
    for (const f of POINTS) {
      const p = clampedPoint(r, f, w);
      const h = hitAt(p);
      if (!tried) { tried = true; first = h; }
      if (reach(h)) return p;
    }
    return null;
  };
  const own = firstWhere(part, win, (h) => reachesTarget(el, h));
  if (own) return { point: own, label: null, first: first };
  const labels = labelsOf(el);
  for (const label of labels) {
    const lp = partOf(label);
    const p = lp && firstWhere(lp, win, (h) => hits(el, h));
    if (p) return { point: p, label: label, first: first };
  }
  const onLabel = firstWhere(part, win, (h) => !!h && onOwnLabel(el, h));
  if (!onLabel) return { point: null, label: null, first: first };
  return { point: onLabel, label: labels.find((l) => containsDeep(l, hitAt(onLabel))) || null, first: first };
}

// The part of an element's box in view without scrolling, or null when none of it is.
function shownBox(el) {
  const box = rectOf(el);
  if (box.width === 0 && box.height === 0) return null;
  // What a scrolling box clips away is out of view, not covered.
  const r = shownPart(box, clipRects(el));
  if (r.width < 0 || r.height < 0) return null;
  if ((r.width === 0 && box.width > 0) || (r.height === 0 && box.height > 0)) return null;
  return r;
}

export function coverOf(el) {
  try {
    const r = shownBox(el);
    if (!r) return null;
    const doc = el.ownerDocument;
    const aimed = aimPoint(el, r, (p) => deepHit(doc, p[0], p[1]), shownBox);
    if (aimed.point) return null;
    return aimed.first ? describeCover(aimed.first, doc, el) : null;
  } catch (e) {
    return null;
  }
}

// Where a frame's document starts in the frame's own window: its box and its border.
function frameOrigin(fe) {
  const r = fe.getBoundingClientRect();
  const cs = viewOf(fe).getComputedStyle(fe);
  return [r.left + (parseFloat(cs.borderLeftWidth) || 0), r.top + (parseFloat(cs.borderTopWidth) || 0)];
}

export function frameOffset(doc) {
  let x = 0;
  let y = 0;
  try {
    for (let w = doc.defaultView; w && w !== w.parent && w.frameElement; w = w.parent) {
      const o = frameOrigin(w.frameElement);
      x += o[0];
      y += o[1];
    }
  } catch (e) { /* stop at a cross-origin parent */ }
  return [x, y];
}

// The topmost element at a point of the top window's viewport, through open shadow roots and
// same-origin frames: what a trusted press there reaches (a frame of another origin is itself
// what is reached). A hit test that throws finds nothing.
export function topHit(x, y) {
  try {
    let doc = TOP.document;
    let h = null;
    for (let depth = 0; depth < 20; depth++) {
      h = deepHit(doc, x, y);
      const inner = h && isFrame(h) ? frameDoc(h) : null;
      if (!inner) return h;
      const o = frameOrigin(h);
      x -= o[0];
      y -= o[1];
      doc = inner;
    }
    return h;
  } catch (e) {
    return null;
  }
}

// An element as a message names it: its role (or tag), name and ref, lifted as for a cover of
// `el` when one is given.
export function coverBrief(hit, el) {
  const o = describeCover(hit, hit.ownerDocument, el);
  return (o.role || o.tag) + (o.name ? ' ' + q(clean(o.name, 60)) : '') + ' [ref=' + o.ref + ']';
}

// ---- motion: whether the page is still moving an element --------------------------------

// Properties whose animation changes how an element looks but never where it is: the hover
// effect a pointer's arrival starts on a button does not move it.
export const PAINT_ONLY = new Set(['color', 'background', 'background-color', 'background-position',
  'background-size', 'opacity', 'box-shadow', 'text-shadow', 'outline', 'outline-color',
  'outline-width', 'outline-offset', 'border-color', 'border-top-color', 'border-right-color',
  'border-bottom-color', 'border-left-color', 'text-decoration-color', 'caret-color', 'fill',
  'fill-opacity', 'stroke', 'stroke-opacity', 'filter', 'backdrop-filter', 'visibility']);

function kebab(name) {
  return String(name).replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

// The properties an animation or a transition changes, as CSS names them.
export function animatedProps(a) {
  if (typeof a.transitionProperty === 'string') return [kebab(a.transitionProperty)];
  const props = [];
  for (const k of a.effect.getKeyframes()) {
    for (const p of Object.keys(k)) {
      if (p !== 'offset' && p !== 'computedOffset' && p !== 'easing' && p !== 'composite') props.push(kebab(p));
    }
  }
  return props;
}

function movesBox(a) {
  const props = animatedProps(a);
  return props.length === 0 || props.some((p) => !PAINT_ONLY.has(p));
}

// A transition or a finite animation running on the element or a box around it moves it from
// frame to frame even while two measures agree (it may have started between them).
export function animatedAround(el) {
  let all = [];
  try { all = el.ownerDocument.getAnimations(); } catch (e) { return false; }
  for (const a of all) {
    try {
      if (a.playState !== 'running' || !a.effect || a.effect.getComputedTiming().endTime === Infinity) continue;
      const t = a.effect.target;
      if (t && (t === el || containsDeep(t, el)) && movesBox(a)) return true;
    } catch (e) { /* an effect without a target */ }
  }
  return false;
}

export function sameBox(a, b) {
  return Math.abs(a.left - b.left) < 0.5 && Math.abs(a.top - b.top) < 0.5 &&
    Math.abs(a.width - b.width) < 0.5 && Math.abs(a.height - b.height) < 0.5;
}
