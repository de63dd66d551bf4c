// ---- snapshot: collect, keep interactive, shape, serialize ------------------------------
// Only the collect pass touches the DOM; the other passes work on plain records, and refs
// are issued only for the lines that are written.

import { MAX_NAME, MAX_VALUE, MAX_TEXT, MAX_MERGED_TEXT, MAX_URL, MAX_DOM_DEPTH, DEFAULT_MAX_CHARS,
  HARD_MAX_CHARS, SKIP_TAGS, NAME_FROM_CONTENT, DOC_ID, clean, q, tagOf, attr, inputType, isHidden,
  roleOf, clickableWithoutRole, isClickable, looksClickable, isPassword, isSensitive, nameOf,
  states, optionLabel, valueOf, nextRef, refFor, peekRef, resolve, kidsOf } from './model.js';
import { settleTree } from './accessibility.js';
import { frameDoc, isFrame, rootOf } from './walk.js';

const CONTEXT_ROLES = new Set(['navigation', 'main', 'banner', 'contentinfo', 'form', 'dialog',
  'alertdialog', 'search', 'complementary', 'region', 'menu', 'menubar', 'tablist', 'toolbar',
  'table', 'grid', 'iframe']);
const WRAPPER_ROLES = new Set(['generic', 'group', 'rowgroup', 'none', 'presentation', 'section', 'div', 'span']);
const COMPACT_WRAPPER_ROLES = new Set(['listitem', 'list', 'row', 'cell', 'gridcell', 'region', 'article']);
const KEEP_EMPTY_ROLES = new Set(['iframe', 'video', 'audio', 'progressbar', 'meter']);
const SEPARATOR_TEXT = /^[\s|·•\-–—/\\()[\]{},.;:»«>]*$/;

function collect(root, counters) {
  const out = [];
  collectKids(kidsOf(root), 1, false, out, counters);
  return out;
}

// Elements the caller wants a line for even where the tree would fold them into the text
// around them (a span a text locator found): a failure's excerpt marks its target's line.
let ownLines = new Set();

function linesFor(refs) {
  const out = new Set();
  if (!Array.isArray(refs)) return out;
  for (const ref of refs.slice(0, 8)) {
    try { out.add(resolve(ref)); } catch (e) { /* gone, or never issued here */ }
  }
  return out;
}

function collectKids(nodes, depth, inNamed, out, counters) {
  for (const n of nodes) collectNode(n, depth, inNamed, out, counters);
}

function collectNode(n, depth, inNamed, out, counters) {
  if (depth > MAX_DOM_DEPTH) return;
  if (n.nodeType === 3) {
    if (inNamed) return;
    const t = clean(n.data, MAX_TEXT);
    if (t) out.push({ text: t });
    return;
  }
  if (n.nodeType !== 1) return;
  const el = n;
  const tag = tagOf(el);
  if (SKIP_TAGS.has(tag)) return;
  if (tag === 'input' && inputType(el) === 'hidden') return;
  if (isHidden(el, false)) return;
  let role = roleOf(el);
  let looks = false;
  if (!role) {
    if (clickableWithoutRole(el)) role = 'generic';
    else if (looksClickable(el)) { role = 'generic'; looks = true; }
  }
  if (role === 'paragraph') role = null;
  const kept = ownLines.has(el);
  if (!role && kept) role = 'generic';
  if (!role) {
    collectKids(kidsOf(el), depth + 1, inNamed, out, counters);
    return;
  }
  const node = {
    el: el, role: role, name: '', props: [], attrs: [], value: '', interactive: false,
    noRef: false, kids: [], inline: '', kept: kept,
  };
  node.name = nameOf(el, role);
  node.props = states(el, role);
  if (isPassword(el)) node.props.push('password');
  else if (isSensitive(el)) node.props.push('sensitive');
  if (role === 'generic' && looks) node.props.push('clickable');
  node.interactive = role === 'generic' || isClickable(el, role);
  if (role === 'link') {
    const href = attr(el, 'href');
    if (href && !/^\s*javascript:/i.test(href)) node.attrs.push('url=' + clean(href, MAX_URL));
  }
  if (role !== 'heading') {
    const v = clean(valueOf(el), MAX_VALUE);
    if (v) node.value = v;
  }
  out.push(node);
  if (isFrame(el)) {
    counters.iframes++;
    const d = frameDoc(el);
    if (!d) {
      counters.opaqueIframes++;
      node.attrs.push('cross-origin: opaque');
      const src = attr(el, 'src');
      if (src !== null) node.attrs.push('src=' + clean(src, MAX_URL));
      return;
    }
    collectKids(kidsOf(rootOf(d)), depth + 1, false, node.kids, counters);
    return;
  }
  if (tag === 'select') {
    for (const o of Array.from(el.options)) {
      if (o.disabled && !o.selected) continue;
      const label = optionLabel(o);
      const on = {
        el: null, role: 'option', name: clean(label, MAX_NAME), props: o.selected ? ['selected'] : [],
        attrs: [], value: '', interactive: true, noRef: true, kids: [], inline: '',
      };
      if (o.value !== label) on.attrs.push('value=' + clean(o.value, 80));
      node.kids.push(on);
    }
    return;
  }
  const kids = kidsOf(el);
  const namedFromContent = NAME_FROM_CONTENT.has(role) && node.name !== '';
  const hasElement = kids.some((k) => k.nodeType === 1);
  const allBlank = kids.every((k) => k.nodeType !== 1 && !(k.nodeType === 3 && k.data.trim()));
  if ((!hasElement && namedFromContent) || allBlank) return;
  collectKids(kids, depth + 1, namedFromContent, node.kids, counters);
}

