// What each kind of action and each step's end sends to the browser, from the timing spans
// of velkor-test runs (VELKOR_TRACE): per kind, how many DevTools commands and how many calls
// into the page library (Runtime.callFunctionOn, Runtime.evaluate) one makes, in what order,
// which go out together and which wait for the one before, and the median time of each, over
// every instance of the kind in every round given. bench/run-vs-playwright calls it per suite.
//
//   node actions-table.mjs --suite NAME --rounds TRACE.ndjson...
//
// An action is a call of the test script ("phase" span "call:<tool>"); the commands are the
// "cdp" spans that start inside it, and the imposed waits its "wait" spans. Calls inside a
// call belong to the outer one. In the printed order, "→" marks a command sent once the one
// before had its answer and "+" one sent before that answer, as most instances did. The next
// test's browser context is made ahead in the running test's pauses, on the same connection:
// those commands (MADE_AHEAD) start inside an action without being its own, so they are
// counted apart.
import { readFileSync } from 'node:fs';

const argv = process.argv.slice(2);
const suite = argv[argv.indexOf('--suite') + 1];
const files = argv.slice(argv.indexOf('--rounds') + 1).filter((x) => !x.startsWith('--'));

const MADE_AHEAD = new Set([
  'Target.createBrowserContext', 'Browser.setDownloadBehavior', 'Target.createTarget',
  'Target.attachToTarget', 'Target.setAutoAttach', 'Page.enable', 'Network.enable',
  'Page.addScriptToEvaluateOnNewDocument', 'Target.disposeBrowserContext', 'Target.closeTarget',
]);
const KINDS = {
  click: 'click', type: 'type', fill: 'type', press_key: 'key', navigate: 'navigation',
  back: 'navigation', forward: 'navigation', reload: 'navigation', hard_reload: 'navigation',
  // An expectation looks (a verify call, again until it holds) and then records its assertion.
  verify_text_visible: 'check: text', verify_element: 'check: element', verify_url: 'check: url',
  expectRequest: 'check: request', assert: 'check: recorded', stepStart: 'step start',
  stepEnd: 'step end',
  begin: 'test start', end: 'test end',
};
const ORDER = ['click', 'type', 'key', 'navigation', 'check', 'step start', 'step end'];
const isPageLibrary = (name) => name.startsWith('Runtime.callFunctionOn') || name === 'Runtime.evaluate';
const label = (name) => {
  if (name === 'Runtime.callFunctionOn') return 'page: (a script of its own)';
  if (name.startsWith('Runtime.callFunctionOn:')) return `page: ${name.slice(23)}`;
  if (name === 'Runtime.evaluate') return 'page: (evaluate)';
  return name;
};
const median = (list) => {
  const sorted = list.filter(Number.isFinite).sort((x, y) => x - y);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
const ms = (x) => (!Number.isFinite(x) ? '-' : x >= 10 ? String(Math.round(x)) : x.toFixed(1));

// One action's commands in the order they went out, each marked `together` when it went out
// before the one ahead of it had its answer (the two did not wait for each other). Imposed
// waits are items of their own, where they start. A run of the same command, or of the same
// few commands (a poll: look, read, look again), is one item with its repeats counted.
function sequence(inside) {
  const items = [];
  let last = null;
  for (const s of inside) {
    if (s.k === 'wait') {
      items.push({ key: `wait: ${s.n}`, wait: true, ms: s.e - s.s, count: 1, together: false });
      continue;
    }
    items.push({ key: label(s.n), wait: false, ms: s.e - s.s, count: 1, together: !!last && s.s < last.e, s: s.s, e: s.e });
    last = s;
  }
  const out = [];
  for (let i = 0; i < items.length;) {
    let taken = false;
    for (let width = 1; width <= 4 && !taken; width++) {
      const block = items.slice(i, i + width);
      if (block.length < width || block.some((x) => x.wait)) break;
      let repeats = 1;
      while (block.every((x, j) => items[i + repeats * width + j]?.key === x.key)) repeats++;
      if (repeats < 2) continue;
      const all = items.slice(i, i + repeats * width);
      out.push({
        key: `(${block.map((x, j) => (j && x.together ? ' + ' : j ? ' → ' : '') + x.key).join('')}) ×n`,
        wait: false,
        // The commands' own time, summed: a poll runs inside a wait that is counted apart.
        ms: all.reduce((sum, x) => sum + x.ms, 0),
        count: repeats,
        together: block[0].together,
        repeated: true,
      });
      i += repeats * width;
      taken = true;
    }
    if (!taken) out.push(items[i++]);
  }
  return out;
}

const instances = new Map();
for (const file of files) {
  const spans = readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l))
    .map((s) => ({ ...s, s: s.s / 1000, e: s.e / 1000 }))
    .sort((x, y) => x.s - y.s || y.e - x.e);
  const calls = spans.filter((s) => s.k === 'phase' && s.n.startsWith('call:'));
  const outer = calls.filter((c) => !calls.some((o) => o !== c && o.s <= c.s && o.e >= c.e && (o.s < c.s || o.e > c.e)));
  for (const call of outer) {
    const tool = call.n.slice(5);
    const kind = KINDS[tool] ?? tool;
    const inside = spans.filter((s) => (s.k === 'cdp' || s.k === 'wait') && s.s >= call.s && s.s < call.e);
    const own = inside.filter((s) => !(s.k === 'cdp' && MADE_AHEAD.has(s.n)));
    const commands = own.filter((s) => s.k === 'cdp');
    const entry = {
      ms: call.e - call.s,
      commands: commands.length,
      page: commands.filter((s) => isPageLibrary(s.n)).length,
      ahead: inside.length - own.length,
      waits: own.filter((s) => s.k === 'wait').reduce((sum, s) => sum + s.e - s.s, 0),
      items: sequence(own),
    };
    entry.signature = entry.items.map((x) => x.key).join(' | ');
    if (!instances.has(kind)) instances.set(kind, []);
    instances.get(kind).push(entry);
  }
}

