// ---- the run's secrets, masked in what a comparison reads ---------------------------------------
// A check, a wait, a count and a locator compare the page with text a test gives. In a run that
// holds secrets the host hands the library their spellings with such a call, and each text the
// comparison reads is masked with them first, as the host masks every output: a test that
// guesses at a secret one letter at a time is answered for a right guess as for a wrong one.
// The spellings stay, for the document's life, in the library's own world, which the page
// cannot reach, and they only grow: a call that brings none compares with those already given.
//
// Test code (evaluate) runs in this world too and may have replaced any built-in by the time a
// call brings spellings: so they are kept in objects without a prototype, and handled with no
// built-in but those taken here, when the library was installed and no test code had run.
//
// The host's rules (util/secret_match), kept here for the page's texts, and held to the same
// table of cases: each spelling whole, in any case, form and with any invisible character inside
// (both sides read folded: each character by its full case folding, the Turkish i's as "i", in
// its compatibility form, with the marks that join it composed, and every default-ignorable
// code point read as none); a run of white space between two of its characters does not stop a
// match (a text joined from two elements holds one). For a long value, a run of as many of its
// first characters as the host says (beginningChars) counts where the page shows the value cut
// short: an ellipsis or a run of mask characters follows it, or the text ends there in a box
// that clips it. Elsewhere such a run is a page's own word (a label "Password" beside a password
// "Password-x7…") and is compared as it stands: no user loses an ordinary check because the
// project holds a secret.

export const SECRET_MASK = '\u2022\u2022\u2022\u2022\u2022\u2022';

const apply = Reflect.apply;
const newRecord = Object.create;
const isArray = Array.isArray;
const isInteger = Number.isInteger;
const fromCodePoint = String.fromCodePoint;
const toLowerCase = String.prototype.toLowerCase;
const toUpperCase = String.prototype.toUpperCase;
const normalizeText = String.prototype.normalize;
const codePointAt = String.prototype.codePointAt;
const charCodeAt = String.prototype.charCodeAt;
const sliceText = String.prototype.slice;
const regexExec = RegExp.prototype.exec;
const COMBINING_MARK = /^\p{M}$/u;
const NOT_ASCII = /[\u0080-\uffff]/g;

const lower = (s) => apply(toLowerCase, s, []);
const upper = (s) => apply(toUpperCase, s, []);
const slice = (s, from, to) => apply(sliceText, s, [from, to]);
const unitAt = (s, i) => apply(charCodeAt, s, [i]);
const pointAt = (s, i) => apply(codePointAt, s, [i]);

// ---- folding -----------------------------------------------------------------------------

const FOLDED_CHAR = newRecord(null);
const IGNORABLE = newRecord(null);
const DEFAULT_IGNORABLE = /^\p{Default_Ignorable_Code_Point}$/u;

function oneChar(s) {
  return s.length === 1 || (s.length === 2 && pointAt(s, 0) > 0xffff);
}

// A default-ignorable code point (a soft hyphen, a zero-width space or joiner, a word joiner, a
// direction mark, a variation selector): no reader sees it, so it reads as none.
function isIgnorable(cp) {
  if (cp < 0xad) return false;
  const known = IGNORABLE[cp];
  if (known !== undefined) return known;
  const out = apply(regexExec, DEFAULT_IGNORABLE, [fromCodePoint(cp)]) !== null;
  IGNORABLE[cp] = out;
  return out;
}

// The full case folding of a character that has no compatibility decomposition, as the host's:
// the lower case of the upper case of its lower case (which folds the sharp s and its capital to
// "ss", the final sigma to a sigma, the Greek capitals with a subscript iota to two letters);
// Cherokee alone folds to its capitals.
function caseFolded(cp) {
  const c = fromCodePoint(cp);
  if ((cp >= 0x13a0 && cp <= 0x13f5) || (cp >= 0x13f8 && cp <= 0x13fd) || (cp >= 0xab70 && cp <= 0xabbf)) {
    return upper(c);
  }
  return lower(upper(lower(c)));
}

