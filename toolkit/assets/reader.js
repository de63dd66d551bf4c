/*velkor-vadidu:reader*/
// The reader entry: this program's wrapper around the reader library (Readability and its
// readerable check, joined in front of this file). It runs in the library's isolated world, so
// the page can neither replace the library nor forge its answers, and it only ever reads a
// copy of the document: the page's own DOM is never touched.
(function () {
  if (Object.prototype.hasOwnProperty.call(globalThis, '__velkorReader')) return;
  const ReadabilityCtor = Readability;
  const readerableCheck = isProbablyReaderable;
  const JSONstringify = JSON.stringify;
  const JSONparse = JSON.parse;

  const MAX_ANSWER_BYTES = 1900000;
  const MAX_HTML = 600000;
  const MAX_ELEMENTS = 20000;

  function limit(v, lo, hi, dflt) {
    const n = Number(v);
    if (!Number.isFinite(n) || n === 0) return dflt;
    return Math.min(hi, Math.max(lo, Math.floor(n)));
  }

  function cut(s, n) {
    s = String(s);
    return s.length > n ? s.slice(0, n - 1) + '\u2026' : s;
  }

  // The reader says "none" with null, undefined or an empty text alike.
  function cutOrNull(s, n) {
    return typeof s === 'string' && s !== '' ? cut(s, n) : null;
  }

  function normalise(text) {
    return String(text)
      .replace(/\r/g, '')
      .replace(/[ \t\u00a0]+/g, ' ')
      .replace(/ ?\n ?/g, '\n')
      .replace(/\n{3,}/g, '\n\n')
      .trim();
  }

  function readerable() {
    try {
      return !!readerableCheck(document);
    } catch (e) {
      return false;
    }
  }

  function extract(args, withHtml, needReaderable) {
    const maxChars = limit(args.maxChars, 500, 200000, 12000);
    if (needReaderable && !readerable()) return { article: null };
    const copy = document.cloneNode(true);
    const parsed = new ReadabilityCtor(copy, { maxElemsToParse: MAX_ELEMENTS, keepClasses: false }).parse();
    if (!parsed || !parsed.textContent) return { article: null };
    const text = normalise(parsed.textContent);
    if (text.length < 200) return { article: null };
    const article = {
      url: document.URL,
      title: cut(parsed.title || '', 300),
      byline: cutOrNull(parsed.byline, 200),
      siteName: cutOrNull(parsed.siteName, 100),
      lang: cutOrNull(parsed.lang, 20),
      excerpt: cutOrNull(parsed.excerpt, 500),
      length: text.length,
      truncated: text.length > maxChars,
      text: cut(text, maxChars),
    };
    if (withHtml) {
      const html = String(parsed.content || '');
      article.htmlTruncated = html.length > MAX_HTML;
      article.html = article.htmlTruncated ? '' : html;
    }
    return { article: article };
  }

  function utf8Bytes(s) {
    return new TextEncoder().encode(s).length;
  }

  // The host reads at most so much from one answer: the HTML goes first, then the text is cut
  // by twice what is too much (a character can take several bytes) until the answer fits.
  function fitted(value) {
    let text = JSONstringify({ ok: true, value: value });
    const article = value && value.article;
    if (!article) return text;
    let excess = utf8Bytes(text) - MAX_ANSWER_BYTES;
    if (excess > 0 && typeof article.html === 'string') {
      article.html = '';
      article.htmlTruncated = true;
      text = JSONstringify({ ok: true, value: value });
      excess = utf8Bytes(text) - MAX_ANSWER_BYTES;
    }
    for (let i = 0; i < 6 && excess > 0; i++) {
      article.text = article.text.slice(0, Math.max(500, article.text.length - 2 * excess - 1000));
      article.truncated = true;
      text = JSONstringify({ ok: true, value: value });
      excess = utf8Bytes(text) - MAX_ANSWER_BYTES;
    }
    return text;
  }

  function call(op, argsJson) {
    try {
      let args = {};
      try {
        if (typeof argsJson === 'string' && argsJson !== '') args = JSONparse(argsJson);
      } catch (e) {
        args = {};
      }
      if (!args || typeof args !== 'object') args = {};
      if (op === 'readerDetect') return fitted({ readerable: readerable() });
      if (op === 'readerExtract') return fitted(extract(args, true, false));
      if (op === 'readerText') return fitted(extract(args, false, true));
      return JSONstringify({ ok: false, error: 'unknown reader op ' + String(op).slice(0, 40) });
    } catch (e) {
      let message;
      try {
        message = String(e && e.message !== undefined ? e.message : e);
      } catch (x) {
        message = 'the reader failed';
      }
      return JSONstringify({ ok: false, error: message.slice(0, 300) });
    }
  }

  Object.defineProperty(globalThis, '__velkorReader', {
    value: Object.freeze({ call: call }), writable: false, enumerable: false, configurable: false,
  });
})();
