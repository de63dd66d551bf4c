// ---- waits, checks, page reading and evaluation --------------------------------------------

import { SECRET_MASK, maskSecrets } from './mask.js';
import { currentTree, resumeTree, treeStartedAt, refreshTree } from './accessibility.js';
import { MAX_URL, MAX_HTML, MAX_WALK, JSONstringify, JSONparse, nowMs, limitMs, TOP, SKIP_TAGS, DOC_ID,
  DOC_GUARD, SECRET_DOC_REFUSAL, clean, errText, tagOf, attr, inputType, isHidden, parentOf,
  isPainted, isVisible, effectiveRole, isSensitive, isSecretField, textOf, isActive, isDisabled,
  isChecked, controlOf, answerOf, optionLabel, resolve, viewOf, kidsOf } from './model.js';
import { frameDoc, isFrame } from './walk.js';
import { locParts, findMatches, walkCutNote, locDesc, comparedText, clippedBeginnings } from './locators.js';
import { res } from './resources.js';
import { brief, visibleOfRole, hiddenHint, target } from './target.js';

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// Looks until the test passes or the time is up, counted from the operation's first start: one
// that stopped to ask for fresh answers of the browser's accessibility tree goes on within the
// same limit.
async function poll(timeoutMs, test) {
  const deadline = treeStartedAt() + limitMs(timeoutMs, 0, 30000, 0);
  const tree = currentTree();
  for (;;) {
    const r = test();
    if (r.pass || nowMs() >= deadline) return r;
    await sleep(100);
    resumeTree(tree);
    refreshTree();
  }
}

// ---- the page's text as the browser shows it ------------------------------------------------
// innerText reads an element's own tree only, while the browser draws a component's text from
// its shadow root (a toast's message, a card's title) and what its slots take from the page.
// The page's text is read through open shadow roots and slots; below an element that holds no
// shadow host and no slot, innerText reads it as before, so a plain page reads as it always did.

// Open shadow roots whose own elements a check of one element's whole text, and the search for
// where a text shows, look through beside the page's (the page's text reads every one).
const MAX_TEXT_ROOTS = 20000;

// Elements innerText cannot read whole (shadow hosts, slots and every element around one) and
// the open shadow roots, in the order the scan met them.
function textLayout(body) {
  const flat = new Set();
  const roots = [];
  const scan = (root, depth) => {
    let all = [];
    try { all = root.querySelectorAll('*'); } catch (e) { all = []; }
    for (const el of all) {
      const inner = el.shadowRoot;
      if (!inner && tagOf(el) !== 'slot') continue;
      for (let a = el; a && !flat.has(a); a = parentOf(a)) flat.add(a);
      if (inner && depth < 20 && roots.length < MAX_TEXT_ROOTS) {
        roots.push(inner);
        scan(inner, depth + 1);
      }
    }
  };
  scan(body, 0);
  return { flat: flat, roots: roots };
}

function computedStyle(el) { try { return viewOf(el).getComputedStyle(el); } catch (e) { return null; } }

function rendered(el, cs) {
  try {
    if (typeof el.checkVisibility === 'function') return el.checkVisibility();
  } catch (e) { /* fall back to the style */ }
  return !cs || cs.display !== 'none';
}

// What the browser shows of a node, through open shadow roots and slots.
function shownText(node, lay, depth) {
  if (node.nodeType === 3) {
    const p = node.parentElement;
    const cs = p && computedStyle(p);
    return !cs || cs.visibility === 'visible' ? node.data : '';
  }
  if (node.nodeType !== 1 || depth > 64 || SKIP_TAGS.has(tagOf(node))) return '';
  if (tagOf(node) === 'br') return '\n';
  const cs = computedStyle(node);
  const contents = !!cs && cs.display === 'contents';
  if (!contents && !rendered(node, cs)) return '';
  if (!contents && !lay.flat.has(node)) return node.innerText || '';
  let out = '';
  for (const k of kidsOf(node)) out += shownText(k, lay, depth + 1);
  return cs && !contents && !cs.display.startsWith('inline') ? '\n' + out + '\n' : out;
}