// One character folded as the host folds it, decomposed: each character of its compatibility
// decomposition (NFKD) by its full case folding, default-ignorable ones as none, and the two
// Turkish i's as "i".
function foldChar(cp) {
  const known = FOLDED_CHAR[cp];
  if (known !== undefined) return known;
  let out = '';
  if (cp === 0x130 || cp === 0x131) {
    out = 'i';
  } else if (cp < 0x80) {
    out = lower(fromCodePoint(cp));
  } else if (!isIgnorable(cp)) {
    const pieces = apply(normalizeText, fromCodePoint(cp), ['NFKD']);
    for (let i = 0; i < pieces.length;) {
      const piece = pointAt(pieces, i);
      i += piece > 0xffff ? 2 : 1;
      if (!isIgnorable(piece)) out += apply(normalizeText, caseFolded(piece), ['NFKD']);
    }
  }
  FOLDED_CHAR[cp] = out;
  return out;
}

const COMPOSED_ALONE = newRecord(null);

// A character alone, folded and composed as NFC (an accented capital folds to the small letter
// and its accent, composed again).
function composedAlone(cp) {
  const known = COMPOSED_ALONE[cp];
  if (known !== undefined) return known;
  const out = cp < 0x80 ? foldChar(cp) : apply(normalizeText, foldChar(cp), ['NFC']);
  COMPOSED_ALONE[cp] = out;
  return out;
}

// Whether the character joins the one before it into a unit of composition: a combining mark,
// or a Hangul vowel or final consonant jamo.
function joinsPrevious(cp) {
  if (cp < 0x300) return false;
  if ((cp >= 0x1161 && cp <= 0x1175) || (cp >= 0x11a8 && cp <= 0x11c2)) return true;
  return apply(regexExec, COMBINING_MARK, [fromCodePoint(cp)]) !== null;
}

// The text folded, and where each unit that does not stand one code unit for one in both texts
// lies in each: { text, n, fb: {}, fe: {}, ob: {}, oe: {} } (records without a prototype).
function foldText(s) {
  const runs = newRecord(null);
  runs.n = 0;
  runs.fb = newRecord(null);
  runs.fe = newRecord(null);
  runs.ob = newRecord(null);
  runs.oe = newRecord(null);
  let out = '';
  let i = 0;
  const n = s.length;
  while (i < n) {
    // ASCII up to the next other character, folded at once; its last character waits when a
    // mark that joins it follows.
    NOT_ASCII.lastIndex = i;
    const found = apply(regexExec, NOT_ASCII, [s]);
    let stop = found === null ? n : found.index;
    if (stop < n && stop > i && joinsPrevious(pointAt(s, stop))) stop -= 1;
    if (stop > i) {
      out += lower(slice(s, i, stop));
      i = stop;
      continue;
    }
    const begin = i;
    const cp = pointAt(s, i);
    i += cp > 0xffff ? 2 : 1;
    if (isIgnorable(cp)) {
      const k = runs.n;
      runs.fb[k] = out.length;
      runs.fe[k] = out.length;
      runs.ob[k] = begin;
      runs.oe[k] = i;
      runs.n = k + 1;
      continue;
    }
    let unit = foldChar(cp);
    let chars = 1;
    while (i < n) {
      const next = pointAt(s, i);
      if (!joinsPrevious(next)) break;
      unit += foldChar(next);
      i += next > 0xffff ? 2 : 1;
      chars += 1;
    }
    if (chars > 1) unit = apply(normalizeText, unit, ['NFC']);
    else unit = composedAlone(cp);
    const foldedBegin = out.length;
    out += unit;
    if (chars > 1 || unit.length !== i - begin || !oneChar(unit)) {
      const k = runs.n;
      runs.fb[k] = foldedBegin;
      runs.fe[k] = out.length;
      runs.ob[k] = begin;
      runs.oe[k] = i;
      runs.n = k + 1;
    }
  }
  runs.text = out;
  return runs;
}

