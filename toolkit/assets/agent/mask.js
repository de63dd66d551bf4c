// ---- the run's secrets, masked in what a comparison reads ---------------------------------------
// A check, a wait, a count and a locator compare the page with text a test gives. In a run that
// holds secrets the host hands the library their spellings with such a call, and each text the
// comparison reads is masked with them first, as the host masks every output: a test that
// guesses at a secret one letter at a time is answered for a right guess as for a wrong one.
// The spellings stay, for the document's life, in the library's own world, which the page
// cannot reach, and they only grow: a call that brings none compares with those already given.
//
// The host's rules, kept here for the page's texts: each spelling whole, and for a long value
// each run of BEGINNING_CHARS or more characters that begins a spelling; a run of white space
// between two of its characters does not stop a match (a text joined from two elements holds
// one). Case is ignored, as the comparisons ignore it.

export const SECRET_MASK = '\u2022\u2022\u2022\u2022\u2022\u2022';
const BEGINNING_CHARS = 6;

// Spellings by their first code unit, lower-cased where that keeps the length:
// { text, lower, begin } where a match of `begin` code units or more counts.
const BY_FIRST = new Map();
const SEEN = new Set();

function unitsOfChars(s, n) {
  let units = 0;
  for (let i = 0; i < n && units < s.length; i++) units += s.codePointAt(units) > 0xffff ? 2 : 1;
  return units;
}

function addSpelling(text, beginnings) {
  if (typeof text !== 'string' || text === '') return;
  const key = (beginnings ? '+' : '=') + text;
  if (SEEN.has(key)) return;
  SEEN.add(key);
  const low = text.toLowerCase();
  const entry = {
    text: text,
    lower: low.length === text.length ? low : null,
    begin: beginnings ? Math.min(text.length, unitsOfChars(text, BEGINNING_CHARS)) : text.length,
  };
  const first = (entry.lower || text)[0];
  if (!BY_FIRST.has(first)) BY_FIRST.set(first, []);
  BY_FIRST.get(first).push(entry);
}

// Takes the spellings a call brought: { beginnings: [...], whole: [...] }.
export function noteSecretSpellings(spec) {
  if (!spec || typeof spec !== 'object') return;
  for (const [list, beginnings] of [[spec.beginnings, true], [spec.whole, false]]) {
    if (Array.isArray(list)) for (const s of list) addSpelling(s, beginnings);
  }
}

function isSpace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v' || c === '\u00a0';
}

function isLowSurrogate(s, i) {
  const c = s.charCodeAt(i);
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

// The text with every match of a spelling replaced by SECRET_MASK; as it is while the library
// knows no secret.
export function maskSecrets(s) {
  if (BY_FIRST.size === 0 || typeof s !== 'string' || s === '') return s;
  const low = s.toLowerCase();
  const folded = low.length === s.length ? low : null;
  let out = '';
  let copied = 0;
  let spanStart = -1;
  let spanEnd = -1;
  for (let i = 0; i < s.length; i++) {
    let end = -1;
    const lowFirst = folded ? folded[i] : s[i].toLowerCase();
    const firsts = lowFirst !== s[i] ? [s[i], lowFirst] : [s[i]];
    for (const first of firsts) {
      const entries = BY_FIRST.get(first);
      if (!entries) continue;
      for (const entry of entries) {
        const e = folded && entry.lower ? matchEnd(folded, i, entry, entry.lower) : matchEnd(s, i, entry, entry.text);
        if (e > end) end = e;
      }
    }
    if (end < 0) continue;
    if (spanStart >= 0 && i < spanEnd) {
      spanEnd = Math.max(spanEnd, end);
      continue;
    }
    if (spanStart >= 0) {
      out += s.slice(copied, spanStart) + SECRET_MASK;
      copied = spanEnd;
    }
    spanStart = i;
    spanEnd = end;
  }
  if (spanStart < 0) return s;
  return out + s.slice(copied, spanStart) + SECRET_MASK + s.slice(spanEnd);
}
