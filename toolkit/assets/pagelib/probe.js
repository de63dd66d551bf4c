// ---- input probe: what the page heard of the input sent to an element -------------------
// Listeners at each window the input may reach record the events of the armed element's input
// as the page's own handlers will see them, and say where a press landed instead. The press
// guard (act.js) decides by the same reach; the probe's answer (opProbe) tells what both saw,
// so it stays with the guard.

import { nowMs, TOP, viewOf, isElement } from './model.js';
import { frameDoc, isFrame } from './walk.js';
import { coverBrief, hits, onOwnLabel } from './geometry.js';

const PROBE_EVENTS = ['pointerdown', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup', 'beforeinput', 'input'];
export const DOWN_EVENTS = ['pointerdown', 'mousedown'];
const PRESS_EVENTS = ['pointerdown', 'mousedown', 'mouseup'];

export function eventPath(ev) {
  try { return ev.composedPath(); } catch (e) { return []; }
}

// The event went to the element, into it, or to its own label or into that label (which the
// browser passes on to it).
export function reachesProbed(ev, el) {
  const path = eventPath(ev);
  if (path.includes(el)) return true;
  return path.length > 0 && isElement(path[0]) && onOwnLabel(el, path[0]);
}

// A press reaches the element also where it lands on the component that draws it (its host, or
// the part of its shadow tree around it), which the browser hands the press to. Keys are not
// pressed there: a key that went to the host did not go into a field inside it.
export function pressReaches(ev, el) {
  if (reachesProbed(ev, el)) return true;
  const path = eventPath(ev);
  return path.length > 0 && isElement(path[0]) && hits(el, path[0]);
}

export function hitBrief(ev, el) {
  try {
    const hit = eventPath(ev)[0];
    return isElement(hit) ? coverBrief(hit, el) : null;
  } catch (e) {
    return null;
  }
}
// `frame`: a frame of another origin that the last hit test found at the point, inside the
// armed element.
export const probe = { el: null, events: [], armedAt: 0, frame: null };
const probedWindows = new WeakSet();

function probeListen(w) {
  try {
    if (!w || probedWindows.has(w)) return;
    probedWindows.add(w);
    for (const t of PROBE_EVENTS) {
      w.addEventListener(t, (ev) => {
        if (!probe.el || probe.events.length >= 64) return;
        const on = pressReaches(ev, probe.el);
        const entry = { type: ev.type, trusted: ev.isTrusted, onTarget: on, hit: null };
        // What a trusted press reached instead, described now: the page may change it next.
        if (ev.isTrusted && !on && PRESS_EVENTS.includes(ev.type)) entry.hit = hitBrief(ev, probe.el);
        probe.events.push(entry);
      }, true);
    }
  } catch (e) { /* best effort */ }
}
probeListen(TOP);

export function armProbe(el) {
  probe.el = el || null;
  probe.events = [];
  probe.frame = null;
  probe.armedAt = nowMs();
  if (el) probeListen(viewOf(el));
}

export function foreignFrame(el) {
  return !!el && isFrame(el) && !frameDoc(el);
}

// Whether the armed input went into a frame of another origin: the armed element is such a
// frame, or holds the one the press was aimed at, and that frame holds the focus. The browser
// delivered it there, and only the frame's own document hears its events; this one hears none.
export function intoForeignFrame() {
  const f = foreignFrame(probe.el) ? probe.el : probe.frame;
  if (!f || !f.isConnected) return false;
  try {
    return f.getRootNode().activeElement === f;
  } catch (e) {
    return false;
  }
}

// A hidden tab draws no frames: the wait then goes on by the clock.
const FRAME_WAIT_MS = 100;

export function nextFrame() {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (!done) { done = true; resolve(); }
    };
    try { TOP.requestAnimationFrame(go); } catch (e) { /* no frames here */ }
    setTimeout(go, FRAME_WAIT_MS);
  });
}
