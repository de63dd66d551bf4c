// ---- action markers and cues ----------------------------------------------------------------
// Every overlay lives in a host element with a closed shadow root, aria-hidden and no pointer
// events, so the library's own reading of the page and its hit tests never see it; the
// screenshot cover (screenshot.js) is one too.

import { TOP, DOC_ID, clean, limitMs, effectiveRole, isPassword, isSensitive, nameOf } from './model.js';
import { rectOf, bringIntoView } from './geometry.js';
import { hasTarget, target } from './target.js';

const CUE_IDLE_MS = 1600;
export const Z_TOP = '2147483647';

const MARK_CSS = [
  '.box{position:fixed;border:3px solid #ff3b6b;border-radius:6px;box-shadow:0 0 0 4px rgba(255,59,107,.25);' +
    'box-sizing:border-box}',
  '.dot{position:fixed;width:18px;height:18px;margin:-9px 0 0 -9px;border-radius:50%;background:#ff3b6b;' +
    'box-shadow:0 0 0 3px #fff}',
  '.ring{position:fixed;width:18px;height:18px;margin:-12px 0 0 -12px;border-radius:50%;border:3px solid #ff3b6b;' +
    'animation:velkor-ripple 1s ease-out infinite}',
  '@keyframes velkor-ripple{from{transform:scale(1);opacity:1}to{transform:scale(4);opacity:0}}',
  '.cap{position:fixed;background:rgba(20,20,28,.92);color:#fff;font:bold 13px sans-serif;padding:4px 8px;' +
    'border-radius:4px;max-width:60vw;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;box-shadow:0 2px 8px ' +
  'rgba(0,0,0,.4)}',
  '.cap::after{content:attr(data-caption)}',
].join('\n');

const CUE_CSS = [
  '.ptr{position:fixed;left:0;top:0;width:20px;height:24px;transition:transform var(--move,0ms) cubic-bezier(.22,.8,' +
    '.3,1)}',
  '.ptr svg{width:20px;height:24px;fill:#4f46e5}',
  '.rip{position:fixed;width:30px;height:30px;margin:-15px 0 0 -15px;border-radius:50%;border:2px solid #4f46e5;' +
    'animation:velkor-cue-ripple .55s ease-out forwards}',
  '@keyframes velkor-cue-ripple{from{transform:scale(.3);opacity:.9}to{transform:scale(1.6);opacity:0}}',
  '.fring{position:fixed;border:2px solid #4f46e5;border-radius:5px;box-shadow:0 0 0 3px rgba(79,70,229,.22);' +
    'box-sizing:border-box}',
  '.lbl{position:fixed;right:14px;bottom:14px;background:#4f46e5;opacity:.94;color:#fff;font:bold 12px monospace;' +
    'padding:4px 8px;border-radius:4px;max-width:60vw;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}',
].join('\n');

const marker = { host: null, root: null, holdTimer: 0, raf: 0 };
const cueState = { box: null, last: null, idleTimer: 0 };

function importantStyle(el, decls) {
  for (const k in decls) el.style.setProperty(k, decls[k], 'important');
}

function markerHost(forCue) {
  if (marker.host && marker.host.isConnected) return marker.root;
  const h = document.createElement('velkor-test-marker');
  h.setAttribute('aria-hidden', 'true');
  importantStyle(h, { position: 'fixed', inset: '0', 'pointer-events': 'none', 'z-index': Z_TOP, display: 'block' });
  marker.root = h.attachShadow({ mode: 'closed' });
  marker.host = h;
  (forCue ? document.documentElement : (document.body || document.documentElement)).appendChild(h);
  return marker.root;
}

function div(cls, parent) {
  const d = document.createElement('div');
  d.className = cls;
  parent.appendChild(d);
  return d;
}

function stopFollow() {
  if (marker.raf) cancelAnimationFrame(marker.raf);
  marker.raf = 0;
}

function removeCues() {
  if (cueState.box) cueState.box.remove();
  cueState.box = null;
  if (cueState.idleTimer) clearTimeout(cueState.idleTimer);
  cueState.idleTimer = 0;
}