// The text a node holds in the DOM, shown or not, through open shadow roots.
function heldText(node, lay, depth) {
  if (node.nodeType === 3) return node.data;
  if (node.nodeType !== 1 || depth > 64) return '';
  if (!lay.flat.has(node)) return node.textContent || '';
  let out = '';
  const inner = node.shadowRoot;
  if (inner) for (const k of inner.childNodes) out += heldText(k, lay, depth + 1) + ' ';
  for (const k of node.childNodes) out += heldText(k, lay, depth + 1) + ' ';
  return out;
}

function elementText(el, lay) {
  return lay.flat.has(el) ? shownText(el, lay, 0) : (el.innerText || '');
}

function pageText(lay) {
  const b = document.body;
  if (!b) return '';
  return lay.flat.size ? shownText(b, lay, 0) : (b.innerText || '');
}

function bodyText() {
  const b = document.body;
  return b ? pageText(textLayout(b)) : '';
}

// The page's text as a comparison reads it: masked with the run's secrets, and a beginning of
// one that ends a box that clips it counts as cut short.
function comparedPageText(raw) {
  let t = raw;
  for (const [text, masked] of clippedBeginnings(clean(raw, Number.MAX_SAFE_INTEGER))) t = t.split(text).join(masked);
  return maskSecrets(t);
}

export async function opWaitFor(args) {
  const limit = limitMs(args.timeoutMs, 50, 30000, 5000);
  const gone = args.gone === true;
  let cond;
  if (args.text != null) {
    const want = String(args.text).toLowerCase();
    cond = () => comparedPageText(bodyText()).toLowerCase().includes(want);
  } else if (args.ref != null) {
    // Gone means no longer painted: an aria-hidden element is still in front of the user.
    const there = gone ? isPainted : (el) => !isHidden(el, false);
    cond = () => {
      try { return there(resolve(args.ref)); } catch (e) { return false; }
    };
  } else {
    cond = () => true;
  }
  const start = nowMs();
  for (;;) {
    if (cond() !== gone) return { met: true, waitedMs: Math.round(nowMs() - start) };
    if (nowMs() - start >= limit) break;
    await sleep(Math.min(100, Math.max(0, limit - (nowMs() - start))));
  }
  return { met: cond() !== gone, waitedMs: limit };
}

const MAX_PAGE_TEXT = 10000000;

// The page's text as a check searches it: cleaned, masked with the run's secrets, and no more
// than its first MAX_PAGE_TEXT characters. A failing check then claims no more than it
// searched, as the element walk says its own bound. The mask comes before the cut, which could
// leave a piece of a secret that no longer reads as one.
function searchedText(s) {
  const t = comparedPageText(clean(s, Number.MAX_SAFE_INTEGER));
  if (t.length <= MAX_PAGE_TEXT) return { text: t, cut: false };
  return { text: t.slice(0, MAX_PAGE_TEXT), cut: true };
}

const SEARCHED_PART = 'the first ' + MAX_PAGE_TEXT + ' characters searched';

// The elements of the page and of its open shadow roots, in document order for each.
function textElements(body, lay) {
  const out = [body.getElementsByTagName('*')];
  for (const r of lay.roots) out.push(r.querySelectorAll('*'));
  return out;
}

