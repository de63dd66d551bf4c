/*velkor-vadidu:layout*/
// The layout probe: measures the page as it is laid out now and reports responsive-layout
// problems, and draws (and removes) the outlines a screenshot of the findings shows. It has its
// own guard and scope, so the page library's ops find it whenever it is loaded, in either order.
// Everything it returns is page-derived; the program validates and caps all of it.
if (!globalThis.__velkorLayout) (function () {
'use strict';

const RULES = Object.freeze(['horizontal-overflow', 'overlap', 'text-clipped', 'offscreen',
  'tap-target', 'small-text']);
const MAX_ELEMENTS = 6000;
const MAX_CANDIDATES = 800;
const MAX_FINDINGS = 200;
const MAX_OVERFLOW_FINDINGS = 20;
const MAX_OVERLAP_FINDINGS = 100;
const MAX_IGNORE = 100;
const MAX_BOXES = 100;
const MARK_TAG = 'velkor-layout-marks';
const OWN_TAGS = new Set(['velkor-test-marker', MARK_TAG]);
const SKIP_TAGS = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD', 'META', 'LINK',
  'TITLE', 'BR', 'WBR', 'svg']);
const INTERACTIVE = 'a[href],button,input:not([type=hidden]),select,textarea,summary,' +
  '[role=button],[role=link],[role=checkbox],[role=radio],[role=switch],[role=tab],' +
  '[role=menuitem],[role=option],[tabindex]:not([tabindex="-1"]),[contenteditable=""],' +
  '[contenteditable="true"]';
const MEDIA_TAGS = new Set(['IMG', 'VIDEO', 'CANVAS', 'IFRAME']);
const SCROLLING = new Set(['auto', 'scroll', 'overlay']);
const IDENT = /^[A-Za-z_][A-Za-z0-9_-]*$/;
const MARK_STYLE = 'position:absolute!important;left:0!important;top:0!important;' +
  'width:0!important;height:0!important;overflow:visible!important;' +
  'pointer-events:none!important;z-index:2147483647!important;display:block!important;';
const MARK_SHADOW_CSS = ':host{all:initial}.b{position:absolute;box-sizing:border-box;' +
  'border:2px solid #e5484d;background:rgba(229,72,77,.12)}.b.warning{border-color:#d4a72c;' +
  'background:rgba(212,167,44,.12)}.l{position:absolute;left:-2px;top:-18px;padding:1px 5px;' +
  'font:600 11px/14px -apple-system,BlinkMacSystemFont,sans-serif;color:#fff;' +
  'background:#e5484d;white-space:nowrap}.warning .l{background:#d4a72c}';

const R = Math.round;
const nowMs = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

let drawn = null;  // the outline element last drawn in this document

// ---- options -------------------------------------------------------------------------------

function numberOption(opts, key, def, lo, hi) {
  if (!(key in opts) || opts[key] === undefined) return def;
  let n;
  try { n = Number(opts[key]); } catch (e) { return def; }
  if (!Number.isFinite(n)) return def;
  return Math.min(hi, Math.max(lo, n));
}

function ruleSet(rules) {
  if (!Array.isArray(rules) || rules.length === 0) return RULES.slice();
  const out = [];
  for (const r of rules) {
    if (typeof r === 'string' && RULES.includes(r) && !out.includes(r)) out.push(r);
  }
  return out;
}

function ignoreList(ignore) {
  const valid = [];
  const invalid = [];
  if (Array.isArray(ignore)) {
    for (const item of ignore.slice(0, MAX_IGNORE)) {
      const s = String(item);
      try {
        document.querySelector(s);
        valid.push(s);
      } catch (e) {
        invalid.push(s.slice(0, 120));
      }
    }
  }
  return { selector: valid.join(','), invalid: invalid };
}

// ---- per-check measurements ----------------------------------------------------------------

// One check's view of the page. Styles, boxes, clips and text boxes are read once per element:
// nothing changes the page while a check runs, and a large page would otherwise pay for each
// read again in every rule.
function Page() {
  this.styles = new Map();
  this.rects = new Map();
  this.clips = new Map();
  this.hidden = new Map();
  this.textRects = new Map();
  this.ids = null;
  this.nth = new Map();
  this.root = document.documentElement;
  this.body = document.body;
}