function removeMarker() {
  stopFollow();
  if (marker.holdTimer) clearTimeout(marker.holdTimer);
  marker.holdTimer = 0;
  if (marker.host) marker.host.remove();
  marker.host = null;
  marker.root = null;
}

function markerShowing() {
  return !!(marker.host && marker.host.isConnected && marker.root && marker.root.querySelector('.box, .cap'));
}

export function opMarkAction(args) {
  stopFollow();
  let el = null;
  let sensitive = false;
  let password = false;
  if (hasTarget(args)) {
    try { el = target(args); } catch (e) { el = null; }
  }
  let r = null;
  if (el) {
    sensitive = isSensitive(el);
    password = isPassword(el);
    if (el.ownerDocument === document) {
      r = bringIntoView(el);
      if (r.width === 0 && r.height === 0) r = null;
    }
  }
  removeCues();
  const root = markerHost(false);
  while (root.firstChild) root.firstChild.remove();
  const st = document.createElement('style');
  st.textContent = MARK_CSS;
  root.appendChild(st);
  const vw = TOP.innerWidth;
  const vh = TOP.innerHeight;
  const typedRaw = args.typed == null ? '' : String(args.typed);
  const typed = sensitive ? '••••••' : typedRaw.slice(0, 60);
  let caption;
  const sc = args.secretCaptions;
  if (sensitive && sc && typeof sc === 'object') caption = String((password ? sc.password : sc.other) || '');
  else caption = String(args.caption == null ? '' : args.caption);
  // A caller whose arguments do not name the element leaves {name} to the page: the name the
  // element has here, as the action's own answer will give it, else the caller's stand-in.
  // One pass, so that neither filled text is read again for the other placeholder.
  const fillName = args.nameFromPage != null;
  let named = null;
  if (fillName) {
    const role = el ? effectiveRole(el) : null;
    named = (role ? clean(nameOf(el, role), 60) : '') || String(args.nameFromPage);
  }
  let textDone = false;
  let nameDone = !fillName;
  caption = caption.replace(/\{(text|name)\}/g, (m, which) => {
    if (which === 'text' && !textDone) { textDone = true; return typed; }
    if (which === 'name' && !nameDone) { nameDone = true; return named; }
    return m;
  });
  caption = caption.slice(0, 160);
  let box = null;
  let dot = null;
  let ring = null;
  let cap = null;
  if (r) {
    box = div('box', root);
    if (args.pointer !== false) { ring = div('ring', root); dot = div('dot', root); }
  }
  if (caption) { cap = div('cap', root); cap.setAttribute('data-caption', caption); }
  const place = (rc) => {
    const cx = Math.round(rc.left + rc.width / 2);
    const cy = Math.round(rc.top + rc.height / 2);
    if (box) Object.assign(box.style,
      { left: rc.left - 4 + 'px', top: rc.top - 4 + 'px', width: rc.width + 8 + 'px', height: rc.height + 8 + 'px',
        display: '' });
    for (const d of [dot, ring]) if (d) Object.assign(d.style, { left: cx + 'px', top: cy + 'px', display: '' });
    if (cap) {
      const top = rc.bottom + 44 <= TOP.innerHeight ? rc.bottom + 12 : Math.max(8, rc.top - 40);
      const left = Math.min(Math.max(rc.left, 8), Math.max(8, TOP.innerWidth - 320));
      Object.assign(cap.style, { left: left + 'px', top: top + 'px', display: '' });
    }
    return [cx, cy];
  };
  let point = [null, null];
  if (r) point = place(r);
  else if (cap) Object.assign(cap.style, { left: '12px', top: '12px' });
  if (r) {
    const follow = () => {
      marker.raf = 0;
      if (!marker.host || !marker.host.isConnected) return;
      const fr = el.isConnected ? rectOf(el) : null;
      if (!fr || (fr.width === 0 && fr.height === 0)) {
        for (const d of [box, dot, ring, cap]) if (d) d.style.display = 'none';
      } else {
        place(fr);
      }
      marker.raf = requestAnimationFrame(follow);
    };
    marker.raf = requestAnimationFrame(follow);
  }
  if (marker.holdTimer) clearTimeout(marker.holdTimer);
  const hold = limitMs(args.holdMs, 300, 15000, 2500);
  marker.holdTimer = setTimeout(removeMarker, hold);
  return {
    found: !!r, sensitive: sensitive, password: password, x: point[0], y: point[1], vw: vw, vh: vh,
    box: r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null,
  };
}