function hasInteractive(items) {
  for (const it of items) {
    if (it.text !== undefined) continue;
    if (it.interactive || hasInteractive(it.kids)) return true;
  }
  return false;
}

function keepInteractive(items) {
  const out = [];
  for (const it of items) {
    if (it.text !== undefined) continue;
    if (it.interactive) {
      out.push(Object.assign({}, it, { kids: keepInteractive(it.kids) }));
    } else if (it.role === 'heading') {
      out.push(Object.assign({}, it, { kids: [] }));
    } else {
      const kids = keepInteractive(it.kids);
      if (hasInteractive(kids) && (it.name || CONTEXT_ROLES.has(it.role))) {
        out.push(Object.assign({}, it, { kids: kids }));
      } else {
        for (const k of kids) out.push(k);
      }
    }
  }
  return out;
}

function isWrapper(n, compact) {
  if (n.interactive || n.kept || n.name || n.props.length || n.attrs.length || n.value) return false;
  return WRAPPER_ROLES.has(n.role) || (compact && COMPACT_WRAPPER_ROLES.has(n.role));
}

function shapeItem(it, compact, out) {
  if (it.text !== undefined) {
    if (compact && SEPARATOR_TEXT.test(it.text)) return;
    out.push(it);
    return;
  }
  it.kids = shape(it.kids, compact);
  if (isWrapper(it, compact)) {
    if (it.kids.length === 0) {
      if (!compact) out.push(it);
      return;
    }
    if (it.kids.length === 1) {
      // The lone kid is already shaped; it stands in the wrapper's place as it is.
      out.push(it.kids[0]);
      return;
    }
  }
  if (compact) {
    if (it.role === 'separator') return;
    if (it.kids.length === 0 && !it.interactive && !it.kept && !it.name && !it.value &&
      !KEEP_EMPTY_ROLES.has(it.role)) return;
    if (!it.name && it.kids.length === 1 && it.kids[0].text !== undefined) {
      it.inline = it.kids[0].text;
      it.kids = [];
    }
  }
  out.push(it);
}

function shape(items, compact) {
  const shaped = [];
  for (const it of items) shapeItem(it, compact, shaped);
  const merged = [];
  for (const it of shaped) {
    const last = merged[merged.length - 1];
    if (it.text !== undefined && last && last.text !== undefined) {
      merged[merged.length - 1] = { text: clean(last.text + ' ' + it.text, MAX_MERGED_TEXT) };
    } else {
      merged.push(it);
    }
  }
  return merged;
}

function countAll(items) {
  let n = 0;
  for (const it of items) n += 1 + (it.kids ? countAll(it.kids) : 0);
  return n;
}

// How many items the serializer would write with no budget (the depth limit still applies).
function countWritable(items, rel, depth) {
  let n = 0;
  for (const it of items) {
    n++;
    if (it.kids && it.kids.length && !(depth > 0 && rel >= depth)) n += countWritable(it.kids, rel + 1, depth);
  }
  return n;
}

