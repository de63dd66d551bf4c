// ---- a call's target: the one element its ref or its locator names --------------------------
// What a locator matches is the locators' own (locators.js); here a call's target must be one
// element, and a search that found none or several says why. Its hint names what covers a match
// hidden while a dialog is open, which the geometry below finds (coverOf), so it stays here.

import { MAX_FIND, JSONstringify, nowMs, TOP, DOC_ID, DOC_GUARD, CODE_DOC_REFUSAL,
  clean, q, tagOf, attr, viewOf, isElement, inputType, isHidden, parentOf, isDisabled, effectiveRole,
  isPassword, isSensitive, textOf, nameOf, isActive, states, optionLabel, valueOf, refFor, resolve,
  noteSecretField } from './model.js';
import { treeSeen, treeActing, settleTree } from './accessibility.js';
import { frameDoc, isFrame, containsDeep } from './walk.js';
import { findAll, findMatches, walkCutNote, locDesc, fingerprint, secretNameNote } from './locators.js';

export function brief(el) {
  const role = effectiveRole(el);
  const label = clean(role ? nameOf(el, role) : textOf(el, 0), 60);
  return (role || tagOf(el)) + (label ? ' ' + q(label) : '') + ' [ref=' + refFor(el) + ']';
}

function openLayer() {
  for (const sel of ['dialog[open]', '[aria-modal="true"]', '[role="dialog"]', '[role="alertdialog"]', ':popover-open']) {
    try { if (document.querySelector(sel)) return true; } catch (e) { /* unknown selector */ }
  }
  return false;
}

function hiddenMatches(loc, limit) {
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
  const list = hidden.map((h) => (h.role || 'element') + (h.name ? ' ' + q(clean(h.name, 60)) : '') + ' [ref=' + h.ref + ']').join(', ');
  if (!openLayer()) {
    return '. ' + hidden.length + ' element(s) match but are hidden by aria-hidden or inert on the page itself (no open dialog or popover was found): ' + list;
  }
  let hint = '. ' + hidden.length + ' element(s) match but are hidden from the page while something else is open on top: ' + list;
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
    if (!(i >= 0 && i < all.length)) throw new Error('nth=' + loc.nth + ' but ' + all.length + ' element(s) match ' + desc);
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

// ---- geometry -------------------------------------------------------------------------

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
function reachablePart(el, r) {
  const part = shownPart(r, clipRects(el));
  return part.width > 0 && part.height > 0 ? part : r;
}

const POINTS = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75], [0.5, 0.15], [0.5, 0.85]];