export function opClearMarks() {
  removeCues();
  removeMarker();
  return { cleared: true };
}

function cueSheet(root) {
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(CUE_CSS);
    root.adoptedStyleSheets = [sheet];
    return;
  } catch (e) { /* constructed sheets unavailable */ }
  const st = document.createElement('style');
  st.textContent = CUE_CSS;
  root.appendChild(st);
}

function cueIdleAfter(ms) {
  if (cueState.idleTimer) clearTimeout(cueState.idleTimer);
  cueState.idleTimer = setTimeout(() => {
    removeCues();
    cueState.last = null;
    if (!markerShowing()) removeMarker();
  }, ms);
}

function cueBox() {
  const root = markerHost(true);
  if (!cueState.box || !cueState.box.isConnected) {
    cueSheet(root);
    cueState.box = div('cues', root);
  }
  return cueState.box;
}

export function opCue(args) {
  if (markerShowing()) return { drawn: false };
  const kind = String(args.kind || '');
  if (kind === 'fetch' || kind === 'upload') {
    const text = kind === 'fetch'
      ? ('velkor.fetch ' + String(args.method || 'GET') + ' ' + String(args.path || '')).slice(0, 120)
      : 'velkor.upload ' + String(args.label || '');
    const b = cueBox();
    while (b.firstChild) b.firstChild.remove();
    div('lbl', b).textContent = text;
    cueIdleAfter(CUE_IDLE_MS);
    return { drawn: true, doc: DOC_ID };
  }
  if (!['click', 'type', 'select', 'key'].includes(kind)) return { drawn: false };
  let el = null;
  try {
    if (hasTarget(args)) el = target(args);
    else if (kind === 'key') {
      const a = document.activeElement;
      if (a && a !== document.body && a !== document.documentElement) el = a;
    }
  } catch (e) { el = null; }
  if (!el || el.ownerDocument !== document) return { drawn: false };
  const r = bringIntoView(el);
  if (r.width === 0 && r.height === 0) return { drawn: false };
  const move = limitMs(args.moveMs, 0, 1000, 0);
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const from = cueState.last || [Math.max(0, cx - 70), Math.max(0, cy - 50)];
  const b = cueBox();
  while (b.firstChild) b.firstChild.remove();
  const ptr = div('ptr', b);
  ptr.innerHTML = '<svg viewBox="0 0 20 24"><path d="M1 1 L1 19 L6 14 L10 23 L13 22 L9 13 L16 13 Z"/></svg>';
  ptr.style.setProperty('--move', move + 'ms');
  ptr.style.transform = 'translate(' + from[0] + 'px,' + from[1] + 'px)';
  void ptr.getBoundingClientRect();
  ptr.style.transform = 'translate(' + cx + 'px,' + cy + 'px)';
  cueState.last = [cx, cy];
  if (kind !== 'click') {
    const f = div('fring', b);
    Object.assign(f.style,
      { left: r.left - 3 + 'px', top: r.top - 3 + 'px', width: r.width + 6 + 'px', height: r.height + 6 + 'px' });
  } else {
    setTimeout(() => {
      if (!cueState.box) return;
      const rp = div('rip', cueState.box);
      Object.assign(rp.style, { left: cx + 'px', top: cy + 'px' });
      setTimeout(() => rp.remove(), 700);
    }, move);
  }
  cueIdleAfter(CUE_IDLE_MS + move);
  return { drawn: true, doc: DOC_ID };
}

export function opCueHide() {
  const had = !!cueState.box;
  if (cueState.box) cueState.box.style.display = 'none';
  return { hidden: had };
}