Page.prototype.style = function (el) {
  let s = this.styles.get(el);
  if (!s) {
    s = getComputedStyle(el);
    this.styles.set(el, s);
  }
  return s;
};

Page.prototype.rect = function (el) {
  let r = this.rects.get(el);
  if (!r) {
    r = el.getBoundingClientRect();
    this.rects.set(el, r);
  }
  return r;
};

const UNBOUNDED = Object.freeze({ l: -Infinity, t: -Infinity, r: Infinity, b: Infinity,
  scroller: false });

// The part of the viewport an element can show itself in: its ancestors' boxes where their
// overflow is not visible, up to (not past) the first fixed ancestor. Built from the parent's
// clip, so each element costs one step.
Page.prototype.clip = function (el) {
  const p = el.parentElement;
  if (!p || p === this.body || p === this.root) return UNBOUNDED;
  let c = this.clips.get(el);
  if (c) return c;
  const s = this.style(p);
  const outer = s.position === 'fixed' ? UNBOUNDED : this.clip(p);
  c = { l: outer.l, t: outer.t, r: outer.r, b: outer.b, scroller: outer.scroller };
  if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
    const pr = this.rect(p);
    if (s.overflowX !== 'visible') {
      c.l = Math.max(c.l, pr.left);
      c.r = Math.min(c.r, pr.right);
      if (SCROLLING.has(s.overflowX)) c.scroller = true;
    }
    if (s.overflowY !== 'visible') {
      c.t = Math.max(c.t, pr.top);
      c.b = Math.min(c.b, pr.bottom);
    }
  }
  this.clips.set(el, c);
  return c;
};

// aria-hidden="true" or inert on the element or an ancestor.
Page.prototype.hiddenTree = function (el) {
  if (!el) return false;
  let h = this.hidden.get(el);
  if (h !== undefined) return h;
  h = el.getAttribute('aria-hidden') === 'true' || el.hasAttribute('inert') ||
      this.hiddenTree(el.parentElement);
  this.hidden.set(el, h);
  return h;
};

Page.prototype.visible = function (el) {
  const s = this.style(el);
  if (s.display === 'none' || s.visibility === 'hidden' || s.visibility === 'collapse') return false;
  if (parseFloat(s.opacity) === 0) return false;
  const r = this.rect(el);
  if (r.width <= 1 || r.height <= 1) return false;
  if (typeof el.checkVisibility === 'function' &&
      !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
  return !this.hiddenTree(el);
};

function ownText(el) {
  let t = '';
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3) t += n.nodeValue;
  }
  return t === '' ? '' : t.replace(/\s+/g, ' ').trim();
}

// The union of the boxes of the element's own (non-blank) text, or null.
Page.prototype.textRect = function (el) {
  if (this.textRects.has(el)) return this.textRects.get(el);
  let u = null;
  let range = null;
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 3 || !/\S/.test(n.nodeValue)) continue;
    if (!range) range = document.createRange();
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    if (!(r.width > 0 || r.height > 0)) continue;
    if (!u) {
      u = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    } else {
      u.left = Math.min(u.left, r.left);
      u.top = Math.min(u.top, r.top);
      u.right = Math.max(u.right, r.right);
      u.bottom = Math.max(u.bottom, r.bottom);
    }
  }
  if (range && range.detach) range.detach();
  this.textRects.set(el, u);
  return u;
};

Page.prototype.uniqueId = function (el) {
  const id = el.id;
  if (!id || !IDENT.test(id)) return false;
  if (!this.ids) {
    this.ids = new Map();
    for (const e of document.querySelectorAll('[id]')) {
      this.ids.set(e.id, (this.ids.get(e.id) || 0) + 1);
    }
  }
  return this.ids.get(id) === 1;
};