function clampedPoint(r, f, win) {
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
function onOwnLabel(el, node) {
  for (let a = node, depth = 0; a && depth < 64; a = parentOf(a), depth++) {
    if (tagOf(a) === 'label') {
      try { return a.control === el; } catch (e) { return false; }
    }
    if (a === el || takesOwnPress(a)) return false;
  }
  return false;
}

function hits(el, hit) {
  if (!hit) return false;
  return hit === el || containsDeep(el, hit) || onOwnLabel(el, hit);
}

function describeCover(hit, doc) {
  let c = hit;
  const body = doc.body;
  for (let a = hit; a && a !== body; a = parentOf(a)) {
    if (effectiveRole(a)) { c = a; break; }
  }
  const role = effectiveRole(c);
  return { role: role, name: role ? nameOf(c, role) : clean(textOf(c, 0), 60), tag: tagOf(c), ref: refFor(c) };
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
function aimPoint(el, part, hitAt, partOf) {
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
  const own = firstWhere(part, win, (h) => !!h && (h === el || containsDeep(el, h)));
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

function coverOf(el) {
  try {
    const r = shownBox(el);
    if (!r) return null;
    const doc = el.ownerDocument;
    const aimed = aimPoint(el, r, (p) => deepHit(doc, p[0], p[1]), shownBox);
    if (aimed.point) return null;
    return aimed.first ? describeCover(aimed.first, doc) : null;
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

function frameOffset(doc) {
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
function topHit(x, y) {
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

// An element as a message names it: its role (or tag), name and ref, lifted as for a cover.
function coverBrief(hit) {
  const o = describeCover(hit, hit.ownerDocument);
  return (o.role || o.tag) + (o.name ? ' ' + q(clean(o.name, 60)) : '') + ' [ref=' + o.ref + ']';
}

// ---- input probe -----------------------------------------------------------------------

const PROBE_EVENTS = ['pointerdown', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup', 'beforeinput', 'input'];
const DOWN_EVENTS = ['pointerdown', 'mousedown'];
const PRESS_EVENTS = ['pointerdown', 'mousedown', 'mouseup'];

function eventPath(ev) {
  try { return ev.composedPath(); } catch (e) { return []; }
}

// The event went to the element, into it, or to its own label or into that label (which the
// browser passes on to it).
function reachesProbed(ev, el) {
  const path = eventPath(ev);
  if (path.includes(el)) return true;
  return path.length > 0 && isElement(path[0]) && onOwnLabel(el, path[0]);
}

function hitBrief(ev) {
  try {
    const hit = eventPath(ev)[0];
    return isElement(hit) ? coverBrief(hit) : null;
  } catch (e) {
    return null;
  }
}
const probe = { el: null, events: [], armedAt: 0 };
const probedWindows = new WeakSet();

function probeListen(w) {
  try {
    if (!w || probedWindows.has(w)) return;
    probedWindows.add(w);
    for (const t of PROBE_EVENTS) {
      w.addEventListener(t, (ev) => {
        if (!probe.el || probe.events.length >= 64) return;
        const on = reachesProbed(ev, probe.el);
        const entry = { type: ev.type, trusted: ev.isTrusted, onTarget: on, hit: null };
        // What a trusted press reached instead, described now: the page may change it next.
        if (ev.isTrusted && !on && PRESS_EVENTS.includes(ev.type)) entry.hit = hitBrief(ev);
        probe.events.push(entry);
      }, true);
    }
  } catch (e) { /* best effort */ }
}
probeListen(TOP);

function armProbe(el) {
  probe.el = el || null;
  probe.events = [];
  probe.armedAt = nowMs();
  if (el) probeListen(viewOf(el));
}

export function opProbe() {
  const ev = probe.events;
  return {
    doc: DOC_ID,
    armed: !!probe.el,
    trustedMouseDown: ev.some((e) => e.trusted && (e.type === 'mousedown' || e.type === 'pointerdown')),
    trustedClick: ev.some((e) => e.trusted && e.type === 'click'),
    clickOnTarget: ev.some((e) => e.trusted && e.type === 'click' && e.onTarget),
    trustedKeyDown: ev.some((e) => e.trusted && e.type === 'keydown'),
    trustedInput: ev.some((e) => e.trusted && (e.type === 'input' || e.type === 'beforeinput')),
    untrusted: ev.filter((e) => !e.trusted).length,
    pressOnTarget: pressOnTarget(ev),
    pressStopped: pressStopped(),
  };
}

// A press the guard stopped: what it reached instead, and whether the element had heard part
// of it first (its button went down there); null when nothing was stopped.
function pressStopped() {
  const s = guard.stopped;
  return s ? { hit: s.hit, heard: guard.heard } : null;
}

// Where the trusted presses went: `down` true when every button press reached the armed
// element, `up` the same of every release (true when none came), `hit` what the first one
// that missed reached instead.
function pressOnTarget(ev) {
  const downs = ev.filter((e) => e.trusted && DOWN_EVENTS.includes(e.type));
  const ups = ev.filter((e) => e.trusted && e.type === 'mouseup');
  const missed = downs.concat(ups).find((e) => !e.onTarget);
  return {
    down: downs.length > 0 && downs.every((e) => e.onTarget),
    up: ups.every((e) => e.onTarget),
    hit: missed ? missed.hit : null,
  };
}

// ---- press guard -----------------------------------------------------------------------
// The press goes out a round trip after the look that found the element under the point, and
// the page may have put another element there in between (a list that reorders, a carousel
// that slides). The guard stops such a press in the page before any of the page's handlers
// hear it. Its listeners capture at the window, where every event of the press arrives first,
// and the library added them there when the document started, before the page's scripts ran,
// so they run before the page's own listeners there too (in a same-origin frame they are added
// when the library first aims into it, after what the frame's page added to its window before
// that).
// It polices only where the pointer's own button goes down. A press whose button went down on
// the element is the element's, as a person's is: its release and its click go wherever the
// page puts them, and what the browser or the page makes of it (a label passing its click to
// its control, a form's submit, a focus move, a picker opened under the pointer) is never
// stopped. A press whose button went down on another element is void from then on: its release
// and its click are stopped wherever they go, so that pressing again cannot press twice. A
// click with no press count comes from the keyboard, not from the mouse, and passes.

const GUARD_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick'];
// `down`: whether the current press's button went down on the element (null before it went
// down at all); `heard`: whether the element heard any of the press.
const guard = { el: null, presses: 0, released: 0, down: null, heard: false, stopped: null, round: 0 };
const guardedWindows = new WeakSet();

function stopPress(ev) {
  const g = guard;
  if (!g.stopped) g.stopped = { type: ev.type, hit: hitBrief(ev) };
  // A cancelled pointerdown would drop the mousedown, whose cancelling is what keeps the focus
  // and the selection where they are.
  if (ev.type !== 'pointerdown') ev.preventDefault();
  ev.stopImmediatePropagation();
}

function guardPress(ev) {
  const g = guard;
  if (!g.el || !ev.isTrusted) return;
  if ((ev.type === 'click' || ev.type === 'dblclick') && !ev.detail) return;
  if (ev.type === 'pointerup' && ++g.released >= g.presses) {
    // The release's mouseup and click follow in this same task; the guard ends after them.
    const round = g.round;
    setTimeout(() => { if (g.round === round) disarmGuard(); }, 0);
  }
  if (g.stopped) {
    stopPress(ev);
    return;
  }
  // The mousedown of a press follows its pointerdown, which decided already.
  const decides = ev.type === 'pointerdown' || (ev.type === 'mousedown' && g.down === null);
  if (decides) g.down = reachesProbed(ev, g.el);
  // A release with no press seen since the guard was armed is judged where it lands.
  const ours = g.down === null ? reachesProbed(ev, g.el) : g.down;
  if (ours) {
    g.heard = true;
    return;
  }
  stopPress(ev);
}

function guardListen(w) {
  try {
    if (!w || guardedWindows.has(w)) return;
    guardedWindows.add(w);
    for (const t of GUARD_EVENTS) w.addEventListener(t, guardPress, true);
  } catch (e) { /* best effort */ }
}
guardListen(TOP);

function armGuard(el, presses) {
  guard.round++;
  guard.el = el;
  guard.presses = presses;
  guard.released = 0;
  guard.down = null;
  guard.heard = false;
  guard.stopped = null;
  guardListen(viewOf(el));
}

// The last press's account stays for the probe to read; only the element goes.
function disarmGuard() {
  guard.el = null;
}

// ---- find and point ----------------------------------------------------------------------

export function opFind(args) {
  const loc = { role: args.role, name: args.name, text: args.text, css: args.css, exact: args.exact };
  let limit = Number(args.limit);
  limit = Number.isFinite(limit) ? Math.min(MAX_FIND, Math.max(1, Math.floor(limit))) : 20;
  const all = findAll(loc, false);
  const res = { doc: DOC_ID, count: all.length };
  if (all.length === 0) {
    const h = hiddenMatches(loc, Math.min(limit, 6));
    // Named by what hides them: a dialog or popover open on top, or the page's own aria-hidden
    // or inert.
    if (h.length) res[openLayer() ? 'hiddenByDialog' : 'hiddenFromAccessibility'] = h;
  }
  res.matches = all.slice(0, limit).map((el) => {
    const role = effectiveRole(el);
    const v = valueOf(el);
    return {
      ref: refFor(el), role: role, name: role ? nameOf(el, role) : '', text: clean(textOf(el, 0), 80),
      value: v ? clean(v, 80) : null, states: states(el, role), obscuredBy: coverOf(el),
    };
  });
  return res;
}

// A hidden tab draws no frames: the wait then goes on by the clock.
const FRAME_WAIT_MS = 100;

function nextFrame() {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (!done) { done = true; resolve(); }
    };
    try { TOP.requestAnimationFrame(go); } catch (e) { /* no frames here */ }
    setTimeout(go, FRAME_WAIT_MS);
  });
}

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
function animatedAround(el) {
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

function sameBox(a, b) {
  return Math.abs(a.left - b.left) < 0.5 && Math.abs(a.top - b.top) < 0.5 &&
    Math.abs(a.width - b.width) < 0.5 && Math.abs(a.height - b.height) < 0.5;
}

// The element the last point aimed at, its box then, and whether the page has drawn a frame
// since the pointer arrived there: a press goes out only while the page still shows it there.
let aim = { el: null, r: null, label: null, lr: null, arrived: false, framed: false };

// The pointer's arrival after a point: the page handles the move, then draws a frame with what
// it changed (its own frame callbacks run in that frame too, after this one). A frame drawn
// between the point and the move says nothing about the arrival, so only this one counts.
const arrivalWindows = new WeakSet();
function arrivalListen(w) {
  try {
    if (!w || arrivalWindows.has(w)) return;
    arrivalWindows.add(w);
    w.addEventListener('mousemove', (ev) => {
      const aimed = aim;
      if (!ev.isTrusted || !aimed.el || aimed.arrived) return;
      aimed.arrived = true;
      try { TOP.requestAnimationFrame(() => { aimed.framed = true; }); } catch (e) { /* no frames here */ }
    }, true);
  } catch (e) { /* best effort */ }
}
arrivalListen(TOP);

export function opPoint(args) {
  const el = target(args);
  if (isDisabled(el)) throw new Error('the element is disabled');
  const r = bringIntoView(el);
  if (r.width === 0 && r.height === 0) throw new Error('the element has no box on screen (not rendered)');
  const win = viewOf(el);
  const off = frameOffset(el.ownerDocument);
  // Tested from the top window down, as the press will go: something of the page around a
  // frame that lies over it covers the element as much as anything in its own document.
  const hitAt = (p) => topHit(p[0] + off[0], p[1] + off[1]);
  const labelPart = (label) => {
    const lr = bringIntoView(label);
    return lr.width > 0 && lr.height > 0 ? reachablePart(label, lr) : null;
  };
  const aimed = aimPoint(el, reachablePart(el, r), hitAt, labelPart);
  let chosen = aimed.point;
  let obscuredBy = null;
  if (!chosen) {
    chosen = clampedPoint(reachablePart(el, rectOf(el)), [0.5, 0.5], win);
    obscuredBy = aimed.first ? describeCover(aimed.first, aimed.first.ownerDocument)
      : { role: null, name: '', tag: '(nothing: off-screen)', ref: null };
  }
  const label = aimed.label;
  aim = { el: el, r: rectOf(el), label: label, lr: label && rectOf(label), arrived: false, framed: false };
  arrivalListen(win);
  armProbe(el);
  disarmGuard();
  const out = {
    x: chosen[0] + off[0], y: chosen[1] + off[1], ref: refFor(el), doc: DOC_ID, url: document.URL,
    fingerprint: fingerprint(el), obscuredBy: obscuredBy,
    viewport: { w: TOP.innerWidth, h: TOP.innerHeight },
  };
  if (label) out.throughLabel = { ref: refFor(label), w: Math.round(r.width), h: Math.round(r.height) };
  return out;
}

// Whether a trusted press at the point would reach the element the last point aimed at. It
// answers once the page has drawn a frame since the pointer's arrival there (the host moves the
// mouse first; with no arrival seen, as in a frame of another origin, it waits a frame of its
// own), so after the page handled the move and what that changed
// (a hover that opens a menu over it, a page that scrolls or slides it on): the element must
// still be in its document, in the box point measured, with nothing moving it, and the topmost
// element at the point must be it or inside it. `hit` names what the point reached instead.
export async function opHitTest(args) {
  if (!aim.framed) await nextFrame();
  const el = aim.el;
  const label = aim.label;
  const moved = !el || !el.isConnected || !sameBox(aim.r, rectOf(el)) || animatedAround(el) ||
    (!!label && (!label.isConnected || !sameBox(aim.lr, rectOf(label)) || animatedAround(label)));
  const h = topHit(Number(args.x), Number(args.y));
  const reached = !!el && hits(el, h);
  const onTarget = !moved && reached;
  // The press follows this answer: from now on it may reach only the element.
  if (onTarget) armGuard(el, Math.min(3, Math.max(1, Math.floor(Number(args.presses)) || 1)));
  else disarmGuard();
  return {
    doc: DOC_ID, onTarget: onTarget, moved: moved,
    hit: reached || !h ? null : coverBrief(h),
  };
}

// ---- synthetic input -------------------------------------------------------------------------

function mouse(el, type, x, y, detail) {
  const w = viewOf(el);
  const down = type === 'pointerdown' || type === 'mousedown';
  const init = {
    bubbles: true, cancelable: true, composed: true, view: w, clientX: x, clientY: y,
    button: 0, buttons: down ? 1 : 0, detail: detail || 0,
    pointerId: 1, pointerType: 'mouse', isPrimary: true,
  };
  let ev;
  if (type.startsWith('pointer')) {
    if (!w.PointerEvent) return true;
    ev = new w.PointerEvent(type, init);
  } else {
    ev = new w.MouseEvent(type, init);
  }
  return el.dispatchEvent(ev);
}

export function opClick(args) {
  const el = target(args);
  if (isDisabled(el)) throw new Error('the element is disabled');
  const r = bringIntoView(el);
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  let n = Math.floor(Number(args.clickCount));
  if (!Number.isFinite(n)) n = 1;
  n = Math.min(3, Math.max(1, n));
  const ref = refFor(el);
  const fp = fingerprint(el);
  for (let i = 1; i <= n; i++) {
    mouse(el, 'pointerover', x, y, 0);
    mouse(el, 'mouseover', x, y, 0);
    mouse(el, 'pointerdown', x, y, i);
    mouse(el, 'mousedown', x, y, i);
    try { el.focus({ preventScroll: true }); } catch (e) { /* not focusable */ }
    mouse(el, 'pointerup', x, y, i);
    mouse(el, 'mouseup', x, y, i);
    mouse(el, 'click', x, y, i);
    if (i === 2) mouse(el, 'dblclick', x, y, 2);
  }
  return { clicked: true, ref: ref, doc: DOC_ID, fingerprint: fp };
}

// A field whose text the page keeps and draws itself: an element with an EditContext, or one
// the page calls a textbox that holds the focus. Only real key strokes reach its text.
function hasEditContext(el) {
  try { return !!el.editContext; } catch (e) { return false; }
}

function drawsOwnText(el) {
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea' || el.isContentEditable) return false;
  return hasEditContext(el) || (effectiveRole(el) === 'textbox' && deepActive() === el);
}

function isTextControl(el) {
  const t = tagOf(el);
  return t === 'input' || t === 'textarea' || !!el.isContentEditable || drawsOwnText(el);
}

function checkTypable(el, allowPassword) {
  if (isPassword(el) && !allowPassword) {
    throw new Error('typing into a password field is off. The user can enable it in Velkor → Settings → Developer → "Type into password fields"');
  }
  if (isDisabled(el) || el.readOnly === true) throw new Error('the element is disabled or read-only');
  if (!isTextControl(el)) throw new Error('the element is not a text field (' + tagOf(el) + ')');
}

// The focused element, through open shadow roots and same-origin frames.
export function deepActive() {
  let a = document.activeElement;
  for (let i = 0; a && i < 20; i++) {
    if (a.shadowRoot && a.shadowRoot.activeElement) { a = a.shadowRoot.activeElement; continue; }
    if (isFrame(a)) {
      const d = frameDoc(a);
      if (d && d.activeElement) { a = d.activeElement; continue; }
    }
    break;
  }
  // Focus on the page itself is focus on nothing, unless the page is the field: the body of an
  // editor's frame that is content-editable or in design mode.
  if (a && (a === a.ownerDocument.body || a === a.ownerDocument.documentElement) && !a.isContentEditable) return null;
  return a;
}

function isEditable(el) {
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') return !isDisabled(el) && el.readOnly !== true;
  return !!el.isContentEditable || (drawsOwnText(el) && !isDisabled(el));
}

function typeTarget(args) {
  if (hasTarget(args)) return target(args);
  const a = deepActive();
  if (!a) {
    throw new Error('no element has focus: pass ref or locator, or click the field first');
  }
  if (!isEditable(a)) {
    throw new Error('the focused element is not an editable field (' + tagOf(a) + '): pass ref or locator, or click the field first');
  }
  return a;
}

function setNativeValue(el, v) {
  const proto = Object.getPrototypeOf(el);
  const d = Object.getOwnPropertyDescriptor(proto, 'value') ||
    Object.getOwnPropertyDescriptor(tagOf(el) === 'textarea' ? viewOf(el).HTMLTextAreaElement.prototype : viewOf(el).HTMLInputElement.prototype, 'value');
  if (d && d.set) d.set.call(el, v);
  else el.value = v;
}

function inputEvent(el, type, data) {
  const w = viewOf(el);
  const init = { bubbles: true, cancelable: type === 'beforeinput', composed: true, inputType: 'insertText', data: data };
  return el.dispatchEvent(w.InputEvent ? new w.InputEvent(type, init) : new w.Event(type, init));
}

export function opType(args) {
  // A secret typed with DOM events goes only into the document its field was found in.
  if (args.doc != null && String(args.doc) !== DOC_ID) throw new Error(SECRET_DOC_CHANGED);
  const el = typeTarget(args);
  checkTypable(el, args.allowPassword === true);
  if (drawsOwnText(el)) throw new Error(DRAWN_FIELD_REFUSAL);
  // The ref may now name another element than the one focusField noted (the page re-rendered):
  // the one the secret goes into is the one covered.
  if (args.doc != null) noteSecretField(el);
  bringIntoView(el);
  try { el.focus({ preventScroll: true }); } catch (e) { /* not focusable */ }
  const text = args.text == null ? '' : String(args.text);
  const append = args.append === true;
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') {
    const v = append ? el.value + text : text;
    inputEvent(el, 'beforeinput', text);
    setNativeValue(el, v);
    inputEvent(el, 'input', text);
    el.dispatchEvent(new (viewOf(el).Event)('change', { bubbles: true }));
  } else {
    const d = el.ownerDocument;
    if (!append) {
      const sel = viewOf(el).getSelection();
      const range = d.createRange();
      range.selectNodeContents(el);
      sel.removeAllRanges();
      sel.addRange(range);
    }
    d.execCommand('insertText', false, text);
  }
  const submitted = args.submit === true ? submitField(el) : null;
  return { typed: Array.from(text).length, submitted: submitted, ref: refFor(el), doc: DOC_ID, fingerprint: fingerprint(el) };
}

const DRAWN_FIELD_REFUSAL = 'the field keeps and draws its own text (an EditContext, or a textbox the page renders), ' +
  'so only real key strokes reach it: type it with input auto or native';
const SECRET_DOC_CHANGED = 'refused: the page changed before the secret was typed (a new document): nothing more was typed';

// Submits the field's form as a page script can, or presses Enter on the field; what it did.
function submitField(el) {
  const form = el.form || (el.closest ? el.closest('form') : null);
  if (form && typeof form.requestSubmit === 'function') {
    form.requestSubmit();
    return 'form';
  }
  key(el, 'Enter');
  return 'enter';
}

// ---- whole values --------------------------------------------------------------------------

// Inputs that hold one value in a fixed form. Their key strokes go into segments laid out in the
// reader's locale (a date's month first, or its day), so a text typed key by key becomes
// another value: the text is read in the value's own form and set whole.
const VALUE_FORMATS = Object.freeze(Object.assign(Object.create(null), {
  date: 'YYYY-MM-DD, as in 2030-05-17',
  time: 'HH:MM on a 24-hour clock (or HH:MM:SS), as in 14:30',
  month: 'YYYY-MM, as in 2030-05',
  week: 'YYYY-Www, as in 2030-W20',
  'datetime-local': 'YYYY-MM-DDTHH:MM, as in 2030-05-17T14:30',
  color: '#rrggbb, as in #336699',
}));
// A valid floating-point number as HTML writes one.
const FLOAT_RE = /^-?(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][-+]?\d+)?$/;

function valueType(el) {
  if (tagOf(el) !== 'input') return null;
  const ty = inputType(el);
  return ty === 'range' || VALUE_FORMATS[ty] ? ty : null;
}

function rangeFormat(el) {
  const num = (v, d) => { const n = parseFloat(v); return Number.isFinite(n) ? n : d; };
  const min = num(attr(el, 'min'), 0);
  const max = Math.max(min, num(attr(el, 'max'), 100));
  const step = String(attr(el, 'step') || '').trim().toLowerCase();
  const size = num(step, 1) > 0 ? num(step, 1) : 1;
  return 'a number from ' + min + ' to ' + max + (step === 'any' ? '' : ' in steps of ' + size);
}

// The value the field takes for the text, in the form its value property gives back, as the
// browser reads it: an input of the same kind that is never in the page is given the text. A
// range field would move a number outside its bounds or between its steps, and a colour field
// takes colours of other forms, so those are refused rather than changed.
function wholeValue(el, ty, text) {
  const probe = el.ownerDocument.createElement('input');
  probe.type = ty;
  for (const a of ['min', 'max', 'step', 'value']) {
    const v = attr(el, a);
    if (v !== null) probe.setAttribute(a, v);
  }
  let value = null;
  if (ty === 'color') {
    if (/^#[0-9a-f]{6}$/i.test(text)) value = text.toLowerCase();
  } else if (ty === 'range') {
    probe.value = text;
    if (FLOAT_RE.test(text) && Number(probe.value) === Number(text)) value = probe.value;
  } else if (text === '') {
    value = '';
  } else {
    probe.value = text;
    if (probe.value !== '') value = probe.value;
  }
  if (value === null) {
    throw new Error('the text is not a valid value for a ' + ty + ' field, which takes ' +
      (ty === 'range' ? rangeFormat(el) : VALUE_FORMATS[ty]));
  }
  return value;
}

// Sets a whole value as a person's edit of the field leaves it: the value, then input and change.
export function opSetValue(args) {
  if (args.doc != null && String(args.doc) !== DOC_ID) throw new Error(SECRET_DOC_CHANGED);
  const el = typeTarget(args);
  checkTypable(el, args.allowPassword === true);
  const ty = valueType(el);
  if (!ty) throw new Error('the element is not a date, time, range or colour field (' + tagOf(el) + ')');
  if (args.append === true) {
    throw new Error('a ' + ty + ' field holds one whole value, so append does not apply: type the whole value');
  }
  const value = wholeValue(el, ty, args.text == null ? '' : String(args.text));
  if (args.doc != null) noteSecretField(el);
  bringIntoView(el);
  try { el.focus({ preventScroll: true }); } catch (e) { /* not focusable */ }
  const W = viewOf(el);
  setNativeValue(el, value);
  el.dispatchEvent(new W.Event('input', { bubbles: true, composed: true }));
  el.dispatchEvent(new W.Event('change', { bubbles: true }));
  const matches = el.value === value;
  const submitted = args.submit === true ? submitField(el) : null;
  return { matches: matches, submitted: submitted, ref: refFor(el), doc: DOC_ID, fingerprint: fingerprint(el) };
}

// ---- what reached the field a trusted typing goes into -------------------------------------

// A field that keeps its own text (a terminal that empties its input after each key, an editor
// that draws the text of an EditContext) shows no sign of the keys in its value: whether they
// arrived is told by the trusted key and input events it received, and by the text updates of
// its EditContext. Keys that went to another element of the page are told apart from keys that
// went nowhere the page can see.
const TYPING_EVENTS = ['keydown', 'beforeinput', 'input'];
// `strokes` counts the key strokes the page received since the field was focused, wherever
// they went: each trusted keydown, and each text inserted without a key (a long text goes in
// runs of characters). Once it holds every stroke sent, what the field holds is what the keys
// made of it.
const typingSeen = { el: null, onField: false, elsewhere: null, strokes: 0, inKey: false };
const typingWindows = new WeakSet();
const typingContexts = new WeakSet();

function noteTyping(ev, onField) {
  if (!typingSeen.el || !ev.isTrusted) return;
  if (ev.type === 'keydown') {
    typingSeen.strokes++;
    typingSeen.inKey = true;
  } else if (ev.type === 'beforeinput' && !typingSeen.inKey) {
    typingSeen.strokes++;
  }
  if (onField) typingSeen.onField = true;
  else if (!typingSeen.elsewhere) typingSeen.elsewhere = hitBrief(ev) || 'another element';
}

function watchTypingIn(w) {
  try {
    if (!w || typingWindows.has(w)) return;
    typingWindows.add(w);
    for (const t of TYPING_EVENTS) {
      w.addEventListener(t, (ev) => { if (typingSeen.el) noteTyping(ev, reachesProbed(ev, typingSeen.el)); }, true);
    }
    w.addEventListener('keyup', (ev) => { if (ev.isTrusted) typingSeen.inKey = false; }, true);
  } catch (e) { /* best effort */ }
}
watchTypingIn(TOP);

function watchTyping(el) {
  typingSeen.el = el;
  typingSeen.onField = false;
  typingSeen.elsewhere = null;
  typingSeen.strokes = 0;
  typingSeen.inKey = false;
  watchTypingIn(viewOf(el));
  if (!hasEditContext(el)) return;
  const ctx = el.editContext;
  if (typingContexts.has(ctx)) return;
  typingContexts.add(ctx);
  ctx.addEventListener('textupdate', (ev) => {
    if (typingSeen.el && typingSeen.el.editContext === ctx) noteTyping(ev, true);
  });
}

// The field a trusted typing goes into, with what it held before and should hold after; its
// role, name and the text typed tell a field the page put in its place.
const pending = { el: null, before: '', expected: '', role: null, name: '', text: '', replaced: null };

function rawValue(el) {
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') return el.value;
  return (el.innerText || el.textContent || '').replace(/\n$/, '');
}

// What a field holds on either side of its selection, where the page keeps it: the text goes
// in there. Null when the field has no selection of its own, or its text cannot be told apart
// around it.
function aroundSelection(el, before) {
  const t = tagOf(el);
  try {
    if (t === 'input' || t === 'textarea') {
      const from = el.selectionStart;
      const to = el.selectionEnd;
      if (typeof from !== 'number' || typeof to !== 'number') return null;
      return [el.value.slice(0, from), el.value.slice(to)];
    }
    const sel = viewOf(el).getSelection();
    if (!sel || !sel.rangeCount) return null;
    const r = sel.getRangeAt(0);
    if (!containsDeep(el, r.startContainer) || !containsDeep(el, r.endContainer)) return null;
    const head = el.ownerDocument.createRange();
    head.selectNodeContents(el);
    const tail = head.cloneRange();
    head.setEnd(r.startContainer, r.startOffset);
    tail.setStart(r.endContainer, r.endOffset);
    const a = head.toString();
    const b = tail.toString();
    // Block breaks count in the rendered text but not in a range's: only a split that adds up
    // is one.
    if (a.length + b.length > before.length || !before.startsWith(a) || !before.endsWith(b)) return null;
    return [a, b];
  } catch (e) {
    return null;
  }
}

// Readies the focused field for keys: its content selected to be replaced, or the caret at its
// end to append. A field that holds the focus already is the page's as it stands: its
// caret, its selection and the formatting pending there (bold pressed just now) stay, so an
// appended text, or a text typed into an empty field, goes in where the page has its caret.
// Answers the text on either side of where the keys go in.
function readyField(el, held, append, drawn, before) {
  if (held && (append || before === '')) {
    return aroundSelection(el, before) || (append ? [before, ''] : ['', '']);
  }
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') {
    try {
      if (valueType(el)) { /* set whole: its selection is not the library's to change */ }
      else if (append) el.setSelectionRange(el.value.length, el.value.length);
      else el.select();
    } catch (e) { /* inputs without selection ranges stay as they are */ }
  } else if (drawn) {
    // The page keeps this field's selection in its own model, which a selection set here would
    // leave behind: the keys that clear it (select all, delete) are the caller's to send, and
    // an appended text goes in at the caret where the page holds it.
  } else {
    const sel = viewOf(el).getSelection();
    const range = el.ownerDocument.createRange();
    range.selectNodeContents(el);
    if (append) range.collapse(false);
    sel.removeAllRanges();
    sel.addRange(range);
  }
  return append ? [before, ''] : ['', ''];
}

export function opFocusField(args) {
  const el = typeTarget(args);
  checkTypable(el, args.allowPassword === true);
  const sensitive = isSensitive(el);
  // A credential may only go where the page can never read it back, so whether it may go here
  // at all is decided before the field is touched.
  const secret = args.secret === true ? sensitive : (args.secretText === true || sensitive);
  if (secret) {
    if (args.secret === true && DOC_GUARD.codeRan) throw new Error(CODE_DOC_REFUSAL);
    if (el.ownerDocument !== document) {
      throw new Error('refused: a secret is only typed into a field of the page itself, never into a frame');
    }
    noteSecretField(el);
  }
  bringIntoView(el);
  const held = deepActive() === el;
  if (!held) {
    try { el.focus({ preventScroll: true }); } catch (e) { /* not focusable */ }
  }
  const t = tagOf(el);
  const drawn = drawsOwnText(el);
  const multiline = t === 'textarea' || (t !== 'input' && (!!el.isContentEditable || drawn));
  const append = args.append === true;
  const before = rawValue(el);
  const around = readyField(el, held, append, drawn, before);
  let text = args.text == null ? '' : String(args.text);
  // A line break is one Return in a multi-line field, which the field keeps as a line feed.
  if (!multiline) text = text.replace(/[\r\n]/g, '');
  else text = text.replace(/\r\n?/g, '\n');
  const role = effectiveRole(el);
  Object.assign(pending, {
    el: el, before: before, expected: around[0] + text + around[1], role: role,
    name: role ? nameOf(el, role) : '', text: text, replaced: null,
  });
  armProbe(el);
  watchTyping(el);
  const fp = fingerprint(el);
  const out = {
    ref: refFor(el), doc: DOC_ID, url: document.URL, multiline: multiline,
    focused: el.ownerDocument.activeElement === el || isActive(el), sensitive: sensitive,
    fingerprint: fp,
    // What the field is called by its own attributes and label, for the caller to tell whether
    // it names a secret.
    ownNames: [attr(el, 'name'), attr(el, 'id'), fp.name].filter((n) => n).map((n) => clean(n, 100)),
  };
  if (valueType(el)) out.valueType = valueType(el);
  if (drawn) out.drawn = true;
  if (drawn && !append && before !== '') out.clearKeys = true;
  return out;
}

// Whether the next key of a secret would reach the field focusField chose: the field is still
// in this document and holds the focus of the whole tab (a frame that took the focus makes the
// page's active element that frame, not the field).
export function opFocusHeld() {
  const el = pending.el;
  const held = !!el && el.isConnected && el.ownerDocument === document && deepActive() === el;
  return { doc: DOC_ID, held: held };
}

// An element the page put in the field's place as it took the focus, as cells edited in place
// do: of the field's role and name, holding the focus and the text typed. Null when there is
// none.
function replacementOf(p) {
  const a = deepActive();
  if (!a || a === p.el || !p.role || !isEditable(a)) return null;
  if (effectiveRole(a) !== p.role || nameOf(a, p.role) !== p.name) return null;
  const v = rawValue(a);
  return v === p.expected || (p.text !== '' && v.includes(p.text)) ? a : null;
}

// What the field holds now, and what the keys did: `strokes` counts the key strokes the page
// received. With `afterFrame` it answers once the page has drawn a frame, after what it does to
// the text on its next frame. A field the page replaced with another that took the keys is
// followed to that one, and `replaced` names it.
export async function opCheckField(args) {
  if (args && args.afterFrame === true) await nextFrame();
  const out = { doc: DOC_ID, known: false, strokes: typingSeen.strokes };
  if (!pending.el) return Object.assign(out, { received: false });
  const v = pending.el.isConnected ? rawValue(pending.el) : null;
  if (v !== pending.expected) {
    const other = replacementOf(pending);
    if (other) {
      pending.el = other;
      pending.replaced = refFor(other);
    }
  }
  if (pending.replaced) {
    out.replaced = pending.replaced;
    return Object.assign(out, fieldState(rawValue(pending.el)), { received: true });
  }
  // What the keys reached is known even of a field the page has since replaced.
  const seen = typingSeen.el === pending.el;
  out.received = seen && typingSeen.onField;
  if (seen && !typingSeen.onField && typingSeen.elsewhere) out.elsewhere = typingSeen.elsewhere;
  return v === null ? out : Object.assign(out, fieldState(v));
}

function fieldState(v) {
  return {
    known: true, matches: v === pending.expected, changed: v !== pending.before,
    length: v.length, expectedLength: pending.expected.length,
  };
}

export function opSelect(args) {
  const el = target(args);
  if (tagOf(el) !== 'select') throw new Error('the element is not a <select> (' + tagOf(el) + ')');
  // A person cannot choose in a disabled list, so neither does a test.
  if (isDisabled(el)) throw new Error('the element is disabled');
  const wanted = (Array.isArray(args.values) ? args.values : [args.values]).map((v) => String(v));
  const opts = Array.from(el.options);
  const isHit = (o) => wanted.includes(o.value) || wanted.includes(clean(optionLabel(o), 1000));
  const hitsList = opts.filter(isHit);
  if (!hitsList.length) throw new Error('no option matches ' + JSONstringify(wanted).slice(0, 200));
  if (el.multiple) {
    for (const o of opts) o.selected = isHit(o);
  } else {
    el.value = hitsList[0].value;
  }
  const W = viewOf(el);
  el.dispatchEvent(new W.Event('input', { bubbles: true, composed: true }));
  el.dispatchEvent(new W.Event('change', { bubbles: true }));
  return {
    selected: el.multiple ? hitsList.map((o) => o.value) : el.value,
    ref: refFor(el), doc: DOC_ID, url: document.URL, fingerprint: fingerprint(el),
  };
}

function tabbables(doc) {
  const out = [];
  let all;
  try { all = doc.querySelectorAll('a[href], button, input, select, textarea, [tabindex], [contenteditable]'); } catch (e) { return out; }
  for (const e of all) {
    if (isDisabled(e) || e.tabIndex < 0 || isHidden(e, false)) continue;
    out.push(e);
  }
  return out;
}

function key(el, combo) {
  const parts = String(combo).split('+');
  const k = parts.pop() || '+';
  const mods = parts.map((m) => m.toLowerCase());
  const W = viewOf(el);
  const init = {
    key: k, code: k === ' ' ? 'Space' : k.length === 1 ? 'Key' + k.toUpperCase() : k, bubbles: true, cancelable: true, composed: true,
    shiftKey: mods.includes('shift'), ctrlKey: mods.includes('control') || mods.includes('ctrl'),
    altKey: mods.includes('alt') || mods.includes('option'), metaKey: mods.includes('meta') || mods.includes('cmd'),
  };
  let effect = null;
  const down = el.dispatchEvent(new W.KeyboardEvent('keydown', init));
  if (down && k.length === 1) el.dispatchEvent(new W.KeyboardEvent('keypress', init));
  if (down) {
    if (k === 'Enter' && tagOf(el) === 'input' && el.form && typeof el.form.requestSubmit === 'function') {
      el.form.requestSubmit();
      effect = 'submitted';
    } else if (k === 'Tab') {
      const list = tabbables(el.ownerDocument);
      if (list.length) {
        const i = list.indexOf(el);
        const n = list.length;
        const j = init.shiftKey ? (i - 1 + n) % n : (i + 1) % n;
        try { list[j].focus(); } catch (e) { /* not focusable */ }
        effect = 'focus-moved';
      }
    } else if (k === 'Escape' && el.ownerDocument.activeElement && el.ownerDocument.activeElement !== el.ownerDocument.body) {
      effect = 'escape';
    }
  }
  el.dispatchEvent(new W.KeyboardEvent('keyup', init));
  return effect;
}

const KEY_RE = /^(?:(?:Shift|Control|Ctrl|Alt|Option|Meta|Cmd)\+){0,3}(?:[A-Za-z0-9]{1,12}|[\s\S])$/u;

export function opPressKey(args) {
  const k = args.key == null ? '' : String(args.key);
  if (!KEY_RE.test(k)) throw new Error('unsupported key: use names like Enter, Tab, Escape, ArrowDown, a, Shift+Tab');
  let el = null;
  let fp = null;
  if (hasTarget(args)) {
    el = target(args);
    fp = fingerprint(el);
  } else {
    el = document.activeElement || document.body;
  }
  const effect = key(el, k);
  return { pressed: k, effect: effect, doc: DOC_ID, fingerprint: fp };
}

const NON_TEXT_INPUTS = ['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'range', 'color', 'hidden'];

export function opFocusTarget(args) {
  let el = null;
  let ref = null;
  let fp = null;
  if (hasTarget(args)) {
    el = target(args);
    bringIntoView(el);
    try { el.focus({ preventScroll: true }); } catch (e) { /* not focusable */ }
    ref = refFor(el);
    fp = fingerprint(el);
  }
  armProbe(el || document.activeElement);
  let focused;
  let editable = false;
  let activeTag = null;
  let focusUnknown = false;
  try {
    focused = el ? (el.ownerDocument.activeElement === el || isActive(el)) : !!document.activeElement && document.activeElement !== document.body;
    const a = deepActive();
    if (a) {
      activeTag = tagOf(a);
      const t = activeTag;
      if (t === 'input') editable = !isDisabled(a) && !NON_TEXT_INPUTS.includes(inputType(a));
      else if (t === 'textarea') editable = !isDisabled(a);
      else editable = !!a.isContentEditable || drawsOwnText(a);
      if (isFrame(a) && !frameDoc(a)) focusUnknown = true;
      else if (t.includes('-') && !a.shadowRoot) focusUnknown = true;
    }
  } catch (e) {
    focused = false;
    focusUnknown = true;
  }
  return { doc: DOC_ID, url: document.URL, ref: ref, fingerprint: fp, focused: focused, editable: editable, activeTag: activeTag, focusUnknown: focusUnknown };
}

export function opScroll(args) {
  let fp = null;
  const dx = Number(args.dx) || 0;
  const dy = Number(args.dy) || 0;
  const se = document.scrollingElement || document.documentElement;
  if (hasTarget(args)) {
    const el = target(args);
    fp = fingerprint(el);
    if (dx || dy) el.scrollBy({ left: dx, top: dy, behavior: 'instant' });
    else el.scrollIntoView({ block: 'center', behavior: 'instant' });
  } else if (args.to === 'top') {
    TOP.scrollTo({ top: 0, behavior: 'instant' });
  } else if (args.to === 'bottom') {
    TOP.scrollTo({ top: se.scrollHeight, behavior: 'instant' });
  } else {
    const y = args.dy == null || !Number.isFinite(Number(args.dy)) ? TOP.innerHeight * 0.8 : dy;
    TOP.scrollBy({ left: dx, top: y, behavior: 'instant' });
  }
  return {
    scrollX: TOP.scrollX, scrollY: TOP.scrollY, scrollHeight: se.scrollHeight,
    viewportHeight: TOP.innerHeight, doc: DOC_ID, fingerprint: fp,
  };
}