function verifyTextOnce(want, exact) {
  const body = document.body || document.documentElement;
  const lay = textLayout(body);
  let cut = false;
  if (exact) {
    // What an element's raw text must hold: the wanted text up to its first mask, which stands
    // for text the element holds otherwise.
    const masked = want.indexOf(SECRET_MASK[0]);
    const head = want.slice(0, Math.min(50, masked < 0 ? want.length : masked));
    let seen = 0;
    for (const all of textElements(body, lay)) {
      for (let i = 0; i < all.length && seen < MAX_WALK; i++, seen++) {
        const el = all[i];
        if (SKIP_TAGS.has(tagOf(el))) continue;
        // A component shows its own tree's text and the page's in the order its slots give, which
        // no text it holds follows: it is read as shown.
        if (!lay.flat.has(el) && !(el.textContent || '').includes(head)) continue;
        if (comparedText(clean(elementText(el, lay), 100000), el) !== want) continue;
        if (!isVisible(el)) continue;
        return { pass: true, evidence: 'an element shows exactly this text: ' + brief(el) };
      }
    }
  } else {
    const shown = searchedText(pageText(lay));
    cut = shown.cut;
    if (shown.text.toLowerCase().includes(want.toLowerCase())) {
      return { pass: true, evidence: 'visible' + shownWhere(body, lay, want.toLowerCase()) };
    }
  }
  const all = searchedText(heldText(body, lay, 0));
  if (all.text.toLowerCase().includes(want.toLowerCase())) {
    if (cut) return { pass: false, evidence: 'the text is in the DOM but not in ' + SEARCHED_PART +
      ' of the page\'s visible text (it has more)' };
    return { pass: false, evidence: 'the text is in the DOM but not visible (hidden, collapsed or off-layout)' };
  }
  const where = cut || all.cut ? 'in ' + SEARCHED_PART + ' (the page has more text)' : 'on the page';
  return { pass: false, evidence: 'the text is not ' + where + (exact ? ' as the whole text of one element' : '') };
}

// Where the page shows a text it was found in, as " in …" naming the element with a role that
// holds its first shown piece that holds it whole, or " in the page text".
function shownWhere(body, lay, wl) {
  const doc = body.ownerDocument || document;
  let k = 0;
  for (const root of [body].concat(lay.roots)) {
    const tw = doc.createTreeWalker(root, 4);
    for (let n = tw.nextNode(); n && k < MAX_WALK; n = tw.nextNode(), k++) {
      const p = n.parentElement || (n.parentNode && n.parentNode.host) || null;
      if (!comparedText(clean(n.data, 100000), p).toLowerCase().includes(wl)) continue;
      if (!p || !isVisible(p)) continue;
      let c = p;
      for (let a = p; a && a !== body; a = parentOf(a)) {
        if (effectiveRole(a)) { c = a; break; }
      }
      return ' in ' + brief(c);
    }
  }
  return ' in the page text';
}

export async function opVerifyText(args) {
  const want = clean(args.text, 2000);
  if (!want) throw new Error('`text` must not be empty');
  const exact = args.exact === true;
  const r = await poll(args.timeoutMs, () => verifyTextOnce(want, exact));
  return { pass: r.pass, evidence: r.evidence };
}

const ELEMENT_STATES = ['visible', 'hidden', 'enabled', 'disabled', 'checked', 'unchecked', 'focused'];

const PAINTED_HIDDEN = 'painted though hidden from the accessibility tree (aria-hidden or inert): ';

// A match that the page still paints though the accessibility tree leaves it out: of the ref's
// element (`cands`), or of the locator searched without aria-hidden and inert hiding anything.
function paintedMatch(cands, loc) {
  let all = cands;
  if (!all) {
    all = findMatches(loc, true).all;
    if (loc.nth != null) {
      const i = Math.floor(Number(loc.nth));
      all = i >= 0 && i < all.length ? [all[i]] : [];
    }
  }
  return all.find(isPainted) || null;
}

