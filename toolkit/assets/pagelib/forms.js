// ---- forms: would an action submit, unsent input, file uploads ------------------------------

import { JSONstringify, nowMs, wallMs, DOC_ID, clean, q, tagOf, attr, viewOf, inputType, isDisabled,
  isActive, refFor, resolve } from './model.js';
import { locDesc, fingerprint, refuseSecretAttributes } from './locators.js';
import { brief, locate, hasTarget, target } from './target.js';
import { deepQueryAll } from './walk.js';
import { deepActive } from './typing.js';

const RISKY_WORDS = new Set(['send', 'submit', 'pay', 'buy', 'purchase', 'order', 'checkout', 'delete',
  'remove', 'confirm', 'transfer', 'publish', 'post', 'sign', 'accept', 'unsubscribe', 'enviar', 'pagar',
  'comprar', 'pedir', 'eliminar', 'borrar', 'confirmar', 'transferir', 'publicar', 'firmar', 'aceptar']);
const RISKY_PHRASES = ['place order', 'check out', 'cancel subscription'];

function isRiskyLabel(s) {
  let t = String(s || '').normalize('NFKC').replace(/\p{Cf}/gu, '').replace(/\s+/g, ' ');
  t = t.replace(/^[^\p{L}\p{N}]+/u, '').toLowerCase();
  const words = t.split(/[^\p{L}\p{N}']+/u).filter(Boolean).slice(0, 6);
  if (!words.length) return false;
  if (words.some((w) => RISKY_WORDS.has(w))) return true;
  for (const r of RISKY_WORDS) if (words[0].startsWith(r)) return true;
  const joined = words.join(' ');
  return RISKY_PHRASES.some((p) => joined.includes(p));
}

function submitterOf(el) {
  for (let a = el; a; a = a.parentElement) {
    const t = tagOf(a);
    if (t === 'button' || t === 'input') {
      if (!a.form || isDisabled(a)) return null;
      const ty = inputType(a);
      if (t === 'button' && (attr(a, 'type') || 'submit').toLowerCase() === 'submit') return a;
      if (t === 'input' && (ty === 'submit' || ty === 'image')) return a;
      return null;
    }
  }
  return null;
}

function controlLabel(c) {
  const t = tagOf(c);
  let s;
  if (t === 'input' && !['button', 'submit', 'reset', 'image'].includes(inputType(c))) {
    s = attr(c, 'aria-label') || attr(c, 'name') || inputType(c);
  } else {
    s = (t === 'input' ? c.value : '') || clean(c.textContent, 200) || attr(c, 'aria-label') || attr(c, 'title') || '';
  }
  return clean(s, 60);
}

export function opSubmitCheck(args) {
  let el = null;
  const keyName = args.key == null ? null : String(args.key);
  if (hasTarget(args)) {
    try { el = target(args); } catch (e) { return { submits: false, unresolved: true }; }
  } else if (keyName !== null) {
    el = deepActive() || document.activeElement;
  }
  if (!el) return { submits: false };
  const isClick = keyName === null;
  if (isClick && tagOf(el) === 'label' && el.control) el = el.control;
  else if (isClick) {
    const lab = el.closest ? el.closest('label') : null;
    if (lab && lab.control) el = lab.control;
  }
  const last = keyName === null ? '' : keyName.split('+').pop().toLowerCase();
  const mods = keyName === null ? [] : keyName.split('+').slice(0, -1).map((m) => m.toLowerCase());
  const isEnter = last === 'enter' || last === 'return';
  const isSpace = last === 'space' || last === 'spacebar' || keyName === ' ';
  const lead = isClick ? 'Click' : 'Press ' + clean(keyName, 20);
  let control = null;
  const sub = submitterOf(el);
  if (isClick) control = sub;
  else if (isEnter) {
    control = sub;
    if (!control && tagOf(el) === 'input' && el.form &&
      !['button', 'submit', 'reset', 'image', 'checkbox', 'radio', 'file', 'range', 'color', 'hidden']
        .includes(inputType(el))) control = el;
  } else if (isSpace) control = sub;
  if (control && control.form) {
    const f = control.form;
    const label = controlLabel(control);
    let d = (isClick ? 'Click' : lead + ' in') + ' ' + (label ? q(label) : 'a control') + ' to submit the form';
    const fn = clean(attr(f, 'aria-label') || attr(f, 'name') || attr(f, 'id') || '', 40);
    if (fn) d += ' ' + q(fn);
    let where = '';
    try {
      const u = new URL(attr(f, 'action') || document.URL, document.baseURI);
      where = ' ' + clean(u.origin + u.pathname, 120);
    } catch (e) { where = ''; }
    d += ' (' + (attr(f, 'method') || 'GET').toUpperCase() + where + ')';
    return { submits: true, description: d };
  }
  if (isClick || isEnter || isSpace) {
    let pc = null;
    for (let a = el; a; a = a.parentElement) {
      const t = tagOf(a);
      const r = (attr(a, 'role') || '').toLowerCase();
      if (t === 'button' || t === 'a' || ['button', 'menuitem', 'menuitemradio', 'menuitemcheckbox'].includes(r) ||
        (t === 'input' && ['button', 'submit', 'image'].includes(inputType(a))) ||
        a.hasAttribute('onclick') || a.hasAttribute('tabindex')) { pc = a; break; }
    }
    let only = false;
    if (!pc && !['input', 'textarea', 'select'].includes(tagOf(el))) { pc = el; only = true; }
    if (pc && !isDisabled(pc)) {
      const labels = only ? [attr(pc, 'aria-label'), pc.textContent]
        : [attr(pc, 'aria-label'), pc.textContent, tagOf(pc) === 'input' ? pc.value : '', attr(pc, 'title')];
      for (const l of labels) {
        const c = clean(l, 80);
        if (c && isRiskyLabel(c)) {
          return { submits: true, description: (isClick ? 'Click' : lead + ' on') + ' ' + q(clean(c, 60)) +
            ' (a control whose label suggests it sends, pays, deletes or otherwise changes something)' };
        }
      }
    }
  }
  if (isEnter && (!mods.includes('shift') || mods.some((m) => ['ctrl', 'control', 'meta', 'cmd'].includes(m))) &&
    (tagOf(el) === 'textarea' || el.isContentEditable)) {
    return { submits: true, description: lead + ' in a text box (it may send or post what is typed)' };
  }
  return { submits: false };
}

export function opDirtyForms() {
  let n = 0;
  for (const el of document.querySelectorAll('input, select, textarea, [contenteditable]')) {
    const t = tagOf(el);
    if (t === 'input') {
      const ty = inputType(el);
      if (['password', 'hidden', 'file', 'button', 'submit', 'reset', 'image'].includes(ty)) continue;
      if (ty === 'checkbox' || ty === 'radio') { if (el.checked !== el.defaultChecked) n++; }
      else if (el.value !== el.defaultValue) n++;
    } else if (t === 'select') {
      if (Array.from(el.options).some((o) => o.selected !== o.defaultSelected)) n++;
    } else if (t === 'textarea') {
      if (el.value !== el.defaultValue) n++;
    } else {
      const ce = attr(el, 'contenteditable');
      if ((ce === '' || ce === 'true') && isActive(el) && (el.textContent || '').trim()) n++;
    }
  }
  return { dirty: n };
}

// ---- uploads -----------------------------------------------------------------------------

const UPLOAD_MAX_FILES = 10;
const UPLOAD_MAX_FILE = 25 * 1024 * 1024;
const UPLOAD_MAX_TOTAL = 50 * 1024 * 1024;
const UPLOAD_TTL_MS = 120000;
const uploads = new Map();

function isFileInput(el) { return tagOf(el) === 'input' && inputType(el) === 'file'; }

export function opUploadTarget(args) {
  let cand = null;
  if (args.ref != null) cand = resolve(args.ref);
  else if (args.locator != null) {
    const loc = args.locator;
    const cssOnly = loc && typeof loc === 'object' && typeof loc.css === 'string' && loc.css.trim() &&
      loc.role == null && loc.name == null && loc.text == null;
    if (cssOnly) {
      // Asked of the page directly, as a locator would be: refused as one would be.
      refuseSecretAttributes(loc.css, 'css');
      let all;
      try { all = deepQueryAll(document, loc.css, []); } catch (e) {
        throw new Error('invalid CSS selector ' + JSONstringify(loc.css.slice(0, 80)));
      }
      const files = all.filter(isFileInput);
      if (files.length) all = files;
      if (all.length) {
        if (loc.nth != null) {
          const i = Math.floor(Number(loc.nth));
          if (!(i >= 0 && i < all.length)) throw new Error('nth=' + loc.nth + ' but ' + all.length +
            ' element(s) match ' + locDesc(loc));
          cand = all[i];
        } else if (all.length === 1) cand = all[0];
        else throw new Error(all.length + ' elements match ' + locDesc(loc) + ': ' +
          all.slice(0, 6).map(brief).join(', ') + '. Pass nth (0-based) or a ref');
      }
    }
    if (!cand) cand = locate(loc);
  } else {
    throw new Error('pass ref (from a snapshot or find) or a locator, e.g. {css: "input[type=file]"}');
  }
  let input = cand;
  let via = null;
  if (!isFileInput(cand)) {
    if (tagOf(cand) === 'label' && cand.control && isFileInput(cand.control)) { input = cand.control; via = 'label'; }
    else {
      const inner = cand.querySelectorAll ? cand.querySelectorAll('input[type=file]') : [];
      if (inner.length === 1) { input = inner[0]; via = 'descendant'; }
      else {
        const all = deepQueryAll(document, 'input[type=file]', []);
        throw new Error('the target is ' + brief(cand) +
          ', not a file input, and it does not wrap exactly one: target the <input type=file> itself (a hidden one ' +
          'is found by locator {css: "input[type=file]"}).' +
          (all.length ? ' File inputs on this page: ' + all.slice(0, 5).map(brief).join(', ') + '.' :
            ' This page has no <input type=file> in its main document.'));
      }
    }
  }
  if (isDisabled(input)) throw new Error('the file input is disabled');
  if (input.hasAttribute('webkitdirectory')) throw new Error(
    'this input takes a folder (webkitdirectory), which upload does not support');
  return {
    ref: refFor(input), doc: DOC_ID, url: document.URL, multiple: !!input.multiple,
    accept: (attr(input, 'accept') || '').slice(0, 200), via: via, fingerprint: fingerprint(input),
  };
}

export function opUploadBegin(args) {
  const now = nowMs();
  for (const [k, u] of uploads) if (now - u.at > UPLOAD_TTL_MS) uploads.delete(k);
  const token = args.token;
  if (typeof token !== 'string' || !/^[0-9a-f]{12,64}$/.test(token)) throw new Error('bad upload token');
  if (uploads.size >= 4) throw new Error('too many uploads in flight in this page');
  let el = null;
  try { el = resolve(args.ref); } catch (e) { el = null; }
  if (!el || !isFileInput(el)) throw new Error('the element is not a file input');
  const files = args.files;
  if (!Array.isArray(files) || files.length < 1 || files.length > UPLOAD_MAX_FILES) throw new Error(
    'an upload takes 1 to ' + UPLOAD_MAX_FILES + ' files');
  let total = 0;
  for (const f of files) {
    const ok = f && typeof f.name === 'string' && f.name.length >= 1 && f.name.length <= 200 &&
      (f.type == null || (typeof f.type === 'string' && f.type.length <= 100)) &&
      Number.isInteger(f.size) && f.size >= 0 && f.size <= UPLOAD_MAX_FILE;
    if (!ok) throw new Error('a file of the upload is not valid');
    total += f.size;
  }
  if (total > UPLOAD_MAX_TOTAL) throw new Error('the upload is larger than ' + UPLOAD_MAX_TOTAL / 1024 / 1024 + ' MB');
  if (files.length > 1 && !el.multiple) throw new Error('the input takes one file (no multiple attribute)');
  uploads.set(token, {
    el: el, at: now,
    files: files.map((f) => ({ name: f.name, type: f.type || '', size: f.size, got: 0, chunks: [] })),
  });
  return { staged: files.length };
}

const LOST = 'the upload was lost (the page changed or took too long): nothing was attached';

export function opUploadChunk(args) {
  const u = uploads.get(args.token);
  if (!u) throw new Error(LOST);
  const f = u.files[args.i];
  if (!Number.isInteger(args.i) || !f) throw new Error('no such file in the upload');
  const bin = atob(String(args.data || ''));
  if (f.got + bin.length > f.size) throw new Error('more bytes than the file declared');
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  f.chunks.push(bytes);
  f.got += bytes.length;
  u.at = nowMs();
  return { got: f.got };
}

export function opUploadApply(args) {
  const u = uploads.get(args.token);
  if (!u) throw new Error(LOST);
  uploads.delete(args.token);
  const el = u.el;
  if (!el.isConnected) throw new Error(
    'the file input left the page while the files were being sent: nothing was attached');
  if (u.files.some((f) => f.got !== f.size)) throw new Error('the upload is incomplete: nothing was attached');
  const W = viewOf(el);
  if (!W.DataTransfer || !W.File) throw new Error(
    'this engine cannot build a FileList (no DataTransfer), so it cannot attach files');
  const stamp = wallMs();
  const dt = new W.DataTransfer();
  for (const f of u.files) dt.items.add(new W.File(f.chunks, f.name, { type: f.type, lastModified: stamp }));
  el.files = dt.files;
  if (!el.files || el.files.length !== u.files.length) throw new Error('the page did not take the files');
  el.dispatchEvent(new W.Event('input', { bubbles: true, composed: true }));
  el.dispatchEvent(new W.Event('change', { bubbles: true }));
  return {
    attached: u.files.map((f) => ({ name: f.name, size: f.size, type: f.type })),
    ref: refFor(el), doc: DOC_ID, url: document.URL, fingerprint: fingerprint(el),
  };
}

export function opUploadAbort(args) {
  uploads.delete(args.token);
  return { aborted: true };
}
