// ---- typing: a text, a whole value or a key into the field a call names -----------------------
// The page side of the typing tools: which elements are text fields and may be typed into, the
// typing a page script can do itself, the whole values of date, time, range and colour fields,
// the focus a trusted typing starts from and what reached the field while its keys went in, and
// the keys a press sends (their effects a page script can give: a submit, a focus move).

import { TOP, DOC_ID, DOC_GUARD, CODE_DOC_REFUSAL, clean, tagOf, attr, viewOf, inputType, isHidden,
  isDisabled, effectiveRole, isPassword, isSensitive, nameOf, isActive, refFor,
  noteSecretField } from './model.js';
import { frameDoc, isFrame, containsDeep } from './walk.js';
import { fingerprint } from './locators.js';
import { bringIntoView } from './geometry.js';
import { hasTarget, target } from './target.js';
import { armProbe, hitBrief, nextFrame, reachesProbed } from './probe.js';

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
    throw new Error(
      'typing into a password field is off. The user can enable it in Velkor → Settings → Developer → "Type into ' +
      'password fields"');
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
    throw new Error('the focused element is not an editable field (' + tagOf(a) +
      '): pass ref or locator, or click the field first');
  }
  return a;
}

function setNativeValue(el, v) {
  const proto = Object.getPrototypeOf(el);
  const d = Object.getOwnPropertyDescriptor(proto, 'value') ||
    Object.getOwnPropertyDescriptor(tagOf(el) === 'textarea' ? viewOf(el).HTMLTextAreaElement.prototype :
      viewOf(el).HTMLInputElement.prototype, 'value');
  if (d && d.set) d.set.call(el, v);
  else el.value = v;
}

function inputEvent(el, type, data) {
  const w = viewOf(el);
  const init = { bubbles: true, cancelable: type === 'beforeinput', composed: true, inputType: 'insertText',
    data: data };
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
    if (append) {
      caretToEnd(el);
    } else {
      const sel = viewOf(el).getSelection();
      const range = d.createRange();
      range.selectNodeContents(el);
      sel.removeAllRanges();
      sel.addRange(range);
    }
    d.execCommand('insertText', false, text);
  }
  const submitted = args.submit === true ? submitField(el) : null;
  return { typed: Array.from(text).length, submitted: submitted, ref: refFor(el), doc: DOC_ID,
    fingerprint: fingerprint(el) };
}

const DRAWN_FIELD_REFUSAL = 'the field keeps and draws its own text (an EditContext, or a textbox the page renders), ' +
  'so only real key strokes reach it: type it with input auto or native';
const SECRET_DOC_CHANGED = 'refused: the page changed before the secret was typed (a new document): nothing more ' +
  'was typed';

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
// `fieldKeys` counts the trusted keydowns that reached the field itself.
const typingSeen = { el: null, onField: false, elsewhere: null, strokes: 0, inKey: false, fieldKeys: 0 };
const typingWindows = new WeakSet();
const typingContexts = new WeakSet();

