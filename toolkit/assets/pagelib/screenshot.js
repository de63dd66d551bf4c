// ---- screenshot cover ----------------------------------------------------------------------
// Opaque boxes over every sensitive input, every field a secret was typed into and the elements a
// screenshot names, painted into the page so that the picture leaves the engine already covered.
// The cover is checked again after the capture; a page that removed or restyled it, or moved a
// field it hides out from under it, makes the picture worthless.
//
// The boxes sit in a layer of the browser's top layer, shown after every layer the page has open:
// no z-index brings an element above a modal dialog or an open popover, but a layer shown later
// is drawn above them. The layer is a manual popover inside the cover's closed shadow root, so it
// takes no focus, closes no popover of the page, and its toggle events never leave that root. A
// layer the page opens while the picture is taken goes above the cover, so the picture is then
// not trusted; the next one shows the cover last again.
//
// While something secret is covered, the page's running animations that could move it are held
// still, so that in whatever frame the engine photographs, a field stands where its box was
// drawn: comparing the field before and after the picture says nothing of an animation that took
// it away and brought it back in between.
//
// A picture with nothing to cover (no field to hide has a box, no drawer) puts nothing into the
// page: every change to the document costs the engine a frame drawn anew before it can
// photograph it. Such a shot still owns a token, and its end still checks that no field the
// cover would hide stood in the picture, so a field that showed up meanwhile makes it untrusted
// like one that outran a drawn box.
//
// The page's own script may move a field too (a carousel, a slider, a shake), which no
// animation to hold tells: so every covered field's box is watched in every frame the engine
// draws while the picture is taken (an animation frame, and a resize observer whose callback
// comes after the page's own frame callbacks and layout, just before the frame is painted), and
// a box that stood outside its cover at any moment makes the picture untrusted.
//
// While a view transition runs, the engine paints the page's old look (taken before the cover
// was drawn) above everything, the top layer included: no cover can be trusted then. A shot
// waits for a running transition to end before it draws its cover, and one that starts while the
// picture is taken makes the picture untrusted, so that it is taken again once the transition
// is over.

import { TOP, nowMs, isSensitive, parentOf, secretFields } from './model.js';
import { PAINT_ONLY, animatedProps } from './geometry.js';
import { deepQueryAll } from './walk.js';
import { refuseSecretAttributes } from './locators.js';
import { Z_TOP } from './marks.js';

// `drawn` maps each covered element to the box drawn over it, for the state to check that the
// cover still hides it. `held` lists the animations held still with the playback rate each had.
// `bare` marks a shot that drew nothing and so has no host.
// `moved` is set by the watch of the covered boxes (`watch`: its frame callback, its observer and
// the element it resizes each frame); `generation` counts the shots begun and ended, so that a
// shot that waited for a view transition draws nothing once another call has ended it.
const SHOT_MAX_MASKS = 500;

const shot = { host: null, root: null, layer: null, bare: false, onTop: false, raised: false, watched: [],
  fullscreen: null, held: [], holdTimer: 0, token: null, style: '', expected: 0, counter: 0, drawn: new Map(),
  moved: false, watch: null, generation: 0 };

// Every declaration !important, which beats any rule of the page.
const SHOT_HOST_CSS = 'position:absolute!important;left:0!important;top:0!important;width:0!important;' +
  'height:0!important;overflow:visible!important;pointer-events:none!important;z-index:2147483647!important;' +
  'display:block!important;visibility:visible!important;opacity:1!important;transform:none!important;' +
  'filter:none!important;clip-path:none!important;mix-blend-mode:normal!important;clip:auto!important;' +
  'mask:none!important;contain:none!important;content-visibility:visible!important;zoom:1!important;';
// The layer undoes what the engine's own sheet gives a popover (centred, bordered, padded, with a
// background and a backdrop); no rule of the page reaches into the closed root.
const SHOT_LAYER_CSS = '.layer{position:absolute;inset:auto;left:0;top:0;width:0;height:0;margin:0;border:0;' +
  'padding:0;overflow:visible;background:none;pointer-events:none;opacity:1;transform:none;' +
  'filter:none;clip-path:none}.layer::backdrop{display:none}';
// Longer than any picture takes (its page calls and the capture each have their own limit), so a
// shot whose end never comes still lets the page's animations run on.
const SHOT_HOLD_MAX_MS = 30000;
// A transform moves how its own target and what it holds are drawn, nothing else.
const TRANSFORMS = new Set(['transform', 'translate', 'rotate', 'scale']);