// ":nth-of-type(k)" of an element whose parent holds more than one child of its tag, else "".
// One pass over the parent's children settles it for all of them: long lists name many rows.
Page.prototype.nthOfType = function (el) {
  let n = this.nth.get(el);
  if (n !== undefined) return n;
  const parent = el.parentElement;
  if (!parent) return '';
  const byTag = new Map();
  for (const sib of parent.children) {
    const list = byTag.get(sib.tagName);
    if (list) list.push(sib);
    else byTag.set(sib.tagName, [sib]);
  }
  for (const list of byTag.values()) {
    for (let k = 0; k < list.length; k++) {
      this.nth.set(list[k], list.length > 1 ? ':nth-of-type(' + (k + 1) + ')' : '');
    }
  }
  n = this.nth.get(el);
  return n === undefined ? '' : n;
};

Page.prototype.step = function (el) {
  let s = el.tagName.toLowerCase();
  let classes = 0;
  if (el.classList) {
    for (const c of el.classList) {
      if (classes === 2) break;
      if (IDENT.test(c)) {
        s += '.' + c;
        classes++;
      }
    }
  }
  return s + this.nthOfType(el);
};

Page.prototype.cssPath = function (el) {
  if (el === this.root) return 'html';
  if (el === this.body) return 'body';
  if (this.uniqueId(el)) return '#' + el.id;
  const steps = [];
  for (let cur = el; cur && steps.length < 5; cur = cur.parentElement) {
    if (cur === this.body) { steps.push('body'); break; }
    if (cur === this.root) { steps.push('html'); break; }
    if (cur !== el && this.uniqueId(cur)) { steps.push('#' + cur.id); break; }
    steps.push(this.step(cur));
  }
  return steps.reverse().join(' > ');
};

// The element itself or one of its next three ancestors that is a flex or grid item whose
// min-width is auto: the box that refuses to shrink below its content.
Page.prototype.flexItem = function (el) {
  let cur = el;
  for (let level = 0; level < 4 && cur && cur !== this.body && cur !== this.root; level++) {
    const parent = cur.parentElement;
    if (!parent) break;
    const d = this.style(parent).display;
    if ((d.includes('flex') || d.includes('grid')) && this.style(cur).minWidth === 'auto') return cur;
    cur = parent;
  }
  return null;
};

function langOf(root) {
  const raw = root ? root.getAttribute('lang') : null;
  const t = raw == null ? '' : String(raw).trim().slice(0, 20);
  return t === '' ? null : t;
}

function hyphenFix(lang) {
  return lang !== null
    ? 'overflow-wrap: anywhere (or hyphens: auto, which works with <html lang="' + lang + '">)'
    : 'overflow-wrap: anywhere, or hyphens: auto together with a lang attribute on <html> ' +
      '(e.g. <html lang="en">)';
}

function docRect(left, top, right, bottom, sx, sy) {
  return { x: R(left + sx), y: R(top + sy), w: R(Math.max(0, right - left)),
    h: R(Math.max(0, bottom - top)) };
}

// ---- the check -----------------------------------------------------------------------------