function noteTyping(ev, onField) {
  if (!typingSeen.el || !ev.isTrusted) return;
  if (ev.type === 'keydown') {
    typingSeen.strokes++;
    if (onField) typingSeen.fieldKeys++;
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
  typingSeen.fieldKeys = 0;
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

// Where the focus is when it is not on the field a secret goes into, as the refusal names it:
// the address of the frame that holds it, or of this page.
function focusDocument() {
  let a = document.activeElement;
  let at = document;
  for (let i = 0; a && i < 20; i++) {
    if (a.shadowRoot && a.shadowRoot.activeElement) { a = a.shadowRoot.activeElement; continue; }
    if (!isFrame(a)) break;
    const d = frameDoc(a);
    if (!d) {
      try { return new URL(a.src, at.baseURI).origin; } catch (e) { return 'a frame'; }
    }
    at = d;
    a = d.activeElement;
  }
  return at.location ? at.location.origin : 'this page';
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

// The caret at the end of what an editable element holds, inside its last text so that the
// text typed there takes that text's formatting (a bold word stays bold as it grows). A caret
// already collapsed at the end is left as the page holds it: a format pressed there (bold, just
// now) is pending on it, and setting the selection again would drop that.
function caretToEnd(el) {
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') {
    const n = el.value.length;
    try {
      if (el.selectionStart !== n || el.selectionEnd !== n) el.setSelectionRange(n, n);
    } catch (e) { /* inputs without selection ranges stay as they are */ }
    return;
  }
  const sel = viewOf(el).getSelection();
  if (!sel) return;
  const d = el.ownerDocument;
  if (sel.rangeCount && sel.isCollapsed) {
    const r = sel.getRangeAt(0);
    if (containsDeep(el, r.endContainer)) {
      const tail = d.createRange();
      tail.selectNodeContents(el);
      tail.setStart(r.endContainer, r.endOffset);
      if (tail.toString() === '') return;
    }
  }
  const range = d.createRange();
  const walker = d.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data !== '') last = n;
  if (last) range.setStart(last, last.data.length);
  else range.selectNodeContents(el);
  range.collapse(!!last);
  sel.removeAllRanges();
  sel.addRange(range);
}

// Readies the focused field for keys: its content selected to be replaced, or the caret at its
// end to append. A field that holds the focus already is the page's as it stands: its
// caret, its selection and the formatting pending there (bold pressed just now) stay, so a
// text typed into an empty field goes in where the page has its caret. An appended text goes
// at the end of what the field holds even there: what the page holds selected (a field that
// selects itself on focus, a word just made bold) is collapsed to the end, never replaced.
// Answers the text on either side of where the keys go in.
function readyField(el, held, append, drawn, before) {
  if (held && !append && before === '') return aroundSelection(el, before) || ['', ''];
  const t = tagOf(el);
  if (t === 'input' || t === 'textarea') {
    try {
      if (valueType(el)) { /* set whole: its selection is not the library's to change */ }
      else if (append) caretToEnd(el);
      else el.select();
    } catch (e) { /* inputs without selection ranges stay as they are */ }
  } else if (drawn) {
    // The page keeps this field's selection in its own model, which a selection set here would
    // leave behind: the keys that clear it (select all, delete) are the caller's to send, and
    // an appended text goes in at the caret where the page holds it.
    if (held && append) return aroundSelection(el, before) || [before, ''];
  } else if (append) {
    caretToEnd(el);
  } else {
    const sel = viewOf(el).getSelection();
    const range = el.ownerDocument.createRange();
    range.selectNodeContents(el);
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
  // Read before the focus: a page that edits in place may take the field out of its label, or
  // put another in its place, as it takes the focus.
  const role = effectiveRole(el);
  const name = role ? nameOf(el, role) : '';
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
  Object.assign(pending, {
    el: el, before: before, expected: around[0] + text + around[1], role: role,
    name: name, text: text, replaced: null,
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

// While the keys of a secret go out, a frame that takes the focus hands it straight back to
// this window (the frames' guard does, in the task in which the frame took it), and here it goes
// on to the field before any key can arrive. A page that passes the focus on whenever the field
// gets it would bounce it for ever, so the field takes it back a few times a key, then the check
// before the next key finds it gone. Each check arms it for a while only, so that a typing whose
// call was abandoned leaves no field that takes the focus back later.
//
// The window's focus event comes again from inside the field's own focus(): that turn is the
// same return, not another. A focus the page's own focus change was still settling when it came
// is looked at again once the script that moved it has finished, still before any key.
const secretFocus = { armed: false, until: 0, returns: 0, returning: false };
const SECRET_FOCUS_RETURNS = 4;
const SECRET_FOCUS_MS = 10000;

function returnSecretFocus() {
  const el = pending.el;
  if (!secretFocus.armed || secretFocus.returning || performance.now() > secretFocus.until) return;
  if (!el || !el.isConnected || secretFocus.returns <= 0 || deepActive() === el) return;
  secretFocus.returns--;
  secretFocus.returning = true;
  try {
    el.focus({ preventScroll: true });
  } catch (e) {
    /* not focusable: the check says so */
  } finally {
    secretFocus.returning = false;
  }
}

TOP.addEventListener('focus', (ev) => {
  if (ev.target !== TOP || !secretFocus.armed) return;
  returnSecretFocus();
  queueMicrotask(returnSecretFocus);
}, true);

// Whether the focus is on none of this document's elements: a frame handed it back to this
// window, not to an element.
function focusNowhere() {
  const a = document.activeElement;
  return !a || a === document.body || a === document.documentElement;
}

// Whether the focus is in another document (the active element of this one is a frame), or
// nowhere in this one.
function focusAway() {
  const a = document.activeElement;
  return focusNowhere() || (!!a && isFrame(a));
}

// Whether the next key of a secret would reach the field focusField chose: the field is still
// in this document and holds the focus of the whole tab (a frame that took the focus makes the
// page's active element that frame, not the field). With `more`, keys follow: the focus a frame
// hands back goes to the field until the next check. A focus that came back to this window but
// not to the field (the page's focus change was still settling as it came) goes to the field
// first. With `regain`, before the first key, so does the focus a frame took before the check
// was armed. One the page gave to another of its own elements stays there.
export function opFocusHeld(args) {
  const el = pending.el;
  const more = !!args && args.more === true;
  const mine = !!el && el.isConnected && el.ownerDocument === document;
  secretFocus.armed = more && mine;
  secretFocus.until = performance.now() + SECRET_FOCUS_MS;
  secretFocus.returns = SECRET_FOCUS_RETURNS;
  const away = !!args && args.regain === true ? focusAway() : focusNowhere();
  if (mine && more && deepActive() !== el && away) {
    try {
      TOP.focus();
      el.focus({ preventScroll: true });
    } catch (e) { /* not focusable: the check says so */ }
  }
  const held = mine && deepActive() === el;
  if (!held) secretFocus.armed = false;
  const out = { doc: DOC_ID, held: held, fieldKeys: typingSeen.el === el ? typingSeen.fieldKeys : 0 };
  if (!held) out.focusIn = focusDocument();
  return out;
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

// ---- keys ------------------------------------------------------------------------------------

function tabbables(doc) {
  const out = [];
  let all;
  try {
    all = doc.querySelectorAll('a[href], button, input, select, textarea, [tabindex], [contenteditable]');
  } catch (e) { return out; }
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
    key: k, code: k === ' ' ? 'Space' : k.length === 1 ? 'Key' + k.toUpperCase() : k,
    bubbles: true, cancelable: true, composed: true,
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
    } else if (k === 'Escape' && el.ownerDocument.activeElement &&
      el.ownerDocument.activeElement !== el.ownerDocument.body) {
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
    focused = el ? (el.ownerDocument.activeElement === el || isActive(el)) : !!document.activeElement &&
      document.activeElement !== document.body;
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
  return { doc: DOC_ID, url: document.URL, ref: ref, fingerprint: fp, focused: focused, editable: editable,
    activeTag: activeTag, focusUnknown: focusUnknown };
}
