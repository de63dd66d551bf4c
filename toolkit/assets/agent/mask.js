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
// The host's rules, kept here for the page's texts: each spelling whole, and for a long value
// each run of BEGINNING_CHARS or more characters that begins a spelling; a run of white space
// between two of its characters does not stop a match (a text joined from two elements holds
// one). Case is ignored, as the comparisons ignore it.

export const SECRET_MASK = '\u2022\u2022\u2022\u2022\u2022\u2022';
const BEGINNING_CHARS = 6;

const apply = Reflect.apply;
const newRecord = Object.create;
const isArray = Array.isArray;
const toLowerCase = String.prototype.toLowerCase;
const codePointAt = String.prototype.codePointAt;
const charCodeAt = String.prototype.charCodeAt;
const sliceText = String.prototype.slice;

const lower = (s) => apply(toLowerCase, s, []);
const slice = (s, from, to) => apply(sliceText, s, [from, to]);

// Spellings by their first code unit, lower-cased where that keeps the length: for each, a
// list {n, 0: entry, 1: entry, …} of entries {text, lower, begin}, where a match of `begin`
// code units or more counts.
const BY_FIRST = newRecord(null);
const SEEN = newRecord(null);
let spellingCount = 0;

function unitsOfChars(s, n) {
  let units = 0;
  for (let i = 0; i < n && units < s.length; i++) units += apply(codePointAt, s, [units]) > 0xffff ? 2 : 1;
  return units;
}

function addSpelling(text, beginnings) {
  if (typeof text !== 'string' || text === '') return;
  const key = (beginnings ? '+' : '=') + text;
  if (SEEN[key] === true) return;
  SEEN[key] = true;
  const low = lower(text);
  const entry = newRecord(null);
  entry.text = text;
  entry.lower = low.length === text.length ? low : null;
  entry.begin = beginnings ? unitsOfChars(text, BEGINNING_CHARS) : text.length;
  const first = (entry.lower === null ? text : entry.lower)[0];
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

// Takes the spellings a call brought: { beginnings: [...], whole: [...] }.
export function noteSecretSpellings(spec) {
  if (!spec || typeof spec !== 'object') return;
  const beginnings = spec.beginnings;
  const whole = spec.whole;
  if (isArray(beginnings)) for (let i = 0; i < beginnings.length; i++) addSpelling(beginnings[i], true);
  if (isArray(whole)) for (let i = 0; i < whole.length; i++) addSpelling(whole[i], false);
}

function isSpace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v' || c === '\u00a0';
}

function isLowSurrogate(s, i) {
  const c = apply(charCodeAt, s, [i]);
  return c >= 0xdc00 && c <= 0xdfff;
}

// Where the longest match of the spelling that starts at `i` ends, or -1.
function matchEnd(src, i, entry, spelled) {
  let best = -1;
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
    if (j === spelled.length || (j >= entry.begin && !isLowSurrogate(spelled, j))) best = k;
  }
  return best;
}

// The longest match of any spelling in the list that starts at `i`, or -1.
function longestAt(s, folded, i, list) {
  let end = -1;
  if (list === undefined) return end;
  for (let n = 0; n < list.n; n++) {
    const entry = list[n];
    const e = folded !== null && entry.lower !== null ? matchEnd(folded, i, entry, entry.lower) : matchEnd(s, i, entry, entry.text);
    if (e > end) end = e;
  }
  return end;
}

// The text with every match of a spelling replaced by SECRET_MASK; as it is while the library
// knows no secret.
export function maskSecrets(s) {
  if (spellingCount === 0 || typeof s !== 'string' || s === '') return s;
  const low = lower(s);
  const folded = low.length === s.length ? low : null;
  let out = '';
  let copied = 0;
  let spanStart = -1;
  let spanEnd = -1;
  for (let i = 0; i < s.length; i++) {
    const lowFirst = folded !== null ? folded[i] : lower(s[i]);
    let end = longestAt(s, folded, i, BY_FIRST[s[i]]);
    if (lowFirst !== s[i]) {
      const other = longestAt(s, folded, i, BY_FIRST[lowFirst]);
      if (other > end) end = other;
    }
    if (end < 0) continue;
    if (spanStart >= 0 && i < spanEnd) {
      if (end > spanEnd) spanEnd = end;
      continue;
    }
    if (spanStart >= 0) {
      out += slice(s, copied, spanStart) + SECRET_MASK;
      copied = spanEnd;
    }
    spanStart = i;
    spanEnd = end;
  }
  if (spanStart < 0) return s;
  return out + slice(s, copied, spanStart) + SECRET_MASK + slice(s, spanEnd, s.length);
}
