// ---- actions: find, point, press and the synthetic input ----------------------------------

import { MAX_FIND, JSONstringify, TOP, DOC_ID, clean, tagOf, viewOf, isDisabled, effectiveRole,
  textOf, nameOf, states, optionLabel, valueOf, refFor } from './model.js';
import { findAll, fingerprint } from './locators.js';
import { aimPoint, bringIntoView, clampedPoint, coverBrief, coverOf, describeCover, frameOffset,
  hits, reachablePart, rectOf, topHit, animatedAround, sameBox } from './geometry.js';
import { openLayer, hiddenMatches, hasTarget, target } from './target.js';
import { DOWN_EVENTS, eventPath, pressReaches, hitBrief, probe, armProbe, foreignFrame,
  intoForeignFrame, nextFrame } from './probe.js';

export function opProbe() {
  const ev = probe.events;
  return {
    intoFrame: intoForeignFrame(),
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
    ...(guard.movedAfter ? { movedAfterDown: true } : {}),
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
// `box`: where the element stood once the press's own handlers had run (null when the page
// stopped the mousedown before the window heard it); `movedAfter`: whether the page moved it
// after that and before the button came up.
// `path`: the nodes the press's first down event went through, as it arrived, for the caller
// to ask which of the page's listeners heard it.
const guard = {
  el: null, presses: 0, released: 0, down: null, heard: false, stopped: null, round: 0,
  box: null, movedAfter: false, path: [],
};
const guardedWindows = new WeakSet();

function stopPress(ev) {
  const g = guard;
  if (!g.stopped) g.stopped = { type: ev.type, hit: hitBrief(ev, g.el) };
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
  if (decides) {
    g.down = pressReaches(ev, g.el);
    if (!g.path.length) g.path = eventPath(ev).filter((n) => typeof n.nodeType === 'number');
  }
  // A release with no press seen since the guard was armed is judged where it lands.
  const ours = g.down === null ? pressReaches(ev, g.el) : g.down;
  if (ours) {
    g.heard = true;
    return;
  }
  stopPress(ev);
}

// A button that jumps away on its own mousedown moved because of the press; a list that grows
// above it moves it later, before the button comes up, and the press was then no click of it.
function boxOf(el) {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top };
}

function guardPressed(ev) {
  const g = guard;
  if (g.el && ev.isTrusted && g.down === true && g.released === 0) g.box = boxOf(g.el);
}

function guardReleased(ev) {
  const g = guard;
  if (!g.el || !ev.isTrusted || g.down !== true || !g.box) return;
  const now = boxOf(g.el);
  if (Math.abs(now.x - g.box.x) > 1 || Math.abs(now.y - g.box.y) > 1) g.movedAfter = true;
}

function guardListen(w) {
  try {
    if (!w || guardedWindows.has(w)) return;
    guardedWindows.add(w);
    for (const t of GUARD_EVENTS) w.addEventListener(t, guardPress, true);
    w.addEventListener('mousedown', guardPressed, false);
    w.addEventListener('pointerup', guardReleased, true);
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
  guard.box = null;
  guard.movedAfter = false;
  guard.path = [];
  guardListen(viewOf(el));
}

// The nodes the last press's button went down through (the element, its ancestors through
// shadow roots, its document), whose own listeners may have acted on it.
export function pressPath() {
  return guard.path.slice();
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
    obscuredBy = aimed.first ? describeCover(aimed.first, aimed.first.ownerDocument, el)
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
  probe.frame = onTarget && foreignFrame(h) ? h : null;
  // The press follows this answer: from now on it may reach only the element.
  if (onTarget) armGuard(el, Math.min(3, Math.max(1, Math.floor(Number(args.presses)) || 1)));
  else disarmGuard();
  return {
    doc: DOC_ID, onTarget: onTarget, moved: moved,
    hit: reached || !h ? null : coverBrief(h, el),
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
