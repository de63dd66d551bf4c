// The script API of a test or agent script: the frozen global `velkor` and a console whose
// lines the host keeps. It runs once per script context, before the script. The host's own
// functions are taken into this closure and removed from the global object at once, so the
// script can reach the host only through what is defined here.
//
// The host appends the function-name object, for a saved test the name of its file, and the
// closing characters to this text.
(function (g, fns, scriptFile) {
  'use strict';

  const call = g.__velkor_call;
  const help = g.__velkor_help;
  const sleep = g.__velkor_sleep;
  const log = g.__velkor_log;
  const testop = g.__velkor_test;
  const ctxText = g.__velkor_ctx;
  for (const name of ['__velkor_call', '__velkor_help', '__velkor_sleep', '__velkor_log',
                      '__velkor_test', '__velkor_ctx']) {
    delete g[name];
  }

  // Taken now so that a script replacing them later changes nothing here.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const assign = Object.assign;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isObject = (v) => v !== null && typeof v === 'object' && !isArray(v);

  let CTX = {};
  if (typeof ctxText === 'string') {
    try {
      CTX = parse(ctxText);
    } catch (e) {
      CTX = {};
    }
  }
  if (!CTX) CTX = {};

  let inTest = false;
  let inStep = false;

  class AssertionError extends Error {
    constructor(message, assertion) {
      super(message);
      this.name = 'AssertionError';
      this.assertion = assertion;
    }
  }

  function invoke(tool, args) {
    if (typeof args === 'string') args = {tabId: args};
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || isArray(args)) {
      throw new TypeError(tool + ': pass an argument object, e.g. {tabId: "panel-1"}');
    }
    const answer = parse(call(tool, stringify(args)));
    if (answer.ok !== true) {
      const err = new Error(answer.error);
      err.tool = tool;
      throw err;
    }
    return answer.value;
  }

  function T(op, args) {
    const answer = parse(testop(op, stringify(args === undefined ? {} : args)));
    if (answer.ok !== true) {
      const err = new Error(answer.error);
      err.testOp = op;
      throw err;
    }
    return answer.value;
  }

  const velkor = {};
  for (const name of Object.keys(fns)) {
    const tool = fns[name];
    velkor[name] = async function (args) {
      return invoke(tool, args);
    };
  }

  velkor.call = async function (tool, args) {
    return invoke(String(tool), args);
  };

  velkor.fetch = async function (url, init) {
    let args;
    if (isObject(url)) {
      args = url;
    } else {
      args = assign({}, init !== null && typeof init === 'object' ? init : {});
      args.url = url;
    }
    return invoke('page_fetch', args);
  };

  velkor.request = async function (idOrArgs, opts) {
    let args;
    if (typeof idOrArgs === 'string') {
      args = {id: idOrArgs};
    } else if (isObject(idOrArgs)) {
      args = assign({}, idOrArgs);
    } else {
      throw new TypeError(
          'velkor.request: pass a saved request id or {id | from, env, vars, repeat, expect}');
    }
    if (isObject(opts)) assign(args, opts);
    return invoke('request_run', args);
  };

  velkor.help = function (topic) {
    return help(topic === undefined || topic === null ? '' : String(topic));
  };

  velkor.sleep = async function (ms) {
    let n = Number(ms);
    if (Number.isNaN(n) || n === 0) n = 0;
    sleep(n);
  };

  const NO_ENV = 'no env: this run has no project env. Run a saved test (test_run), or pass env ' +
      "(and project) to run_script. velkor.help('tests')";

  velkor.env = function () {
    const env = CTX.env;
    if (env === undefined || env === null) throw new Error(NO_ENV);
    return freeze({name: String(env.name), baseUrl: String(env.baseUrl)});
  };

  velkor.url = function (path) {
    const env = CTX.env;
    if (env === undefined || env === null) throw new Error(NO_ENV);
    const p = path === undefined || path === null ? '' : String(path);
    if (/^https?:\/\//i.test(p)) return p;
    return String(env.baseUrl).replace(/\/+$/, '') + '/' + p.replace(/^\/+/, '');
  };

  velkor.credential = function (name) {
    const key = String(name);
    const creds = CTX.credentials === undefined || CTX.credentials === null ? {} : CTX.credentials;
    if (hasOwn(creds, key)) return freeze(assign({}, creds[key]));
    const declared = Object.keys(creds);
    let message = 'no credential ' + String(stringify(name));
    message += declared.length ? ' (declared: ' + declared.join(', ') + ')'
                               : ' (this project declares none in .velkor/config.json)';
    throw new Error(message);
  };

  // --- test runs -------------------------------------------------------------------------

  function describeError(e) {
    if (e instanceof Error) {
      return e.name === 'Error' || e.name === 'AssertionError' ? String(e.message)
                                                              : e.name + ': ' + e.message;
    }
    if (typeof e === 'string') return e;
    try {
      const s = stringify(e);
      if (s !== undefined) return s;
    } catch (x) {
      // fall through to the string conversion
    }
    try {
      return String(e);
    } catch (x) {
      return 'an error that cannot be described';
    }
  }

  // Where in the test's file an error was made, as "cart.velkor.js:4:15": the innermost frame
  // of its stack that stands in that file (for a failed expectation or a refused call, the
  // line of the call). Only a saved test's file has a name of its own; other scripts share
  // the prelude's and get no place.
  function placeOf(e) {
    if (typeof scriptFile !== 'string') return null;
    let stack;
    try {
      stack = e.stack;
    } catch (x) {
      return null;
    }
    if (typeof stack !== 'string') return null;
    const prefix = scriptFile + ':';
    for (const line of stack.split('\n')) {
      let frame = line.trim();
      if (!frame.startsWith('at ')) continue;
      if (frame.endsWith(')')) {
        frame = frame.slice(frame.lastIndexOf('(') + 1, -1);
      } else {
        frame = frame.slice(3);
      }
      if (frame.startsWith(prefix) && /^[0-9]+:[0-9]+$/.test(frame.slice(prefix.length))) {
        return frame;
      }
    }
    return null;
  }

  // The place goes on a line of its own after the text, as in the engine's own messages; a
  // long text is cut first so that the report's limit never cuts the place off.
  const PLACED_TEXT_CHARS = 1800;

  function failure(e) {
    const holder = e !== null && (typeof e === 'object' || typeof e === 'function');
    const stepFailed = holder && e.velkorStepFailed === true;
    let error = describeError(e);
    // A failed step's error already names the place of what failed inside it.
    const place = holder && !stepFailed ? placeOf(e) : null;
    if (place !== null) {
      if (error.length > PLACED_TEXT_CHARS) error = error.slice(0, PLACED_TEXT_CHARS) + '\u2026';
      error += '\n    at ' + place;
    }
    return {
      error: error,
      assertion: holder && e.assertion !== undefined ? e.assertion : null,
      stepFailed: stepFailed,
    };
  }

  velkor.test = async function (name, fn, opts) {
    if (typeof name === 'function') {
      opts = fn;
      fn = name;
      name = 'test';
    }
    if (typeof fn !== 'function') {
      throw new TypeError(
          'velkor.test(name, async () => {...}, {tabId, continueOnFailure, record, guide})');
    }
    if (inTest) throw new Error('velkor.test cannot be nested');
    if (opts === undefined || opts === null || opts === false) opts = {};
    const begin = {name: String(name)};
    if (opts.tabId !== undefined) begin.tabId = opts.tabId;
    if (opts.continueOnFailure !== undefined) begin.continueOnFailure = Boolean(opts.continueOnFailure);
    if (opts.record !== undefined) begin.record = opts.record;
    if (opts.guide !== undefined) begin.guide = opts.guide;
    T('begin', begin);
    inTest = true;
    let failed = null;
    try {
      await fn();
    } catch (e) {
      failed = failure(e);
    }
    inTest = false;
    inStep = false;
    return T('end', failed === null ? {} : failed);
  };

  velkor.step = async function (name, fn) {
    if (typeof name === 'function') {
      fn = name;
      name = '';
    }
    if (typeof fn !== 'function') throw new TypeError('velkor.step(name, async () => {...})');
    if (!inTest) {
      throw new Error('velkor.step runs inside velkor.test(name, async () => {...}) or a ' +
                      'run_script call with test: {name}');
    }
    if (inStep) throw new Error('velkor.step cannot be nested');
    const label = String(name);
    T('stepStart', {name: label});
    inStep = true;
    let value;
    let failed = null;
    try {
      value = await fn();
    } catch (e) {
      failed = failure(e);
    }
    inStep = false;
    const r = T('stepEnd', failed === null ? {} : failed);
    if (r !== null && typeof r === 'object' && r.status === 'failed' && r.stop === true) {
      const err = new Error('step "' + label + '" failed' +
                            (failed !== null ? ': ' + failed.error : ': an expectation failed'));
      err.velkorStepFailed = true;
      throw err;
    }
    return value;
  };

  // --- expectations ----------------------------------------------------------------------

  function check(a) {
    a.pass = Boolean(a.pass);
    if (inTest) T('assert', a);
    if (!a.pass) {
      let message = 'expect.' + a.kind + ' failed: ' + a.description;
      if (a.expected !== undefined) message += ' \u2014 expected ' + a.expected;
      if (a.actual !== undefined) message += ', got ' + a.actual;
      if (a.message !== undefined && a.message !== null && a.message !== '') {
        message += ' (' + a.message + ')';
      }
      throw new AssertionError(message, a);
    }
    return a;
  }

  const LOCATOR_KEYS = ['ref', 'role', 'name', 'text', 'css', 'nth', 'exact'];

  function toLocator(loc) {
    if (typeof loc === 'string') return /^e[0-9]+$/.test(loc) ? {ref: loc} : {text: loc};
    if (isObject(loc)) {
      const out = {};
      for (const k of LOCATOR_KEYS) {
        if (loc[k] !== undefined) out[k] = loc[k];
      }
      return out;
    }
    throw new TypeError('a locator is {role, name, text, css, nth, exact}, a ref like "e12", or a text');
  }

  function locatorText(l) {
    if (l.ref !== undefined) return 'ref ' + l.ref;
    const parts = [];
    if (l.role !== undefined && l.role !== '') parts.push(String(l.role));
    if (l.name !== undefined) parts.push(stringify(String(l.name)));
    if (l.text !== undefined) parts.push('text ' + stringify(String(l.text)));
    if (l.css !== undefined) parts.push('css ' + stringify(String(l.css)));
    if (l.nth !== undefined) parts.push('nth ' + l.nth);
    return parts.join(' ');
  }

  function timeoutOf(o) {
    let t = o !== undefined && o !== null && o.timeoutMs !== undefined ? Number(o.timeoutMs) : 5000;
    if (Number.isNaN(t)) t = 0;
    return Math.min(30000, Math.max(0, t));
  }

  function foundText(m) {
    if (m === null || typeof m !== 'object') return '';
    for (const k of ['text', 'name', 'value']) {
      if (m[k] !== undefined && m[k] !== null && m[k] !== '') return String(m[k]);
    }
    return '';
  }

  function whatMatches(l) {
    try {
      const r = invoke('find', assign({}, l, {limit: 3}));
      const matches = r !== null && typeof r === 'object' && isArray(r.matches) ? r.matches : [];
      if (matches.length === 0) return 'no element matches ' + locatorText(l);
      // Uncut: the host masks the run's secrets in it before it cuts it, and a cut made here
      // could leave a piece of a secret that no longer reads as one.
      return matches.map((m) => stringify(foundText(m))).join(', ');
    } catch (e) {
      return e !== null && typeof e === 'object' && e.message !== undefined ? String(e.message)
                                                                          : String(e);
    }
  }

  function judged(r) {
    if (r !== null && typeof r === 'object' && r.pass === false) {
      throw new AssertionError(String(r.text), r.assertion);
    }
    return r !== null && typeof r === 'object' ? r.assertion : undefined;
  }

  const field = (r, k) => (r !== null && typeof r === 'object' ? r[k] : undefined);

  function pick(o, keys) {
    const out = {};
    if (o === undefined || o === null) return out;
    for (const k of keys) out[k] = o[k];
    return out;
  }

  const expect = {
    async visible(loc, o) {
      const l = toLocator(loc);
      const r = invoke('verify_element', assign({}, l, {state: 'visible', timeoutMs: timeoutOf(o)}));
      return check({kind: 'visible', description: locatorText(l) + ' is visible',
                    pass: field(r, 'pass'), message: field(r, 'evidence')});
    },
    async hidden(loc, o) {
      const l = toLocator(loc);
      const r = invoke('verify_element', assign({}, l, {state: 'hidden', timeoutMs: timeoutOf(o)}));
      return check({kind: 'hidden', description: locatorText(l) + ' is hidden',
                    pass: field(r, 'pass'), message: field(r, 'evidence')});
    },
    async text(a, b, c) {
      if (b === undefined || (b !== null && typeof b === 'object')) {
        const text = String(a);
        const r = invoke('verify_text_visible', {text: text, timeoutMs: timeoutOf(b)});
        return check({kind: 'text', description: 'text ' + stringify(text) + ' is visible',
                      pass: field(r, 'pass'), expected: text, message: field(r, 'evidence')});
      }
      const l = toLocator(a);
      const want = String(b);
      const r = invoke('verify_element',
                       assign({}, l, {text: want, state: 'visible', timeoutMs: timeoutOf(c)}));
      const assertion = {kind: 'text', description: locatorText(l) + ' contains ' + stringify(want),
                         pass: Boolean(field(r, 'pass')), expected: want,
                         message: field(r, 'evidence')};
      if (!assertion.pass) assertion.actual = whatMatches(l);
      return check(assertion);
    },
    async url(want, o) {
      if (want instanceof RegExp) {
        const until = Date.now() + timeoutOf(o);
        let url = '';
        for (;;) {
          const page = T('page', {});
          const u = field(page, 'url');
          url = u === undefined || u === null ? '' : String(u);
          want.lastIndex = 0;
          if (want.test(url) || Date.now() >= until) break;
          sleep(200);
        }
        want.lastIndex = 0;
        return check({kind: 'url', description: 'URL matches ' + String(want), pass: want.test(url),
                      expected: String(want), actual: url});
      }
      const pattern = String(want);
      const r = invoke('verify_url', {pattern: pattern, timeoutMs: timeoutOf(o)});
      return check({kind: 'url', description: 'URL contains ' + stringify(pattern),
                    pass: field(r, 'pass'), expected: pattern, message: field(r, 'evidence')});
    },
    async stream(match, o) {
      const args = assign({}, isObject(o) ? o : {});
      if (typeof match === 'string') {
        args.match = {text: match};
      } else if (match instanceof RegExp) {
        args.match = {regex: match.source};
      } else {
        args.match = match;
      }
      args.timeoutMs = timeoutOf(o);
      const r = invoke('stream_wait', args);
      const shown = match instanceof RegExp ? String(match) : String(stringify(match));
      const assertion = {kind: 'stream', description: 'a stream message matches ' + shown,
                         pass: field(r, 'matched')};
      if (assertion.pass) {
        const stream = field(r, 'stream');
        const id = isObject(stream) ? stream.id : stream;
        assertion.message = 'stream ' + id + ', message ' + field(field(r, 'message'), 'n');
      } else {
        assertion.actual = 'no matching message in ' + field(r, 'waitedMs') + ' ms (' +
            field(r, 'checked') + ' checked)';
      }
      return check(assertion);
    },
    async request(m, o) {
      const mm = m === undefined || m === null ? {} : m;
      const args = pick(mm, ['urlContains', 'method', 'status']);
      args.timeoutMs = timeoutOf(o === undefined ? mm : o);
      return judged(T('expectRequest', args));
    },
    async noErrors(o) {
      return judged(T('expectNoErrors', pick(o, ['kinds', 'waitMs', 'ignoreStatus', 'ignore'])));
    },
    async layout(o) {
      const r = T('assertLayout', pick(o, ['rules', 'ignore', 'maxFindings']));
      if (field(r, 'skipped')) return field(r, 'check');
      judged(r);
      return field(r, 'check');
    },
  };
  velkor.expect = freeze(expect);
  velkor.assertLayout = expect.layout;

  velkor.screenshot = async function (args) {
    if (!inTest) return invoke('screenshot', args);
    if (typeof args === 'string') args = {name: args};
    return T('screenshot', args === undefined ? {} : args);
  };

  velkor.streams = freeze({
    async list(a) {
      return invoke('streams_list', a);
    },
    async messages(a) {
      return invoke('stream_messages', a);
    },
    async wait(a) {
      return invoke('stream_wait', a);
    },
    async send(a) {
      return invoke('stream_send', a);
    },
  });

  // --- console ---------------------------------------------------------------------------

  function lineText(x) {
    if (typeof x === 'string') return x;
    if (x instanceof Error) return x.name + ': ' + x.message;
    try {
      const s = stringify(x);
      if (s !== undefined) return s;
    } catch (e) {
      // fall through to the string conversion
    }
    try {
      return String(x);
    } catch (e) {
      return '[a value that cannot be shown]';
    }
  }

  const consoleObject = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    consoleObject[level] = function (...items) {
      log(level, items.map(lineText).join(' '));
    };
  }

  // A stack frame's getFunction() hands out the function itself: a script that formats its own
  // stacks (Error.prepareStackTrace) would be given this closure's functions and the host's.
  // Frames keep their names and positions; as for strict code in browsers, no function.
  (function closeCallSites() {
    const previous = Error.prepareStackTrace;
    let site = null;
    Error.prepareStackTrace = (e, sites) => {
      site = sites[0] || null;
      return '';
    };
    void new Error().stack;
    Error.prepareStackTrace = previous;
    if (site === null) return;
    Object.defineProperty(Object.getPrototypeOf(site), 'getFunction', {
      value: function getFunction() {
        return undefined;
      },
      writable: false,
      enumerable: false,
      configurable: false,
    });
  })();

  g.velkor = freeze(velkor);
  g.console = freeze(consoleObject);
})(globalThis, 