function removeCover() {
  stopWatching();
  shot.moved = false;
  releaseAnimations();
  for (const w of shot.watched) w.removeEventListener('beforetoggle', noteLayerOpening, true);
  shot.watched = [];
  if (shot.layer && shot.onTop) {
    try { shot.layer.hidePopover(); } catch (e) { /* already hidden with its host */ }
  }
  if (shot.host) shot.host.remove();
  shot.host = null;
  shot.root = null;
  shot.layer = null;
  shot.bare = false;
  shot.onTop = false;
  shot.raised = false;
  shot.fullscreen = null;
  shot.token = null;
  shot.drawn = new Map();
}

function shotDeep(sel, onlyInputs) {
  let all;
  try { all = deepQueryAll(document, sel, []); } catch (e) {
    throw new Error('invalid CSS selector: ' + String(sel).slice(0, 80));
  }
  return onlyInputs ? all.filter(isSensitive) : all;
}

function hasBox(el) {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

function firstBoxed(sel) {
  for (const e of shotDeep(sel, false)) if (hasBox(e)) return e;
  return null;
}

// The documents of this page's frames of the same origin, each with the offset of its frame's
// content box in this document's viewport. Frames of another origin cannot be reached.
function sameOriginFrames(doc, dx, dy, out, depth) {
  if (depth > 8) return out;
  for (const f of doc.querySelectorAll('iframe, frame')) {
    let inner = null;
    try { inner = f.contentDocument; } catch (e) { inner = null; }
    if (!inner || !inner.documentElement) continue;
    const r = f.getBoundingClientRect();
    let padLeft = 0;
    let padTop = 0;
    try {
      const cs = getComputedStyle(f);
      padLeft = parseFloat(cs.paddingLeft) || 0;
      padTop = parseFloat(cs.paddingTop) || 0;
    } catch (e) { /* no style: no padding */ }
    const x = dx + r.left + f.clientLeft + padLeft;
    const y = dy + r.top + f.clientTop + padTop;
    out.push({ doc: inner, dx: x, dy: y });
    sameOriginFrames(inner, x, y, out, depth + 1);
  }
  return out;
}

// The elements every screenshot covers on its own, each with the offset of its frame: the
// sensitive inputs of the page and of its same-origin frames, and the fields secrets were typed
// into.
function sensitiveTargets() {
  const out = [];
  for (const e of shotDeep('input', true)) out.push({ el: e, dx: 0, dy: 0 });
  for (const e of secretFields()) out.push({ el: e, dx: 0, dy: 0 });
  for (const f of sameOriginFrames(document, 0, 0, [], 0)) {
    for (const e of deepQueryAll(f.doc, 'input', [])) if (isSensitive(e)) out.push({ el: e, dx: f.dx, dy: f.dy });
  }
  return out;
}

// A covered element's rectangle relative to the cover layer whose box is `o`; none when it has no
// box.
function coverRect(c, o) {
  const r = c.el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return { x: c.dx + r.left - o.left, y: c.dy + r.top - o.top, w: r.width, h: r.height };
}

// The parent of a node as it is drawn: a slotted element's slot, a shadow root's host, the frame
// element of a frame's document.
function drawnParent(n) {
  if (n.assignedSlot) return n.assignedSlot;
  const p = parentOf(n);
  if (p) return p;
  try {
    const view = n.ownerDocument ? n.ownerDocument.defaultView : null;
    return view ? view.frameElement : null;
  } catch (e) { return null; }
}

// Each covered element and everything it is drawn inside, up to the top document.
function drawnAncestors(targets) {
  const out = new Set();
  for (const c of targets) {
    for (let n = c.el; n && !out.has(n); n = drawnParent(n)) out.add(n);
  }
  return out;
}

// The trees given and every open shadow root inside them (a closed one cannot be reached).
function withShadowRoots(trees) {
  for (let i = 0; i < trees.length; i++) {
    for (const e of trees[i].querySelectorAll('*')) if (e.shadowRoot) trees.push(e.shadowRoot);
  }
  return trees;
}

// Every tree whose animations can move a covered element: the page and its same-origin frames,
// with their shadow roots.
function animationTrees() {
  return withShadowRoots([document].concat(sameOriginFrames(document, 0, 0, [], 0).map((f) => f.doc)));
}

// Whether an animation can move one of the elements in `inside` (with all they are drawn in): it
// animates one of them, or it changes more than how its own target is drawn. One without a target
// draws nothing; one whose effect cannot be read is taken to move them.
function mayMove(a, inside) {
  const effect = a.effect;
  if (!effect || !effect.target) return false;
  if (inside.has(effect.target)) return true;
  let props;
  try { props = animatedProps(a); } catch (e) { return true; }
  return props.length === 0 || props.some((p) => !PAINT_ONLY.has(p) && !TRANSFORMS.has(p));
}

// The running animations that may move a covered element.
function movingAnimations(targets) {
  const inside = drawnAncestors(targets);
  const out = [];
  for (const tree of animationTrees()) {
    let list = [];
    try { list = tree.getAnimations(); } catch (e) { list = []; }
    for (const a of list) if (a.playState === 'running' && a.playbackRate !== 0 && mayMove(a, inside)) out.push(a);
  }
  return out;
}

// A playback rate of 0 holds an animation at its current time; unlike pause() it leaves a CSS
// animation's play state to the page's style, and the rate given back lets it go on from there.
function holdAnimations(targets) {
  for (const a of movingAnimations(targets)) {
    const rate = a.playbackRate;
    try { a.playbackRate = 0; } catch (e) { continue; }
    shot.held.push({ a: a, rate: rate });
  }
  if (shot.held.length) shot.holdTimer = setTimeout(releaseAnimations, SHOT_HOLD_MAX_MS);
}

// Lets every held animation run on, unless the page has given it a rate of its own meanwhile.
function releaseAnimations() {
  if (shot.holdTimer) clearTimeout(shot.holdTimer);
  shot.holdTimer = 0;
  for (const h of shot.held) {
    try { if (h.a.playbackRate === 0) h.a.playbackRate = h.rate; } catch (e) { /* the animation is gone */ }
  }
  shot.held = [];
}

function noteLayerOpening(e) {
  if (e.newState === 'open') shot.raised = true;
}

// Listens, in the page and in each open shadow root, for a dialog or popover opening after the
// cover (its toggle events stay inside the tree it belongs to), while something secret is
// covered.
function watchLayers() {
  const trees = withShadowRoots([document]);
  for (const t of trees) t.addEventListener('beforetoggle', noteLayerOpening, true);
  shot.watched = trees;
}

// Whether an element is drawn inside a layer of the top layer: a modal dialog, an open popover or
// the element shown full screen.
function inTopLayer(el) {
  for (let n = el; n; n = drawnParent(n)) {
    if (n.nodeType !== 1) continue;
    if (n === n.ownerDocument.fullscreenElement) return true;
    try {
      if (n.matches(':modal, :popover-open')) return true;
    } catch (e) {
      /* an engine without them has no top layer */
    }
  }
  return false;
}

// Whether every sensitive element that has a box now still lies under the box drawn over it. The
// boxes stay where they were drawn, so a field the page moved, brought back or showed while the
// picture was taken may stand beside them uncovered; so may one in a layer opened above the
// cover, or one a running animation may have moved away and back. (Elements covered by a mask
// selector are not followed: what a test masks may move on its own, as a carousel does.)
function shotCovering() {
  if (shot.raised || shot.moved || (document.fullscreenElement || null) !== shot.fullscreen) return false;
  if (viewTransitionRunning()) return false;
  const boxed = [];
  return boxesHold(boxed) && (!boxed.length || !movingAnimations(boxed).length);
}

// Whether each field to hide that has a box lies under the box drawn over it, and no layer of
// the page's holds one above the cover; the boxed fields join `boxed`. A bare shot drew no box,
// so any field to hide that has a box now stands uncovered.
function boxesHold(boxed) {
  const o = shot.layer ? shot.layer.getBoundingClientRect() : { left: 0, top: 0 };
  const eps = 0.01;
  for (const c of sensitiveTargets()) {
    const r = coverRect(c, o);
    if (!r) continue;
    const d = shot.drawn.get(c.el);
    if (!d || r.x < d.x - eps || r.y < d.y - eps || r.x + r.w > d.x + d.w + eps || r.y + r.h > d.y + d.h + eps) {
      return false;
    }
    if (!shot.onTop && inTopLayer(c.el)) return false;
    boxed.push(c);
  }
  return true;
}

// Whether a view transition runs in the page: same-document, or the new document's side of one
// across documents.
function viewTransitionRunning() {
  try {
    if (document.activeViewTransition) return true;
  } catch (e) { /* an engine without the property */ }
  try { return document.documentElement.matches(':active-view-transition'); } catch (e) { return false; }
}

// The longest a shot waits for a running view transition to end before it draws its cover: a
// longer transition leaves the picture untrusted, to be taken again.
const TRANSITION_WAIT_MS = 5000;

function transitionEnded() {
  return new Promise((resolve) => {
    const until = nowMs() + TRANSITION_WAIT_MS;
    const look = () => {
      if (!viewTransitionRunning() || nowMs() >= until) resolve();
      else setTimeout(look, 20);
    };
    look();
  });
}

// Looks at every covered box in each frame drawn while the picture is taken: in an animation
// frame, and once more from a resize observer, whose callback comes after the page's own frame
// callbacks and layout (the element it observes is resized each frame to make it come). A bare
// shot has boxes to look at only when it should not have been bare, which its end tells; it
// watches for a view transition alone.
function watchCoveredBoxes() {
  const w = { raf: 0, observer: null, tick: null, wide: false };
  shot.watch = w;
  const look = () => {
    if (shot.watch !== w || shot.moved) return;
    if (viewTransitionRunning() || (!shot.bare && !boxesHold([]))) shot.moved = true;
  };
  if (!shot.bare && shot.root && typeof ResizeObserver === 'function') {
    w.tick = document.createElement('div');
    w.tick.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:0;visibility:hidden';
    shot.root.appendChild(w.tick);
    w.observer = new ResizeObserver(look);
    w.observer.observe(w.tick);
  }
  const frame = () => {
    w.raf = 0;
    if (shot.watch !== w) return;
    look();
    if (w.tick) {
      w.wide = !w.wide;
      w.tick.style.width = w.wide ? '2px' : '1px';
    }
    w.raf = requestAnimationFrame(frame);
  };
  w.raf = requestAnimationFrame(frame);
}

function stopWatching() {
  const w = shot.watch;
  shot.watch = null;
  if (!w) return;
  if (w.raf) cancelAnimationFrame(w.raf);
  if (w.observer) w.observer.disconnect();
  if (w.tick) w.tick.remove();
}

function panelDiv(parent, css, text) {
  const d = document.createElement('div');
  d.style.cssText = css;
  if (text !== undefined) d.textContent = text;
  parent.appendChild(d);
  return d;
}

// A read-only picture of a network panel, from data the host has already redacted; every text
// is set as text, never as markup.
function drawDrawer(root, d) {
  const detail = d.detail;
  const panel = panelDiv(root, 'position:fixed;left:0;right:0;bottom:0;height:min(48vh,400px);box-sizing:border-box;' +
    'display:flex;flex-direction:column;background:#1b1c21;color:#e6e6ea;border-top:1px solid #3b3c45;' +
    'font:12px/1.45 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;');
  const bar = panelDiv(panel,
    'display:flex;gap:14px;align-items:center;padding:5px 10px;border-bottom:1px solid #3b3c45;' +
    'background:#24252c;font:600 11px/1.2 -apple-system,BlinkMacSystemFont,sans-serif;');
  const tab = document.createElement('span');
  tab.style.cssText = 'padding:3px 0;color:#fff;border-bottom:2px solid #7c83ff';
  tab.textContent = 'Network';
  const note = document.createElement('span');
  note.style.cssText = 'margin-left:auto;color:#9a9aa6;font-weight:500';
  note.textContent = 'redacted capture';
  bar.append(tab, note);
  const body = panelDiv(panel, 'display:flex;flex:1;min-height:0;');
  const list = panelDiv(body, 'flex:' + (detail ? '0 0 42%' : '1') + ';overflow:hidden;border-right:' +
    (detail ? '1px solid #3b3c45' : '0') + ';');
  const rows = Array.isArray(d.rows) ? d.rows.slice(0, 40) : [];
  if (!rows.length) panelDiv(list, 'padding:8px 10px;color:#9a9aa6', 'No requests captured yet.');
  for (const r of rows) {
    let css = 'padding:2px 10px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;';
    if (r && r.selected) css += 'background:#34365a;';
    if (r && r.bad) css += 'color:#ff8a8a;';
    panelDiv(list, css, String(r ? r.text : '').slice(0, 200));
  }
  if (detail) {
    const pane = panelDiv(body, 'flex:1;min-width:0;display:flex;flex-direction:column;');
    panelDiv(pane, 'padding:4px 10px;font-weight:700;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;',
      String(detail.title).slice(0, 200));
    panelDiv(pane, 'padding:0 10px 4px;color:#9a9aa6;border-bottom:1px solid #3b3c45;', String(detail.tab));
    panelDiv(pane, 'flex:1;min-height:0;overflow:hidden;white-space:pre-wrap;word-break:break-all;padding:6px 10px;',
      String(detail.text).slice(0, 6000));
  }
}

// The page's scroll size in CSS px: a clip must start inside it, and a whole-page picture,
// which the engine stops at its tallest, shows all of it or not.
function pageSize() {
  const de = document.documentElement;
  const b = document.body;
  return { w: Math.max(de.scrollWidth, b ? b.scrollWidth : 0), h: Math.max(de.scrollHeight, b ? b.scrollHeight : 0) };
}

function newShotToken() {
  return 'shot' + ++shot.counter + '-' + Math.random().toString(36).slice(2);
}

// A shot with nothing to draw: a token and the page's full-screen state, nothing in the document.
function bareShot(region, scroll) {
  shot.bare = true;
  shot.token = newShotToken();
  shot.fullscreen = document.fullscreenElement || null;
  shot.expected = 0;
  watchCoveredBoxes();
  const moved = TOP.scrollX !== scroll.x || TOP.scrollY !== scroll.y;
  return { token: shot.token, region: region, masked: 0, drawn: false, scroll: scroll, changed: moved,
    pageHeight: pageSize().h };
}

export async function opShotBegin(args) {
  opShotEnd({});
  if (viewTransitionRunning()) {
    const generation = shot.generation;
    await transitionEnded();
    // Another shot began, or this one was ended, while it waited: it is no longer this shot's
    // to draw.
    if (shot.generation !== generation) throw new Error('the screenshot was ended while a view transition ran');
  }
  // Each selector is judged before the page is asked anything: which element a picture shows,
  // or which ones it covers, would answer a guess as a locator's matches do.
  const masks = Array.isArray(args.masks) ? args.masks.map(String) : [];
  if (args.selector != null) refuseSecretAttributes(String(args.selector), 'selector');
  for (const m of masks) refuseSecretAttributes(m, 'mask');
  const scroll = { x: TOP.scrollX, y: TOP.scrollY };
  let region = null;
  if (args.selector != null) {
    const el = firstBoxed(String(args.selector));
    if (!el) throw new Error('no visible element matches the selector');
    try { el.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' }); } catch (e) { /* kept */ }
    const r = el.getBoundingClientRect();
    region = { x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) };
  } else if (args.clip && typeof args.clip === 'object') {
    const c = { x: Number(args.clip.x) || 0, y: Number(args.clip.y) || 0, w: Number(args.clip.w) || 0,
      h: Number(args.clip.h) || 0 };
    const page = pageSize();
    const docW = page.w;
    const docH = page.h;
    if (c.x >= docW || c.y >= docH) throw new Error('the clip is outside the page (the page is ' + docW + 'x' + docH +
      ' CSS px)');
    const inside = c.x >= TOP.scrollX && c.y >= TOP.scrollY && c.x + c.w <= TOP.scrollX + TOP.innerWidth &&
      c.y + c.h <= TOP.scrollY + TOP.innerHeight;
    if (!inside) TOP.scrollTo({ left: c.x, top: c.y, behavior: 'instant' });
    region = { x: c.x - TOP.scrollX, y: c.y - TOP.scrollY, w: c.w, h: c.h };
  } else if (args.viewport === true) {
    region = { x: 0, y: 0, w: TOP.innerWidth, h: TOP.innerHeight };
  }
  // Each element once, the sensitive ones first; the list is never cut, since an element that
  // fell off its end would be photographed.
  const seen = new Set();
  const cover = [];
  const add = (c) => {
    if (seen.has(c.el)) return;
    seen.add(c.el);
    cover.push(c);
  };
  const sensitive = sensitiveTargets();
  for (const c of sensitive) add(c);
  for (const m of masks) for (const e of shotDeep(m, false)) add({ el: e, dx: 0, dy: 0 });
  if (cover.length > SHOT_MAX_MASKS) {
    throw new Error('too many elements to mask (' + cover.length + ', at most ' + SHOT_MAX_MASKS +
      '): use a narrower mask selector or a smaller region');
  }
  const drawer = args.drawer && typeof args.drawer === 'object' ? args.drawer : null;
  if (!drawer && !cover.some((c) => hasBox(c.el))) return bareShot(region, scroll);
  const host = document.createElement('velkor-shot-cover');
  host.setAttribute('aria-hidden', 'true');
  host.setAttribute('style', SHOT_HOST_CSS);
  const root = host.attachShadow({ mode: 'closed' });
  const sheet = document.createElement('style');
  sheet.textContent = SHOT_LAYER_CSS;
  const layer = document.createElement('div');
  layer.className = 'layer';
  layer.setAttribute('popover', 'manual');
  root.append(sheet, layer);
  document.documentElement.appendChild(host);
  shot.host = host;
  shot.root = root;
  shot.layer = layer;
  shot.style = host.style.cssText;
  shot.token = newShotToken();
  // An engine without popovers has no top layer but the full screen and modal dialogs; the layer
  // then stays in the host, and a covered field in such a layer makes the picture untrusted.
  try {
    layer.showPopover();
    shot.onTop = layer.matches(':popover-open');
  } catch (e) { shot.onTop = false; }
  shot.fullscreen = document.fullscreenElement || null;
  const boxed = sensitive.filter((c) => hasBox(c.el));
  if (boxed.length) {
    holdAnimations(boxed);
    watchLayers();
  }
  const o = layer.getBoundingClientRect();
  let masked = 0;
  for (const c of cover) {
    const r = coverRect(c, o);
    if (!r) continue;
    const d = { x: r.x - 2, y: r.y - 2, w: r.w + 4, h: r.h + 4 };
    const b = document.createElement('div');
    b.style.cssText = 'position:absolute;background:#000;left:' + d.x + 'px;top:' + d.y + 'px;width:' + d.w +
      'px;height:' + d.h + 'px';
    layer.appendChild(b);
    shot.drawn.set(c.el, d);
    masked++;
  }
  let drawn = false;
  if (drawer) {
    drawDrawer(layer, drawer);
    drawn = true;
  }
  shot.expected = layer.childNodes.length;
  watchCoveredBoxes();
  const moved = TOP.scrollX !== scroll.x || TOP.scrollY !== scroll.y;
  return { token: shot.token, region: region, masked: masked, drawn: drawn, scroll: scroll,
    changed: masked > 0 || drawn || moved, pageHeight: pageSize().h };
}

// Whether a style the engine reports matches; a property it does not report counts as matched.
function shotSame(v, want) { return v === undefined || v === '' || v === want; }

function shotState(token) {
  if (token != null && token !== shot.token) return { connected: false, intact: false, boxes: 0,
    expected: shot.expected, foreign: true };
  // A bare shot has no cover the page could remove or dim: it is whole while no field to hide
  // stands uncovered, and answers as a cover with no box would.
  if (shot.bare) {
    const covering = shotCovering();
    return { connected: true, boxes: 0, expected: 0, covering: covering, intact: covering };
  }
  if (!shot.host) return { connected: false, intact: false, boxes: 0, expected: shot.expected };
  const h = shot.host;
  const connected = h.isConnected;
  const boxes = shot.layer.childNodes.length;
  let shown = false;
  try {
    const cs = getComputedStyle(h);
    const maskImage = cs.maskImage !== undefined && cs.maskImage !== '' ? cs.maskImage : cs.webkitMaskImage;
    shown = cs.display !== 'none' && cs.visibility === 'visible' && cs.opacity === '1' && cs.transform === 'none' &&
      cs.filter === 'none' && cs.clipPath === 'none' && h.style.cssText === shot.style &&
      shotSame(cs.overflow, 'visible') && shotSame(cs.position, 'absolute') && shotSame(cs.zIndex, Z_TOP) &&
      shotSame(cs.clip, 'auto') && shotSame(maskImage, 'none') && shotSame(cs.contain, 'none') &&
      shotSame(cs.contentVisibility, 'visible') && (!shot.onTop || shot.layer.matches(':popover-open'));
  } catch (e) { shown = false; }
  const covering = connected && shotCovering();
  return {
    connected: connected, boxes: boxes, expected: shot.expected, covering: covering,
    intact: connected && shown && boxes >= shot.expected && covering,
  };
}

export function opShotEnd(args) {
  const st = shotState(args.token);
  if (st.foreign) return Object.assign({ cleared: false }, st);
  shot.generation += 1;
  removeCover();
  const s = args.scroll;
  if (s && typeof s === 'object' && typeof s.x === 'number' && typeof s.y === 'number' &&
    (s.x !== TOP.scrollX || s.y !== TOP.scrollY)) {
    TOP.scrollTo({ left: s.x, top: s.y, behavior: 'instant' });
  }
  return Object.assign({ cleared: true }, st);
}