function collect(body) {
  const out = [];
  let truncated = false;
  if (!body) return { elements: out, truncated: false };
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT, {
    acceptNode(n) {
      if (OWN_TAGS.has(n.localName) || SKIP_TAGS.has(n.tagName) || SKIP_TAGS.has(n.localName)) {
        return NodeFilter.FILTER_REJECT;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (out.length === MAX_ELEMENTS) {
      truncated = true;
      break;
    }
    out.push(n);
  }
  return { elements: out, truncated: truncated };
}

function ruleHorizontalOverflow(c) {
  const { tol, page, root, vw, vh, sx, sy, docWidth, items, record, wrapFix, box, pageIs } = c;
  if (!(docWidth > vw + tol)) return;
  let named = 0;
  for (const it of items) {
    if (named >= MAX_OVERFLOW_FINDINGS) break;
    const clip = page.clip(it.el);
    if (clip.scroller || clip.r < vw + tol) continue;
    const r = it.r;
    if (r.right > vw + tol) {
      record('horizontal-overflow', it, it.el, 'error', () => {
        const sel = page.cssPath(it.el);
        const media = MEDIA_TAGS.has(it.el.tagName);
        const item = media ? null : page.flexItem(it.el);
        const width = it.s.width;
        let fix;
        if (media) {
          fix = 'max-width: 100%; height: auto on ' + sel;
        } else if (item) {
          fix = 'min-width: 0 on the flex/grid child ' + page.cssPath(item) +
            ' (and flex-wrap: wrap on its row if it holds several items)';
        } else if (/px$/.test(width) && parseFloat(width) > vw) {
          fix = 'replace the fixed width (' + width + ') with max-width: 100% (or width: min(' +
            width + ', 100%))';
        } else {
          fix = 'max-width: 100% on ' + sel + ', or let its content wrap (flex-wrap: wrap)';
        }
        return { rect: box(r), message: pageIs + ': this element reaches ' + R(r.right) + ' px',
          fix: fix };
      });
      named++;
    } else if (it.text && it.s.display !== 'inline' &&
               it.el.scrollWidth > it.el.clientWidth + tol && it.s.overflowX === 'visible') {
      const tr = page.textRect(it.el);
      if (!tr || !(tr.right > vw + tol)) continue;
      record('horizontal-overflow', it, it.el, 'error', () => ({
        rect: docRect(r.left, r.top, tr.right, r.bottom, sx, sy),
        message: pageIs + ': an unbreakable word in this element reaches ' + R(tr.right) + ' px',
        fix: wrapFix(it.el),
      }));
      named++;
    }
  }
  if (named === 0) {
    record('horizontal-overflow', null, root, 'error', () => ({
      rect: { x: 0, y: 0, w: R(docWidth), h: R(vh) },
      message: pageIs,
      fix: 'find the element wider than the viewport: max-width: 100% on media, min-width: 0 ' +
        'on flex/grid children, overflow-wrap: anywhere on long words',
    }));
  }
}

function ruleTextClipped(c) {
  const { tol, page, sx, sy, hyphen, items, record, wrapFix, box } = c;
  for (const it of items) {
    if (it.text.length < 2 || it.s.display === 'inline') continue;
    const el = it.el;
    const cw = el.clientWidth;
    if (!(cw > 0)) continue;
    const sw = el.scrollWidth;
    const hidden = sw - cw;
    if (hidden <= tol) continue;
    const r = it.r;
    const ox = it.s.overflowX;
    if (ox !== 'visible') {
      if (SCROLLING.has(ox) || it.s.textOverflow === 'ellipsis') continue;
      record('text-clipped', it, el, 'error', () => ({
        rect: box(r),
        message: 'text is cut off: ' + R(hidden) + ' of ' + R(sw) + ' px are hidden by overflow: ' + ox,
        fix: 'let it wrap (white-space: normal; ' + hyphen + '), or show the truncation with ' +
          'text-overflow: ellipsis',
      }));
    } else {
      const tr = page.textRect(el);
      if (!tr || !(tr.right > r.right + tol)) continue;
      record('text-clipped', it, el, 'error', () => ({
        rect: docRect(r.left, r.top, tr.right, r.bottom, sx, sy),
        message: 'a long word overflows its container by ' + R(tr.right - r.right) + ' px',
        fix: wrapFix(el),
      }));
    }
  }
}

function ruleOffscreen(c) {
  const { tol, page, vw, items, record, box } = c;
  for (const it of items) {
    if (!it.inter) continue;
    const clip = page.clip(it.el);
    if (clip.scroller) continue;
    const r = it.r;
    const shownW = Math.min(r.right, clip.r) - Math.max(r.left, clip.l);
    const shownH = Math.min(r.bottom, clip.b) - Math.max(r.top, clip.t);
    if (!(shownW > 1 && shownH > 1)) continue;
    if (r.right <= 0 && (it.s.position === 'absolute' || it.s.position === 'fixed')) continue;
    if (!(r.right > vw + tol || r.left < -tol)) continue;
    const whole = r.left >= vw || r.right <= 0;
    record('offscreen', it, it.el, 'error', () => ({
      rect: box(r),
      message: (whole ? 'this control is outside the viewport'
        : 'this control is partly outside the viewport') +
        ': it spans ' + R(r.left) + '..' + R(r.right) + ' px of a ' + R(vw) + ' px viewport',
      fix: 'keep it inside the viewport: flex-wrap: wrap on its row, max-width: 100%, and no ' +
        'fixed widths or negative margins on its containers',
    }));
  }
}

function ruleTapTarget(c) {
  const { tapMin, tapWarn, page, touch, items, record, box } = c;
  if (!touch) return;
  for (const it of items) {
    if (!it.inter) continue;
    const el = it.el;
    if (el.tagName === 'A' && it.s.display === 'inline' && el.parentElement &&
        ownText(el.parentElement) !== '') continue;
    let w = it.r.width;
    let h = it.r.height;
    if (el.labels) {
      for (const label of el.labels) {
        const lr = page.rect(label);
        w = Math.max(w, lr.width);
        h = Math.max(h, lr.height);
      }
    }
    const m = Math.min(w, h);
    if (m >= tapWarn) continue;
    const error = m < tapMin;
    const r = it.r;
    record('tap-target', it, el, error ? 'error' : 'warning', () => ({
      rect: box(r),
      message: 'tap target is ' + R(w) + 'x' + R(h) + ' px, under ' + (error
        ? tapMin + 'x' + tapMin + ' px (WCAG 2.2 target size minimum)'
        : 'the recommended ' + tapWarn + 'x' + tapWarn + ' px'),
      fix: 'min-width: ' + tapWarn + 'px; min-height: ' + tapWarn + 'px on ' + page.cssPath(el) +
        ' (or padding that makes it that big)',
    }));
  }
}

function ruleSmallText(c) {
  const { minFont, page, smallText, items, record, box } = c;
  if (!smallText) return;
  for (const it of items) {
    if (!it.text) continue;
    const size = parseFloat(it.s.fontSize);
    if (!(size > 0) || size >= minFont) continue;
    record('small-text', it, it.el, 'error', () => ({
      rect: box(page.textRect(it.el) || it.r),
      message: 'text is ' + Math.round(size * 10) / 10 + ' px (computed), under ' + minFont +
        ' px on a small screen',
      fix: 'font-size: clamp(' + minFont + 'px, 0.75rem + 0.5vw, 1rem) on ' +
        page.cssPath(it.el) + ' (never under ' + minFont + ' px)',
    }));
  }
}

function ruleOverlap(c) {
  const { tol, page, sx, sy, items, record } = c;
  const boxes = [];
  for (const it of items) {
    if (boxes.length === MAX_CANDIDATES) break;
    if (!it.inter && !it.text) continue;
    let l, t, r, b;
    if (it.inter) {
      l = it.r.left; t = it.r.top; r = it.r.right; b = it.r.bottom;
    } else {
      const tr = page.textRect(it.el);
      if (!tr) continue;
      l = tr.left; r = tr.right;
      t = Math.max(tr.top, it.r.top);
      b = Math.min(tr.bottom, it.r.bottom);
    }
    const clip = page.clip(it.el);
    l = Math.max(l, clip.l); r = Math.min(r, clip.r);
    t = Math.max(t, clip.t); b = Math.min(b, clip.b);
    if (r - l <= tol || b - t <= tol) continue;
    boxes.push({ it: it, l: l, t: t, r: r, b: b });
  }
  boxes.sort((p, q) => p.l - q.l);
  let overlaps = 0;
  outer:
  for (let i = 0; i < boxes.length; i++) {
    const a = boxes[i];
    for (let j = i + 1; j < boxes.length; j++) {
      const b = boxes[j];
      if (!(b.l < a.r - tol)) break;
      const iw = Math.min(a.r, b.r) - Math.max(a.l, b.l);
      const ih = Math.min(a.b, b.b) - Math.max(a.t, b.t);
      if (!(iw > tol && ih > tol)) continue;
      if (a.it.el.contains(b.it.el) || b.it.el.contains(a.it.el)) continue;
      const l = Math.max(a.l, b.l);
      const t = Math.max(a.t, b.t);
      record('overlap', a.it, a.it.el, 'error', () => {
        const related = page.cssPath(b.it.el);
        return {
          rect: docRect(l, t, l + iw, t + ih, sx, sy),
          message: 'overlaps ' + related + ' by ' + R(iw) + 'x' + R(ih) + ' px',
          fix: 'give both room: remove the negative margin or absolute offset that stacks them, ' +
            'use gap in a flex/grid row, or add the intended overlay to layout.ignore',
          related: related,
        };
      });
      if (++overlaps >= MAX_OVERLAP_FINDINGS) break outer;
    }
  }
}

// One function per rule, each given what the check measured once (`c`) and recording its
// findings through `c.record`. They run in this order, which is the order findings of one
// severity are listed in, not that of RULES.
const RULE_CHECKS = Object.freeze({
  'horizontal-overflow': ruleHorizontalOverflow,
  'text-clipped': ruleTextClipped,
  offscreen: ruleOffscreen,
  'tap-target': ruleTapTarget,
  'small-text': ruleSmallText,
  overlap: ruleOverlap,
});

function check(opts) {
  const started = nowMs();
  if (!opts || typeof opts !== 'object') opts = {};
  const tol = numberOption(opts, 'overlapPx', 1, 0, 50);
  const tapMin = numberOption(opts, 'tapMin', 24, 1, 200);
  const tapWarn = Math.max(numberOption(opts, 'tapWarn', 44, 1, 200), tapMin);
  const minFont = numberOption(opts, 'minFont', 12, 1, 100);
  const max = numberOption(opts, 'max', 50, 1, MAX_FINDINGS);
  const rules = ruleSet(opts.rules);
  const want = new Set(rules);

  const page = new Page();
  const root = page.root;
  const vw = (root && root.clientWidth) || innerWidth;
  const vh = innerHeight;
  const sx = scrollX;
  const sy = scrollY;
  let touch = opts.touch;
  if (typeof touch !== 'boolean') {
    try { touch = matchMedia('(pointer: coarse)').matches; } catch (e) { touch = false; }
  }
  const smallText = typeof opts.smallText === 'boolean' ? opts.smallText : innerWidth <= 600;
  const ignore = ignoreList(opts.ignore);
  const lang = langOf(root);
  const hyphen = hyphenFix(lang);
  const docWidth = Math.max(root ? root.scrollWidth : 0, page.body ? page.body.scrollWidth : 0);

  const walk = collect(page.body);
  const items = [];
  for (const el of walk.elements) {
    if (ignore.selector) {
      let ignored = false;
      try { ignored = el.closest(ignore.selector) !== null; } catch (e) { ignored = false; }
      if (ignored) continue;
    }
    if (!page.visible(el)) continue;
    let inter = false;
    try { inter = el.matches(INTERACTIVE) && !el.matches(':disabled'); } catch (e) { inter = false; }
    items.push({ el: el, r: page.rect(el), s: page.style(el), inter: inter, text: ownText(el) });
  }

  // A finding's selector, box and texts are made only when it is returned: on a large page a
  // rule may find thousands of faults, and naming each element walks its ancestors.
  const found = [];
  const counts = {};
  for (const r of RULES) counts[r] = 0;
  const record = (rule, item, el, severity, make) => {
    counts[rule]++;
    found.push({ rule: rule, severity: severity, item: item, el: el, make: make });
  };
  const build = (raw) => {
    const made = raw.make();
    const f = { rule: raw.rule, severity: raw.severity, selector: page.cssPath(raw.el),
      rect: made.rect, message: made.message, fix: made.fix };
    if (raw.item && raw.item.text) f.text = raw.item.text.slice(0, 80);
    if (made.related !== undefined) f.related = made.related;
    return f;
  };
  const wrapFix = (el) => {
    const sel = page.cssPath(el);
    const item = page.flexItem(el);
    const lead = item ? 'min-width: 0 on the flex/grid child ' + page.cssPath(item) + ', then ' : '';
    return lead + hyphen + ' on ' + sel;
  };
  const box = (r) => docRect(r.left, r.top, r.right, r.bottom, sx, sy);
  const pageIs = 'the page is ' + R(docWidth) + ' px wide in a ' + R(vw) + ' px viewport';

  const c = { tol: tol, tapMin: tapMin, tapWarn: tapWarn, minFont: minFont, page: page, root: root,
    vw: vw, vh: vh, sx: sx, sy: sy, touch: touch, smallText: smallText, hyphen: hyphen,
    docWidth: docWidth, items: items, record: record, wrapFix: wrapFix, box: box, pageIs: pageIs };
  for (const rule of Object.keys(RULE_CHECKS)) if (want.has(rule)) RULE_CHECKS[rule](c);

  let errors = 0;
  const errorList = [];
  const warningList = [];
  for (const f of found) {
    if (f.severity === 'error') {
      errors++;
      errorList.push(f);
    } else {
      warningList.push(f);
    }
  }
  const sorted = errorList.concat(warningList);
  let ua = '';
  try { ua = String(navigator.userAgent).slice(0, 300); } catch (e) { ua = ''; }
  return {
    viewport: { width: innerWidth, height: innerHeight, clientWidth: vw, scrollWidth: docWidth,
      dpr: devicePixelRatio, touch: touch, smallText: smallText, userAgent: ua },
    url: String(location.href).slice(0, 500),
    lang: lang,
    rules: rules,
    findings: sorted.slice(0, max).map(build),
    total: sorted.length,
    errors: errors,
    warnings: sorted.length - errors,
    counts: counts,
    checked: items.length,
    truncated: walk.truncated || sorted.length > max,
    invalidIgnore: ignore.invalid,
    ms: nowMs() - started,
  };
}

// ---- outlines --------------------------------------------------------------------------------

function clear() {
  if (drawn) {
    drawn.remove();
    drawn = null;
  }
  for (const el of document.querySelectorAll(MARK_TAG)) el.remove();
  return { cleared: true };
}

function marks(args) {
  clear();
  const boxes = args && Array.isArray(args.boxes) ? args.boxes.slice(0, MAX_BOXES) : [];
  const host = document.createElement(MARK_TAG);
  host.setAttribute('aria-hidden', 'true');
  host.setAttribute('style', MARK_STYLE);
  const shadow = host.attachShadow({ mode: 'closed' });
  const style = document.createElement('style');
  style.textContent = MARK_SHADOW_CSS;
  shadow.appendChild(style);
  let count = 0;
  for (const box of boxes) {
    if (!box || typeof box !== 'object') continue;
    const x = box.x;
    const y = box.y;
    const w = box.w;
    const h = box.h;
    if (![x, y, w, h].every(Number.isFinite)) continue;
    const d = document.createElement('div');
    d.className = box.severity === 'warning' ? 'b warning' : 'b';
    d.style.left = x + 'px';
    d.style.top = y + 'px';
    d.style.width = Math.max(4, w) + 'px';
    d.style.height = Math.max(4, h) + 'px';
    const label = document.createElement('div');
    label.className = 'l';
    label.textContent = String(box.label).slice(0, 40);
    d.appendChild(label);
    shadow.appendChild(d);
    count++;
  }
  document.documentElement.appendChild(host);
  drawn = host;
  return { drawn: count };
}

function measure() {
  return { width: innerWidth, height: innerHeight, dpr: devicePixelRatio };
}

function interactive(el) {
  try {
    return el.matches(INTERACTIVE) && !el.matches(':disabled');
  } catch (e) {
    return false;
  }
}

const probe = { check: check, marks: marks, clear: clear, measure: measure, RULES: RULES };
if (globalThis.__VELKOR_VADIDU_TEST__ === true) {
  probe.__test = Object.freeze({
    cssPath: (el) => new Page().cssPath(el),
    inter: interactive,
  });
}
Object.defineProperty(globalThis, '__velkorLayout', {
  value: Object.freeze(probe), writable: false, enumerable: false, configurable: false,
});
})();