function serialize(items, opts) {
  const lines = [];
  const st = { used: 0, written: 0, refs: 0, cut: false, cutInside: null, stack: [] };
  const fits = (line) => st.used + line.length + 1 <= opts.maxChars;
  const put = (line) => { lines.push(line); st.used += line.length + 1; };
  let base = 0;
  if (opts.header) {
    const h = '- document ' + q(clean(opts.title, MAX_NAME)) + ' [url=' + clean(opts.url, MAX_URL) + ']';
    if (fits(h)) put(h);
    else st.cut = true;
    base = 1;
  }
  const write = (list, level, rel) => {
    for (const it of list) {
      if (st.cut) return;
      const pad = '  '.repeat(level) + '- ';
      let line;
      let ref = null;
      const limited = it.kids && it.kids.length && opts.depth > 0 && rel >= opts.depth;
      if (it.text !== undefined) {
        line = pad + 'text: ' + it.text;
      } else {
        line = pad + it.role;
        if (it.name) line += ' ' + q(it.name);
        for (const p of it.props) line += ' [' + p + ']';
        if (!it.noRef && it.el) { ref = peekRef(it.el); line += ' [ref=' + ref + ']'; }
        for (const a of it.attrs) line += ' [' + a + ']';
        if (it.value) line += ': ' + q(it.value);
        if (limited) line += ' [+' + countAll(it.kids) + ' below: depth limit]';
        else if (it.inline) line += ': ' + it.inline;
        else if (it.kids && it.kids.length) line += ':';
      }
      if (!fits(line)) {
        st.cut = true;
        const open = st.stack[st.stack.length - 1];
        st.cutInside = open || null;
        return;
      }
      if (ref) { refFor(it.el); st.refs++; }
      put(line);
      st.written++;
      if (it.text === undefined && it.kids && it.kids.length && !limited) {
        st.stack.push(ref);
        write(it.kids, level + 1, rel + 1);
        st.stack.pop();
        if (st.cut) return;
      }
    }
  };
  if (!st.cut) write(items, base, 1);
  const notShown = st.cut ? countWritable(items, 1, opts.depth) - st.written : 0;
  if (st.cut) {
    lines.push('- [truncated at ' + opts.maxChars + ' characters: ' + notShown + ' more nodes not shown' +
      (st.cutInside ? ', cut inside ' + st.cutInside : '') +
      '. Nodes past the cut have no refs yet: use interactive=true, a depth, snapshot(ref=…) on a container, or ' +
      'raise maxChars]');
  }
  return { tree: lines.join('\n'), refs: st.refs, truncated: st.cut, notShown: notShown, cutInside: st.cutInside };
}

export function opSnapshot(args) {
  const doc = document;
  let root;
  const byRef = args.ref !== undefined && args.ref !== null;
  if (byRef) root = resolve(args.ref);
  else root = rootOf(doc);
  let maxChars = Number(args.maxChars);
  if (!Number.isFinite(maxChars) || maxChars === 0) maxChars = DEFAULT_MAX_CHARS;
  maxChars = Math.min(HARD_MAX_CHARS, Math.max(1000, Math.floor(maxChars)));
  let depth = Number(args.depth);
  depth = Number.isFinite(depth) && depth > 0 ? Math.min(100, Math.floor(depth)) : 0;
  const compact = args.compact === true;
  const counters = { iframes: 0, opaqueIframes: 0 };
  let items = [];
  ownLines = linesFor(args.lines);
  try {
    if (root && !(byRef && (SKIP_TAGS.has(tagOf(root)) || isHidden(root, false)))) {
      // With a ref the element itself is the top item; without one the root's children are.
      if (byRef) collectNode(root, 1, false, items, counters);
      else items = collect(root, counters);
    }
  } finally {
    ownLines = new Set();
  }
  // The lines issue refs: what the browser's tree must tell of the page is asked before them.
  settleTree();
  if (args.interactive === true) items = keepInteractive(items);
  items = shape(items, compact);
  const before = nextRef;
  const s = serialize(items, {
    header: !byRef, title: doc.title, url: doc.URL, maxChars: maxChars, depth: depth,
  });
  return {
    url: doc.URL,
    title: doc.title,
    doc: DOC_ID,
    tree: s.tree,
    refs: s.refs,
    newRefs: nextRef - before,
    truncated: s.truncated,
    notShown: s.notShown,
    cutInside: s.cutInside,
    iframes: counters.iframes,
    opaqueIframes: counters.opaqueIframes,
  };
}