export async function opVerifyElement(args) {
  const state = args.state == null ? 'visible' : String(args.state);
  if (!ELEMENT_STATES.includes(state)) throw new Error('state must be one of ' + ELEMENT_STATES.join(', '));
  const loc = { role: args.role, name: args.name, text: args.text, css: args.css, exact: args.exact, nth: args.nth };
  const byRef = args.ref != null;
  if (!byRef) locParts(loc);
  const test = () => {
    let cands = [];
    let reason = '';
    if (byRef) {
      try { cands = [resolve(args.ref)]; } catch (e) { reason = errText(e); }
    } else {
      const found = findMatches(loc, false);
      const all = found.all;
      if (loc.nth != null) {
        const i = Math.floor(Number(loc.nth));
        cands = i >= 0 && i < all.length ? [all[i]] : [];
      } else {
        cands = all;
      }
      if (!cands.length) {
        reason = 'no visible element matches ' + locDesc(loc) + walkCutNote(found);
        if (state !== 'hidden') {
          const ofRole = visibleOfRole(loc);
          reason += hiddenHint(loc) || ofRole;
        }
      }
    }
    const vis = cands.filter(isVisible);
    if (state === 'hidden') {
      if (vis.length) return { pass: false, evidence: 'visible: ' + brief(vis[0]) };
      const painted = paintedMatch(byRef ? cands : null, loc);
      if (painted) return { pass: false, evidence: PAINTED_HIDDEN + brief(painted) };
      return { pass: true, evidence: reason || 'present but not visible' };
    }
    if (!vis.length) return { pass: false, evidence: reason || 'present but not visible: ' + brief(cands[0]) };
    const el = vis[0];
    // A component's states are those of the control it hands them to.
    const c = controlOf(el);
    const disabled = isDisabled(c);
    const checked = isChecked(c);
    const focused = isActive(el) || isActive(c);
    let pass;
    switch (state) {
      case 'visible': pass = true; break;
      case 'enabled': pass = !disabled; break;
      case 'disabled': pass = disabled; break;
      case 'checked': pass = checked; break;
      case 'unchecked': pass = !checked; break;
      default: pass = focused;
    }
    let ev = brief(el) + ': visible, ' + (disabled ? 'disabled' : 'enabled') + (checked ? ', checked' : '') +
      (focused ? ', focused' : '');
    if (vis.length > 1) ev += ' (' + vis.length + ' matches; checked the first)';
    return { pass: pass, evidence: ev };
  };
  const r = await poll(args.timeoutMs, test);
  return { pass: r.pass, evidence: r.evidence };
}

const SENSITIVE_READ = 'the value of a password or sensitive field is never read';

export async function opVerifyValue(args) {
  const want = args.value == null ? '' : String(args.value);
  const exact = args.exact !== false;
  const same = (a) => exact ? a === want : a.toLowerCase().includes(want.toLowerCase());
  const test = () => {
    let found;
    try { found = target(args); } catch (e) { return { pass: false, evidence: errText(e) }; }
    // A component's value is that of the control it hands it to (the input of a text field).
    const el = controlOf(found);
    if (isSensitive(found) || isSecretField(found) || isSensitive(el) || isSecretField(el)) {
      throw new Error(SENSITIVE_READ);
    }
    const t = tagOf(el);
    const a = answerOf(el);
    let actual;
    if (t === 'input' && (inputType(el) === 'checkbox' || inputType(el) === 'radio')) {
      actual = el.checked ? 'on' : 'off';
    }
    else if (t === 'input' || t === 'textarea') actual = el.value;
    else if (t === 'select') actual = Array.from(el.options).filter((o) => o.selected).map((o) => o.value).join(', ');
    else if (el.isContentEditable) actual = el.innerText || el.textContent || '';
    else if (a && a.props.checked !== undefined) actual = isChecked(el) ? 'on' : 'off';
    else if (a && a.value) actual = a.value;
    else actual = attr(el, 'aria-valuetext') || attr(el, 'aria-valuenow') || clean(textOf(el, 0), 1000);
    actual = comparedText(actual, el);
    let pass = same(actual);
    if (!pass && t === 'select') {
      const labels = maskSecrets(
        Array.from(el.options).filter((o) => o.selected).map((o) => clean(optionLabel(o), 200)).join(', '));
      if (same(labels)) { pass = true; actual = labels; }
    }
    return { pass: pass, evidence: brief(found) + ' has ' + JSONstringify(clean(actual, 200)) };
  };
  const r = await poll(args.timeoutMs, test);
  return { pass: r.pass, evidence: r.evidence };
}

function readableText(el) {
  return String(el.innerText || '').replace(/[ \t]+/g, ' ').replace(/\n{3,}/g, '\n\n').trim();
}

