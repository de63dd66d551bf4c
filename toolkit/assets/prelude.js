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
  const keysOf = Object.keys;
  const descriptorOf = Object.getOwnPropertyDescriptor;
  const defineOwn = Object.defineProperty;
  const setPrototype = Object.setPrototypeOf;
  const apply = Reflect.apply;
  const hasOwnProperty = Object.prototype.hasOwnProperty;
  const stringSlice = String.prototype.slice;
  // Waits run on the engine's monotonic clock: a step of the wall clock must not end one early.
  const perf = g.performance;
  const perfNow = perf.now;
  const monotonicMs = () => apply(perfNow, perf, []);
  const dateTime = Date.prototype.getTime;
  const dateText = Date.prototype.toISOString;
  const createObject = Object.create;
  const asText = String;
  const hasOwn = (o, k) => apply(hasOwnProperty, o, [k]);
  const isObject = (v) => v !== null && typeof v === 'object' && !isArray(v);

  // A member the value holds itself as data; never one inherited or computed by a getter.
  function own(o, k) {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function')) return undefined;
    const d = descriptorOf(o, k);
    if (d === undefined || hasOwn(d, 'get') || hasOwn(d, 'set')) return undefined;
    return d.value;
  }

  // A copy of a value as JSON would write it, made of the value's own data members only, in
  // objects and arrays without a prototype: whatever a script plants on Object.prototype or
  // Array.prototype (toJSON, a getter, a setter) is never consulted on the way to the host.
  // How deep a value may go is the host's reader's to say (far less than this); the bound
  // keeps the walk, and the look for a cycle up the chain, short.
  const MAX_WALKED_DEPTH = 1000;

  function plain(v, depth, up) {
    if (v === null) return null;
    const t = typeof v;
    if (t === 'string' || t === 'number' || t === 'boolean') return v;
    if (t === 'bigint') throw new TypeError('a BigInt cannot be sent as JSON');
    if (t !== 'object') return undefined;
    if (depth > MAX_WALKED_DEPTH) throw new TypeError('the value is nested too deep to be sent');
    for (let u = up; u !== null; u = u.up) {
      if (u.v === v) throw new TypeError('circular reference');
    }
    try {
      const time = apply(dateTime, v, []);
      return time === time ? apply(dateText, v, []) : null;
    } catch (e) {
      // not a date
    }
    const here = {v: v, up: up};
    if (isArray(v)) {
      const out = [];
      setPrototype(out, null);
      const n = own(v, 'length');
      for (let i = 0; i < n; i++) {
        const d = descriptorOf(v, '' + i);
        const item = d === undefined || hasOwn(d, 'get') || hasOwn(d, 'set')
                         ? undefined : plain(v[i], depth + 1, here);
        out[i] = item === undefined ? null : item;
      }
      return out;
    }
    const out = createObject(null);
    const keys = keysOf(v);
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      const d = descriptorOf(v, k);
      if (d === undefined || hasOwn(d, 'get') || hasOwn(d, 'set')) continue;
      const item = plain(v[k], depth + 1, here);
      if (item !== undefined) out[k] = item;
    }
    return out;
  }

  const jsonText = (v) => stringify(plain(v, 0, null));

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
    const answer = parse(call(tool, jsonText(args)));
    if (own(answer, 'ok') !== true) {
      const err = new Error(own(answer, 'error'));
      err.tool = tool;
      throw err;
    }
    return own(answer, 'value');
  }

  function T(op, args) {
    const answer = parse(testop(op, jsonText(args === undefined ? {} : args)));
    if (own(answer, 'ok') !== true) {
      const err = new Error(own(answer, 'error'));
      err.testOp = op;
      throw err;
    }
    return own(answer, 'value');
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

  // A baseUrl is a folder unless the last segment of its path holds a dot (…/index.html,
  // …/app.php); its query and fragment do not count. Most people write a folder without its
  // final "/" (…/app), and a path joins below it all the same, its leading slashes dropped. A
  // file is a page's address: a path resolves as a link on that page does. The empty path is
  // the base's own address, the one the run's tab opens on. A fragment that is a route (#/…,
  // #!/…) is where a hash-routed app keeps its paths: a path joins inside it, as text, and only
  // a fragment path stands for another fragment. The host joins by this same rule, cutting the
  // same text the same way.
  function joinBase(base, p) {
    const parts = /^([a-z][a-z0-9+.-]*:)(\/\/[^/?#]*)([^?#]*)(\?[^#]*)?(#[\s\S]*)?$/i.exec(base);
    if (parts === null) return base.replace(/\/+$/, '') + '/' + p.replace(/^\/+/, '');
    const origin = parts[1] + parts[2];
    const path = parts[3];
    const query = parts[4] || '';
    const fragment = parts[5] || '';
    const routed = /^#!?\//.test(fragment) && !p.startsWith('#');
    const inRoute = (below) => fragment.replace(/\/+$/, '') + '/' + below;
    if (!path.slice(path.lastIndexOf('/') + 1).includes('.')) {
      const folder = origin + path.replace(/\/+$/, '') + '/';
      const below = p.replace(/^\/+/, '');
      if (below === '') return folder + query + fragment;
      if (below.startsWith('#')) return folder + query + below;
      if (routed) return folder + query + inRoute(below);
      return folder + below;
    }
    if (routed) {
      const below = p.replace(/^\/+/, '');
      return origin + path + query + (below === '' ? fragment : inRoute(below));
    }
    if (p === '') return origin + path + query + fragment;
    if (p.startsWith('//')) return parts[1] + p;
    if (p.startsWith('/')) return origin + p;
    if (p.startsWith('?')) return origin + path + p;
    if (p.startsWith('#')) return origin + path + query + p;
    return origin + path.slice(0, path.lastIndexOf('/') + 1) + p;
  }

  velkor.url = function (path) {
    const env = CTX.env;
    if (env === undefined || env === null) throw new Error(NO_ENV);
    const p = path === undefined || path === null ? '' : String(path);
    if (/^https?:\/\//i.test(p)) return p;
    return joinBase(String(env.baseUrl), p);
  };

  velkor.credential = function (name) {
    const key = String(name);
    const creds = CTX.credentials === undefined || CTX.credentials === null ? {} : CTX.credentials;
    if (hasOwn(creds, key)) return freeze(assign({}, creds[key]));
    const declared = Object.keys(creds);
    let message = 'no credential ' + String(jsonText(name));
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
      const s = jsonText(e);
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

  // The host masks the text, cuts it with its mark and puts the place on a line of its own
  // after it, so that a secret is never cut into a piece that no longer reads as one and the
  // cut never takes the place off. Far more than the host keeps goes over.
  const SENT_ERROR_CHARS = 20000;

  function failure(e) {
    try {
      const holder = e !== null && (typeof e === 'object' || typeof e === 'function');
      const stepFailed = holder && own(e, 'velkorStepFailed') === true;
      let error = asText(describeError(e));
      if (error.length > SENT_ERROR_CHARS) error = apply(stringSlice, error, [0, SENT_ERROR_CHARS]);
      // A failed step's error already names the place of what failed inside it.
      const place = holder && !stepFailed ? placeOf(e) : null;
      const assertion = holder ? own(e, 'assertion') : undefined;
      return {
        error: error,
        at: place === null ? undefined : place,
        assertion: assertion === undefined ? null : assertion,
        stepFailed: stepFailed,
      };
    } catch (x) {
      // Whatever the thrown value does when it is read, the body failed.
      return {error: 'an error that cannot be described', assertion: null, stepFailed: false};
    }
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
    if (own(r, 'status') === 'failed' && own(r, 'stop') === true) {
      const err = new Error('step "' + label + '" failed' +
                            (failed !== null ? ': ' + failed.error : ': an expectation failed'));
      defineOwn(err, 'velkorStepFailed', {value: true});
      throw err;
    }
    return value;
  };

  // --- expectations ----------------------------------------------------------------------

  function check(a) {
    a.pass = a.pass === true;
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

  // A key is quoted back with at most this many characters, as the host quotes it.
  const QUOTED_KEY_CHARS = 20;

  // The one reader of the members a check is given: a member it does not know is refused, so
  // that a typo never makes a check look at less than its author wrote. `kind` is "locator" or
  // "option"; `known` the accepted names, `shown` those the message offers.
  function ownMembers(o, known, kind, shown) {
    const out = {};
    const keys = keysOf(o);
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      let found = false;
      for (let j = 0; j < known.length; j++) found = found || known[j] === k;
      if (!found) {
        const quoted = Array.from(k).slice(0, QUOTED_KEY_CHARS).join('');
        throw new Error('unknown ' + kind + ' key ' + quoted + ': use ' + shown.join(', '));
      }
      const v = own(o, k);
      if (v !== undefined) out[k] = v;
    }
    return out;
  }

  const LOCATOR_KEYS = ['ref', 'role', 'name', 'text', 'css', 'nth', 'exact'];
  const SHOWN_LOCATOR_KEYS = ['role', 'name', 'text', 'css', 'nth', 'exact'];

  function toLocator(loc) {
    if (typeof loc === 'string') return /^e[0-9]+$/.test(loc) ? {ref: loc} : {text: loc};
    if (isObject(loc)) return ownMembers(loc, LOCATOR_KEYS, 'locator', SHOWN_LOCATOR_KEYS);
    throw new TypeError('a locator is {role, name, text, css, nth, exact}, a ref like "e12", or a text');
  }

  // The options of a check: undefined and null are none; an object holding only `known`.
  function options(o, known) {
    if (o === undefined || o === null) return {};
    if (!isObject(o)) throw new TypeError('options are an object {' + known.join(', ') + '}');
    return ownMembers(o, known, 'option', known);
  }

  const WAIT_OPTIONS = ['timeoutMs'];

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
      const v = own(m, k);
      if (v !== undefined && v !== null && v !== '') return String(v);
    }
    return '';
  }

  // An element `find` gave, as "heading \"Shop\" with text \"Welcome\"".
  function foundElement(m) {
    const role = own(m, 'role');
    const name = own(m, 'name');
    const text = own(m, 'text');
    let shown = typeof role === 'string' && role !== '' ? role : 'element';
    if (typeof name === 'string' && name !== '') shown += ' ' + stringify(name);
    return shown + ' with text ' + stringify(typeof text === 'string' ? text : '');
  }

  // The matches `find` says the accessibility tree leaves out, as {actual, found}: behind an
  // open dialog or popover, or under aria-hidden or inert; null when it says none.
  function hiddenFound(r) {
    const behind = own(r, 'hiddenByDialog');
    const list = isArray(behind) ? behind : own(r, 'hiddenFromAccessibility');
    if (!isArray(list) || list.length === 0) return null;
    const why = isArray(behind) ? 'hidden from the page while something else is open on top'
                                : 'hidden from the accessibility tree (aria-hidden or inert)';
    return {actual: list.map((m) => stringify(foundText(m))).join(', '),
            found: 'found ' + foundElement(list[0]) + ', ' + why};
  }

  // What the locator finds without the wanted text: {actual, found}. Uncut: the host masks
  // the run's secrets in them before it cuts them, and a cut made here could leave a piece of
  // a secret that no longer reads as one.
  function whatMatches(l) {
    try {
      const args = assign({}, l, {limit: 3});
      delete args.ref;
      const r = invoke('find', args);
      const listed = own(r, 'matches');
      const matches = isArray(listed) ? listed : [];
      if (matches.length === 0) {
        return hiddenFound(r) || {actual: 'no element matches ' + locatorText(l), found: null};
      }
      let found = 'found ' + foundElement(matches[0]);
      const count = own(r, 'count');
      if (typeof count === 'number' && count > 1) found += ' (the first of ' + count + ')';
      return {actual: matches.map((m) => stringify(foundText(m))).join(', '), found: found};
    } catch (e) {
      const message = e !== null && typeof e === 'object' ? own(e, 'message') : undefined;
      return {actual: message !== undefined ? String(message) : String(e), found: null};
    }
  }

  function judged(r) {
    if (own(r, 'pass') === false) throw new AssertionError(String(own(r, 'text')), own(r, 'assertion'));
    return own(r, 'assertion');
  }

  const field = own;

  const expect = {
    async visible(loc, o) {
      const l = toLocator(loc);
      const opts = options(o, WAIT_OPTIONS);
      const r = invoke('verify_element',
                       assign({}, l, {state: 'visible', timeoutMs: timeoutOf(opts)}));
      return check({kind: 'visible', description: locatorText(l) + ' is visible',
                    pass: field(r, 'pass'), message: field(r, 'evidence')});
    },
    async hidden(loc, o) {
      const l = toLocator(loc);
      const opts = options(o, WAIT_OPTIONS);
      const r = invoke('verify_element',
                       assign({}, l, {state: 'hidden', timeoutMs: timeoutOf(opts)}));
      return check({kind: 'hidden', description: locatorText(l) + ' is hidden',
                    pass: field(r, 'pass'), message: field(r, 'evidence')});
    },
    async text(a, b, c) {
      if (b === undefined || (b !== null && typeof b === 'object')) {
        const text = String(a);
        const opts = options(b, WAIT_OPTIONS);
        const r = invoke('verify_text_visible', {text: text, timeoutMs: timeoutOf(opts)});
        return check({kind: 'text', description: 'text ' + stringify(text) + ' is visible',
                      pass: field(r, 'pass'), expected: text, message: field(r, 'evidence')});
      }
      const l = toLocator(a);
      const want = String(b);
      const opts = options(c, WAIT_OPTIONS);
      const r = invoke('verify_element',
                       assign({}, l, {text: want, state: 'visible', timeoutMs: timeoutOf(opts)}));
      const assertion = {kind: 'text', description: locatorText(l) + ' contains ' + stringify(want),
                         pass: field(r, 'pass') === true, expected: want,
                         actual: undefined, message: field(r, 'evidence')};
      if (!assertion.pass) {
        // The element may be there with other text: then that is what the failure says first.
        const seen = whatMatches(l);
        assertion.actual = seen.actual;
        if (seen.found !== null) assertion.message = seen.found;
      }
      return check(assertion);
    },
    async url(want, o) {
      const opts = options(o, WAIT_OPTIONS);
      if (want instanceof RegExp) {
        const until = monotonicMs() + timeoutOf(opts);
        let url = '';
        for (;;) {
          const page = T('page', {});
          const u = field(page, 'url');
          url = u === undefined || u === null ? '' : String(u);
          want.lastIndex = 0;
          if (want.test(url) || monotonicMs() >= until) break;
          sleep(200);
        }
        want.lastIndex = 0;
        return check({kind: 'url', description: 'URL matches ' + String(want), pass: want.test(url),
                      expected: String(want), actual: url});
      }
      const pattern = String(want);
      const r = invoke('verify_url', {pattern: pattern, timeoutMs: timeoutOf(opts)});
      return check({kind: 'url', description: 'URL contains ' + stringify(pattern),
                    pass: field(r, 'pass'), expected: pattern, message: field(r, 'evidence')});
    },
    async stream(match, o) {
      const args = options(o, ['tabId', 'streamId', 'direction', 'since', 'timeoutMs']);
      if (typeof match === 'string') {
        args.match = {text: match};
      } else if (match instanceof RegExp) {
        args.match = {regex: match.source};
      } else {
        args.match = match;
      }
      args.timeoutMs = timeoutOf(o);
      const r = invoke('stream_wait', args);
      const shown = match instanceof RegExp ? String(match) : String(jsonText(match));
      const assertion = {kind: 'stream', description: 'a stream message matches ' + shown,
                         pass: field(r, 'matched'), message: undefined, actual: undefined};
      if (assertion.pass === true) {
        const stream = field(r, 'stream');
        const id = isObject(stream) ? own(stream, 'id') : stream;
        assertion.message = 'stream ' + id + ', message ' + field(field(r, 'message'), 'n');
      } else {
        assertion.actual = 'no matching message in ' + field(r, 'waitedMs') + ' ms (' +
            field(r, 'checked') + ' checked)';
      }
      return check(assertion);
    },
    async request(m, o) {
      const mm = options(m, ['urlContains', 'method', 'status', 'timeoutMs']);
      const opts = options(o, WAIT_OPTIONS);
      const args = {urlContains: mm.urlContains, method: mm.method, status: mm.status};
      args.timeoutMs = timeoutOf(o === undefined ? mm : opts);
      return judged(T('expectRequest', args));
    },
    async noErrors(o) {
      return judged(T('expectNoErrors', options(o, ['kinds', 'waitMs', 'ignoreStatus', 'ignore'])));
    },
    async layout(o) {
      const r = T('assertLayout', options(o, ['rules', 'ignore', 'maxFindings']));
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
      const s = jsonText(x);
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