const rank = (kind) => {
  const base = kind.startsWith('check') ? 'check' : kind;
  const i = ORDER.indexOf(base);
  return i < 0 ? ORDER.length : i;
};
const kinds = [...instances.keys()].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
const out = [`\n=== ${suite}: what each action and step end sends (${files.length} rounds; medians over every instance)`];
out.push('  kind                          n   median ms  imposed waits ms  commands  page-library calls  made ahead');
for (const kind of kinds) {
  const list = instances.get(kind);
  out.push(`  ${kind.padEnd(28)} ${String(list.length).padStart(3)} ${ms(median(list.map((x) => x.ms))).padStart(11)} ${ms(median(list.map((x) => x.waits))).padStart(17)} ${ms(median(list.map((x) => x.commands))).padStart(9)} ${ms(median(list.map((x) => x.page))).padStart(19)} ${ms(median(list.map((x) => x.ahead))).padStart(11)}`);
}
for (const kind of kinds) {
  const list = instances.get(kind);
  const bySignature = new Map();
  for (const x of list) {
    if (!bySignature.has(x.signature)) bySignature.set(x.signature, []);
    bySignature.get(x.signature).push(x);
  }
  const common = [...bySignature.values()].sort((a, b) => b.length - a.length);
  // The commonest order, and the next as well when fewer than three in five take the commonest.
  const shown = common.length > 1 && common[0].length * 5 < list.length * 3 ? common.slice(0, 2) : common.slice(0, 1);
  for (const same of shown) {
    out.push(`\n  ${kind}: ${same.length} of ${list.length} in this order (→ waits for the answer before it, + goes out before that answer; ms are medians)`);
    same[0].items.forEach((item, i) => {
      const at = same.map((x) => x.items[i]);
      const repeats = item.repeated ? `, ×${ms(median(at.map((x) => x.count)))}` : '';
      const together = at.filter((x) => x.together).length * 2 > at.length;
      const what = item.wait ? `  ${item.key}` : `${together ? '+ ' : '→ '}${item.key.replace(' ×n', '')}`;
      out.push(`    ${what.padEnd(78)} ${ms(median(at.map((x) => x.ms))).padStart(6)} ms${repeats}`);
    });
  }
}
console.log(out.join('\n'));