export function opReadable(args) {
  const maxText = limitMs(args.maxText, 500, 50000, 8000);
  let maxLinks = Number(args.maxLinks);
  maxLinks = !Number.isFinite(maxLinks) || maxLinks === 0 ? 150 : Math.min(500, Math.max(0, Math.floor(maxLinks)));
  const doc = document;
  const body = doc.body || doc.documentElement;
  let main = null;
  const m = doc.querySelector('main, [role="main"], article');
  if (m && clean(m.innerText, 100000).length >= 200) main = m;
  if (!main) {
    const score = new Map();
    const add = (el, v) => { if (el) score.set(el, (score.get(el) || 0) + v); };
    let k = 0;
    for (const p of body.querySelectorAll('p, pre, blockquote, li')) {
      if (++k > MAX_WALK) break;
      const len = clean(p.textContent, 100000).length;
      if (len < 40) continue;
      let links = 0;
      for (const a of p.querySelectorAll('a')) links += clean(a.textContent, 100000).length;
      const s = Math.max(0, len - links);
      const p1 = p.parentElement;
      const p2 = p1 && p1.parentElement;
      const p3 = p2 && p2.parentElement;
      add(p1, s);
      add(p2, s * 0.5);
      add(p3, s * 0.25);
    }
    let best = null;
    let bestScore = -1;
    for (const [el, s] of score) if (s > bestScore) { best = el; bestScore = s; }
    main = best && clean(best.innerText, 100000).length >= 200 ? best : body;
  }
  let text = readableText(main);
  let truncated = false;
  if (text.length > maxText) { text = text.slice(0, maxText - 1) + '…'; truncated = true; }
  const headings = [];
  for (const h of body.querySelectorAll('h1, h2, h3, h4, h5, h6, [role="heading"]')) {
    if (headings.length >= 60) break;
    if (!isVisible(h)) continue;
    const lv = attr(h, 'aria-level');
    const mm = /^h([1-6])$/.exec(tagOf(h));
    const level = lv !== null && lv !== '' && Number.isFinite(Number(lv)) ? Number(lv) : mm ? Number(mm[1]) : 2;
    const t = clean(h.innerText || h.textContent, 160);
    if (t) headings.push({ level: level, text: t });
  }
  const links = [];
  const seen = new Set();
  for (const a of doc.querySelectorAll('a[href], area[href]')) {
    let href;
    try { href = new URL(attr(a, 'href'), doc.baseURI).href; } catch (e) { continue; }
    if (!/^https?:/i.test(href)) continue;
    const t = clean(a.innerText || attr(a, 'aria-label') || attr(a, 'title') || '', 120);
    if (!t) continue;
    const key = t + '\n' + href;
    if (seen.has(key)) continue;
    seen.add(key);
    if (links.length < maxLinks && isVisible(a)) links.push({ text: t, href: clean(href, MAX_URL) });
  }
  const res = { url: doc.URL, title: doc.title, text: text, truncated: truncated, headings: headings, links: links,
    linksTotal: seen.size };
  if (!text) res.emptyBecause = emptyReasons(doc, body);
  return res;
}

function emptyReasons(doc, body) {
  const out = [];
  if (doc.readyState !== 'complete') out.push('the document is still ' + doc.readyState +
    ': read again once it has loaded');
  if (!body.firstElementChild) {
    out.push(
      'nothing is rendered yet (the body has no elements): a script-built page may still be starting, wait_for it ' +
      'and read again');
    return out;
  }
  let custom = 0;
  let cross = 0;
  let same = 0;
  let n = 0;
  const stack = [body];
  while (stack.length && n < 5000) {
    const el = stack.pop();
    n++;
    const t = tagOf(el);
    if (t.includes('-') && !el.shadowRoot && !el.firstElementChild && !(el.textContent || '').trim()) custom++;
    if (isFrame(el)) { if (frameDoc(el)) same++; else cross++; }
    for (const c of el.children) stack.push(c);
    if (el.shadowRoot) for (const c of el.shadowRoot.children) stack.push(c);
  }
  const before = out.length;
  if (custom) out.push(custom +
    ' custom element(s) have no light-DOM content: their text is probably in a closed shadow root, which cannot be ' +
    'read (use snapshot or a css locator)');
  if (cross) out.push(cross + ' iframe(s) show another origin, which cannot be read from here');
  if (same) out.push(same +
    ' same-origin iframe(s) hold the content: readable text covers the top document only, use snapshot');
  if ((body.textContent || '').trim()) out.push('the page has text but none of it is visible (hidden by CSS)');
  if (out.length === before) out.push('the page has no visible text');
  return out;
}