// The last run that begins at or before `at` (before it, when `strict`), or -1.
function runBefore(runs, at, strict) {
  let lo = 0;
  let hi = runs.n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (strict ? runs.fb[mid] < at : runs.fb[mid] <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

function originalBegin(runs, at) {
  const k = runBefore(runs, at, false);
  if (k < 0) return at;
  if (at < runs.fe[k]) return runs.ob[k];
  return at - runs.fe[k] + runs.oe[k];
}

function originalEnd(runs, at) {
  const k = runBefore(runs, at, true);
  if (k < 0) return at;
  if (at <= runs.fe[k]) return runs.oe[k];
  return at - runs.fe[k] + runs.oe[k];
}

// ---- the spellings -----------------------------------------------------------------------

// Spellings folded, by their first code unit: for each, a list {n, 0: entry, 1: entry, …} of
// entries {text, begin}, where a match of `begin` code units or more is a beginning (a spelling
// of a short value has none shorter than itself).
const BY_FIRST = newRecord(null);
const SEEN = newRecord(null);
const HOST = newRecord(null);
HOST.beginningChars = 0;
let spellingCount = 0;

function unitsOfChars(s, n) {
  let units = 0;
  for (let i = 0; i < n && units < s.length; i++) units += pointAt(s, units) > 0xffff ? 2 : 1;
  return units;
}

function addSpelling(text, beginnings) {
  if (typeof text !== 'string' || text === '') return;
  const key = (beginnings ? '+' : '=') + text;
  if (SEEN[key] === true) return;
  SEEN[key] = true;
  const folded = foldText(text).text;
  const entry = newRecord(null);
  entry.text = folded;
  entry.begin = beginnings && HOST.beginningChars > 0 ? unitsOfChars(folded, HOST.beginningChars) : folded.length;
  const first = folded[0];
  let list = BY_FIRST[first];
  if (list === undefined) {
    list = newRecord(null);
    list.n = 0;
    BY_FIRST[first] = list;
  }
  list[list.n] = entry;
  list.n += 1;
  spellingCount += 1;
}

// Takes the spellings a call brought: { beginningChars, beginnings: [...], whole: [...] }.
export function noteSecretSpellings(spec) {
  if (!spec || typeof spec !== 'object') return;
  const chars = spec.beginningChars;
  if (HOST.beginningChars === 0 && isInteger(chars) && chars > 0) HOST.beginningChars = chars;
  const beginnings = spec.beginnings;
  const whole = spec.whole;
  if (isArray(beginnings)) for (let i = 0; i < beginnings.length; i++) addSpelling(beginnings[i], true);
  if (isArray(whole)) for (let i = 0; i < whole.length; i++) addSpelling(whole[i], false);
}

export function knowsSecrets() {
  return spellingCount > 0;
}

// ---- the search --------------------------------------------------------------------------

function isSpace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v' || c === '\u00a0';
}

function isLowSurrogate(s, i) {
  const c = unitAt(s, i);
  return c >= 0xdc00 && c <= 0xdfff;
}

// From `i` of the folded text, the longest whole match of the entry and its longest beginning
// (a whole match counts as one), as {whole, beginning} ends, -1 for none.
function matchEnds(src, i, entry, best) {
  const spelled = entry.text;
  let j = 0;
  let k = i;
  while (j < spelled.length && k < src.length) {
    if (src[k] !== spelled[j]) {
      if (j === 0 || !isSpace(src[k])) break;
      let after = k;
      while (after < src.length && isSpace(src[after])) after++;
      if (after >= src.length || src[after] !== spelled[j]) break;
      k = after;
    }
    j++;
    k++;
    if (j === spelled.length) {
      if (k > best.whole) best.whole = k;
      if (k > best.beginning) best.beginning = k;
    } else if (j >= entry.begin && !isLowSurrogate(spelled, j) && k > best.beginning) {
      best.beginning = k;
    }
  }
}

function isMaskChar(c) {
  return c === '*' || c === '\u2022' || c === '\u25cf' || c === '\u00b7';
}

// Whether the folded text shows a value cut short at `at`: an ellipsis follows, or a run of two
// or more mask characters (a bullet, a black circle, a middle dot, an asterisk; white space
// between them or not), after white space or at once; or, for a text that ends in a box that
// clips it, nothing but white space. One asterisk alone is a page's own mark (a required
// field's "Password *").
function cutShortAt(f, at, clippedEnd) {
  while (at < f.length && isSpace(f[at])) at++;
  if (at >= f.length) return clippedEnd;
  if (f[at] === '\u2026' || slice(f, at, at + 3) === '...') return true;
  let masks = 0;
  for (; at < f.length; at++) {
    if (isMaskChar(f[at])) {
      masks += 1;
      if (masks >= 2) return true;
    } else if (masks === 0 || !isSpace(f[at])) {
      break;
    }
  }
  return false;
}

const WHOLE = 'whole';
const CUT = 'cut';
const EVERY = 'every';

// The places of the text to mask, as {n, b: {}, e: {}} in the original text. `reach` is WHOLE
// for whole spellings alone, CUT for a comparison (beginnings where cut short), EVERY for what
// the host writes (beginnings wherever they stand).
function maskedPlaces(s, reach, clippedEnd) {
  const places = newRecord(null);
  places.n = 0;
  places.b = newRecord(null);
  places.e = newRecord(null);
  if (spellingCount === 0 || typeof s !== 'string' || s === '') return places;
  const runs = foldText(s);
  const f = runs.text;
  const best = newRecord(null);
  let spanStart = -1;
  let spanEnd = -1;
  const close = () => {
    const k = places.n;
    places.b[k] = originalBegin(runs, spanStart);
    places.e[k] = originalEnd(runs, spanEnd);
    places.n = k + 1;
  };
  for (let i = 0; i < f.length; i++) {
    const list = BY_FIRST[f[i]];
    if (list === undefined) continue;
    best.whole = -1;
    best.beginning = -1;
    for (let m = 0; m < list.n; m++) matchEnds(f, i, list[m], best);
    let end = best.whole;
    if (best.beginning > end && reach !== WHOLE && (reach === EVERY || cutShortAt(f, best.beginning, clippedEnd))) {
      end = best.beginning;
    }
    if (end < 0) continue;
    if (spanStart >= 0 && i < spanEnd) {
      if (end > spanEnd) spanEnd = end;
      continue;
    }
    if (spanStart >= 0) close();
    spanStart = i;
    spanEnd = end;
  }
  if (spanStart >= 0) close();
  return places;
}

function withMasks(s, places) {
  if (places.n === 0) return s;
  let out = '';
  let copied = 0;
  for (let k = 0; k < places.n; k++) {
    out += slice(s, copied, places.b[k]) + SECRET_MASK;
    copied = places.e[k];
  }
  return out + slice(s, copied, s.length);
}

// The text with every match of a spelling replaced by SECRET_MASK, as it is while the library
// knows no secret. As a comparison reads it, a beginning only where the text shows it cut short
// (`how` 'clipped': the text ends in a box that clips it); as the host writes it ('written'),
// every beginning wherever it stands.
export function maskSecrets(s, how) {
  if (spellingCount === 0 || typeof s !== 'string' || s === '') return s;
  return withMasks(s, maskedPlaces(s, how === 'written' ? EVERY : CUT, how === 'clipped'));
}

// Why the host will mask the text, in words for a message ("holds" a secret of the run, or
// "begins like" one), or '' when it will not.
export function secretKindOf(s) {
  if (spellingCount === 0 || typeof s !== 'string' || s === '') return '';
  if (maskedPlaces(s, WHOLE, false).n > 0) return 'holds';
  return maskedPlaces(s, EVERY, false).n > 0 ? 'begins like' : '';
}