const GUARDED_WORDS = /token|csrf|xsrf|secret|key|nonce|auth|session|pass/i;

export function opHtml() {
  const copy = document.documentElement.cloneNode(true);
  const src = document.documentElement.querySelectorAll('input');
  const dst = copy.querySelectorAll('input');
  for (let i = 0; i < dst.length; i++) {
    const el = dst[i];
    const ty = inputType(src[i] || el);
    const guarded = ty === 'password' || isSensitive(el) ||
      (ty === 'hidden' && GUARDED_WORDS.test((attr(el, 'name') || '') + ' ' + (attr(el, 'id') || '')));
    if (guarded) el.removeAttribute('value');
  }
  for (const m of copy.querySelectorAll('meta')) {
    if (GUARDED_WORDS.test(attr(m, 'name') || '')) m.removeAttribute('content');
  }
  let html = '<!doctype html>' + copy.outerHTML;
  let truncated = false;
  if (html.length > MAX_HTML) { html = html.slice(0, MAX_HTML); truncated = true; }
  return { url: document.URL, title: document.title, html: html, truncated: truncated };
}

export function opInfo() {
  return { doc: DOC_ID, url: document.URL, title: document.title, readyState: document.readyState,
    lastResourceMsAgo: Math.round(nowMs() - res.lastAt) };
}

const indirectEval = eval;

async function evalExpression(expr) {
  if (DOC_GUARD.secretTyped) throw new Error(SECRET_DOC_REFUSAL);
  DOC_GUARD.codeRan = true;
  let v = indirectEval(String(expr == null ? '' : expr));
  if (v && (typeof v === 'object' || typeof v === 'function') && typeof v.then === 'function') v = await v;
  return v;
}

export async function opEvaluate(args) {
  const v = await evalExpression(args.expression);
  let text;
  if (v === undefined) text = 'null';
  else {
    try {
      text = JSONstringify(v);
      if (text === undefined) text = 'null';
    } catch (e) {
      try { text = JSONstringify(String(v)); } catch (x) { text = 'null'; }
    }
  }
  if (text.length > 100000) text = JSONstringify(text.slice(0, 100000) + '… [truncated]');
  return { result: JSONparse(text) };
}

function docOrigin() {
  try { return TOP.location.origin; } catch (e) { return ''; }
}

export async function opEvalValue(args) {
  if (args.expectOrigin != null && String(args.expectOrigin) !== docOrigin()) {
    throw new Error('refused: the tab left ' + String(args.expectOrigin).slice(0, 200) + ' before the expression ran');
  }
  if (DOC_GUARD.secretTyped) throw new Error(SECRET_DOC_REFUSAL);
  let v;
  try { v = await evalExpression(args.expression); } catch (e) {
    throw new Error('the fromEval expression threw an error (its message is withheld: it could carry the value)');
  }
  if (typeof v === 'number' || typeof v === 'boolean') v = String(v);
  if (typeof v !== 'string') throw new Error('the fromEval expression must give a string, number or boolean (got ' +
    (v === null ? 'null' : typeof v) + ')');
  if (v.length > 10000) throw new Error('the fromEval value is longer than 10000 characters');
  if (v) {
    for (const p of document.querySelectorAll('input')) {
      if (inputType(p) !== 'password' || !p.value) continue;
      if (v === p.value || (p.value.length >= 4 && v.includes(p.value))) {
        throw new Error('refused: the value comes from a password field, and a password never moves to another ' +
          'field through fromEval');
      }
    }
  }
  return { value: v, origin: docOrigin(), doc: DOC_ID };
}
