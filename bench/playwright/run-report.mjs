// Splits the time of a velkor-test run into the waits its rules impose, the browser's work and
// the program's own work, per test and per step, and sets it beside Playwright Test's run of
// the same tests. bench/run-vs-playwright calls it once per run and once per suite at the end.
//
//   node run-report.mjs --suite NAME --events FILE --trace FILE [--pw FILE] --ours-ms N
//                       [--theirs-ms N] [--cpu-ms N] [--peak-kb N] [--json FILE]
//   node run-report.mjs --summarise REPORT.json...
//
// The first form reads one run's JSON events, the timing spans it wrote (VELKOR_TRACE) and
// Playwright Test's JSON report, prints the run's table and writes it as JSON; the second
// prints the medians of several such runs and the table of the median one.
//
// A span's kind decides its column (util/trace.hpp in the program):
//   wait     a pause the rules impose (network quiet after a navigation, the watch for a
//            navigation after a click or a submitted typing, the action marker, the settle of
//            expect.noErrors, the settle after a screenshot cover): subtracted before comparing;
//   cdp      a DevTools round trip: "page" when it runs one of the program's scripts in the
//            page (Runtime.callFunctionOn, Runtime.evaluate), "browser" otherwise;
//   idle     a pause in which the test waits for the page to do what it expects (an expected
//            request to come, a new tab's page to load): the page's own time, which Playwright
//            Test waits for too;
//   phase    a stretch of the program's own work (evidence, drain, save, ...);
//   beside   work that goes on beside the steps (the running report's writes, the pictures
//            stored compactly): on no step's path, so it is summed apart and not in the table.
// What is left of a window is "ours": the program's own process time and its idle gaps.
// "own" is the program's own work in the sense of its goals: "ours" plus every round trip made
// for its bookkeeping (drains, the step's evidence except the screenshot capture itself, report
// saves, the test's start and end).
import { readFileSync, writeFileSync } from 'node:fs';

const argv = process.argv.slice(2);
const args = {};
for (let i = 0; i < argv.length; i++) {
  if (!argv[i].startsWith('--')) continue;
  const key = argv[i].slice(2);
  const values = [];
  while (i + 1 < argv.length && !argv[i + 1].startsWith('--')) values.push(argv[++i]);
  args[key] = values.length > 1 ? values : values[0];
}

const median = (list) => {
  const sorted = list.filter((x) => Number.isFinite(x)).sort((x, y) => x - y);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
const f = (x, width = 6) => (Number.isFinite(x) ? String(Math.round(x)) : '-').padStart(width);

// The kinds of the program's own cost outside the prescribed waits, in the order that decides
// a moment under several spans (a capture under way is the capture's whatever else runs):
//   capture       the browser taking a picture (Page.captureScreenshot)
//   page text     the page's tree and text written down (a DOM snapshot)
//   page scripts  round trips that run the program's scripts in the page
//   input         the browser's delivery of the pointer and the keys
//   browser       every other DevTools round trip
//   page's own    the page doing what the test waits for (loading, an expected request)
//   masking       the run's secrets masked out of what is written
//   pictures      a picture decoded and written to its file, in a screenshot's own work
//   report        report.json written (the step's save; its masking where marked apart)
//   ours          everything else the program does
const isPageScriptName = (name) =>
  name.startsWith('Runtime.callFunctionOn') || name === 'Runtime.evaluate';
const COSTS = [
  ['capture', (s) => s.k === 'cdp' && s.n === 'Page.captureScreenshot'],
  ['page text', (s) => (s.k === 'phase' && s.n === 'page-text') ||
    (s.k === 'cdp' && s.n === 'Runtime.callFunctionOn:snapshot')],
  ['page scripts', (s) => s.k === 'cdp' && isPageScriptName(s.n)],
  ['input', (s) => s.k === 'cdp' && s.n.startsWith('Input.')],
  ['browser', (s) => s.k === 'cdp'],
  ["page's own", (s) => s.k === 'idle'],
  ['masking', (s) => s.k === 'phase' && s.n === 'mask'],
  ['pictures', (s) => s.k === 'phase' &&
    ['picture-decode', 'picture-write', 'screenshot'].includes(s.n)],
  ['report', (s) => s.k === 'phase' && ['save', 'report-write'].includes(s.n)],
];
const COST_NAMES = [...COSTS.map(([name]) => name), 'ours'];

if (args.summarise) {
  summarise([].concat(args.summarise));
} else {
  analyse();
}

function analyse() {
  const lines = (file) =>
    readFileSync(file, 'utf8')
      .split('\n')
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line));
  const events = lines(args.events);
  const spans = lines(args.trace).map((s) => ({ ...s, s: s.s / 1000, e: s.e / 1000 }));

  // Interval arithmetic on [start, end) lists, in ms.
  const union = (list) => {
    const sorted = list.filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
    const out = [];
    for (const [a, b] of sorted) {
      const last = out[out.length - 1];
      if (last && a <= last[1]) last[1] = Math.max(last[1], b);
      else out.push([a, b]);
    }
    return out;
  };
  const clip = (list, a, b) =>
    list.map(([x, y]) => [Math.max(x, a), Math.min(y, b)]).filter(([x, y]) => y > x);
  const length = (list) => list.reduce((sum, [x, y]) => sum + y - x, 0);
  const intersect = (list, other) =>
    list.flatMap(([x, y]) =>
      other.map(([a, b]) => [Math.max(x, a), Math.min(y, b)]).filter(([a, b]) => b > a),
    );
  const minus = (list, cut) => {
    let out = list;
    for (const [a, b] of cut) {
      out = out.flatMap(([x, y]) => {
        if (b <= x || a >= y) return [[x, y]];
        const parts = [];
        if (a > x) parts.push([x, a]);
        if (b < y) parts.push([b, y]);
        return parts;
      });
    }
    return out;
  };
  const isPageScript = isPageScriptName;
  const bookkeeping = new Set(['evidence', 'drain', 'save', 'begin', 'finish']);
  const intervals = (list, a, b) => union(clip(list.map((s) => [s.s, s.e]), a, b));

  // What a window's time outside the prescribed waits went to: each moment goes to the first
  // kind in COSTS of the spans under way then, and a moment under none is the program's own
  // ("ours"). `inside` holds the spans that meet the window.
  const costs = (inside, a, b) => {
    const live = inside;
    const points = [a, b];
    for (const s of live) {
      if (s.s > a && s.s < b) points.push(s.s);
      if (s.e > a && s.e < b) points.push(s.e);
    }
    points.sort((x, y) => x - y);
    const out = Object.fromEntries(COSTS.map(([name]) => [name, 0]));
    out.ours = 0;
    for (let i = 0; i + 1 < points.length; i++) {
      const [x, y] = [points[i], points[i + 1]];
      if (y <= x) continue;
      const under = live.filter((s) => s.s <= x && s.e >= y);
      if (under.some((s) => s.k === 'wait')) continue;
      const kind = COSTS.find(([, is]) => under.some(is));
      out[kind ? kind[0] : 'ours'] += y - x;
    }
    return out;
  };

  // The columns of one window [a, b).
  const split = (a, b) => {
    const inside = spans.filter((s) => s.e > a && s.s < b);
    const waits = intervals(inside.filter((s) => s.k === 'wait'), a, b);
    const cdp = inside.filter((s) => s.k === 'cdp');
    const browser = minus(intervals(cdp.filter((s) => !isPageScript(s.n)), a, b), waits);
    const page = minus(minus(intervals(cdp.filter((s) => isPageScript(s.n)), a, b), waits), browser);
    const shots = intervals(cdp.filter((s) => s.n === 'Page.captureScreenshot'), a, b);
    const idle = minus(minus(minus(intervals(inside.filter((s) => s.k === 'idle'), a, b), waits), browser), page);
    const keeping = intervals(inside.filter((s) => s.k === 'phase' && bookkeeping.has(s.n)), a, b);
    const kept = minus(minus(keeping, waits), shots);
    const total = b - a;
    const ours = total - length(waits) - length(browser) - length(page) - length(idle);
    return {
      total,
      wait: length(waits),
      browser: length(browser),
      page: length(page),
      idle: length(idle),
      ours,
      own: ours + length(intersect(union([...browser, ...page]), kept)),
      shot: length(shots),
      costs: costs(inside, a, b),
    };
  };

  // The test runs, with their steps; a run is a test at a viewport.
  const tests = [];
  let current = null;
  for (const e of events) {
    if (e.type === 'test_start') {
      current = { id: e.testId, name: e.name, viewport: e.viewport?.name ?? null, start: e.ts, steps: [] };
      tests.push(current);
    } else if (e.type === 'step_start' && current) {
      current.steps.push({ name: e.name, start: e.ts });
    } else if (e.type === 'step_end' && current) {
      const step = current.steps.find((s) => s.name === e.name && s.end === undefined);
      if (step) step.end = e.ts;
    } else if (e.type === 'test_end' && current) {
      current.end = e.ts;
      current.status = e.status;
    }
  }

  // Playwright Test's results by test title.
  const theirs = new Map();
  if (args.pw) {
    const walk = (suite) => {
      for (const spec of suite.specs || []) {
        for (const t of spec.tests) {
          const r = t.results[t.results.length - 1];
          theirs.set(spec.title, { status: r.status, duration: r.duration });
        }
      }
      for (const child of suite.suites || []) walk(child);
    };
    for (const suite of JSON.parse(readFileSync(args.pw, 'utf8')).suites) walk(suite);
  }

  const rows = [];
  let agreed = true;
  for (const t of tests) {
    if (t.end === undefined) continue;
    const first = t.steps.length ? t.steps[0].start : t.end;
    const peer = theirs.get(t.name) ?? null;
    if (args.pw && !(peer && (peer.status === 'passed') === (t.status === 'passed'))) agreed = false;
    rows.push({
      id: t.viewport ? `${t.id}@${t.viewport}` : t.id,
      test: t.id,
      viewport: t.viewport,
      status: t.status,
      before: split(t.start, first),
      steps: t.steps.filter((s) => s.end !== undefined).map((s) => ({ name: s.name, ...split(s.start, s.end) })),
      whole: split(t.start, t.end),
      peer,
    });
  }

  const oursMs = Number(args['ours-ms']);
  const theirsMs = args['theirs-ms'] ? Number(args['theirs-ms']) : NaN;
  const imposed = rows.reduce((sum, r) => sum + r.whole.wait, 0);
  const allSteps = rows.flatMap((r) => r.steps);
  const runStart = events.find((e) => e.type === 'run_start');
  const summary = {
    suite: args.suite,
    tests: rows.length,
    passed: rows.filter((r) => r.status === 'passed').length,
    agreed: args.pw ? agreed : null,
    oursMs,
    theirsMs,
    imposedMs: imposed,
    withoutImposedMs: oursMs - imposed,
    rawRatio: oursMs / theirsMs,
    ratioWithoutImposed: (oursMs - imposed) / theirsMs,
    cpuMs: Number(args['cpu-ms']),
    peakMb: Number(args['peak-kb']) / 1024,
    browserStartMs: runStart?.engine?.startMs ?? NaN,
    beforeFirstStep: median(rows.map((r) => r.before.total)),
    beforeFirstStepBeyondImposed: median(rows.map((r) => r.before.total - r.before.wait)),
    beforeFirstStepPageLoad: median(rows.map((r) => r.before.idle)),
    stepMedian: median(allSteps.map((s) => s.total)),
    ownPerStep: median(allSteps.map((s) => s.own)),
    ownPerStepMax: Math.max(0, ...allSteps.map((s) => s.own)),
    shotPerStep: median(allSteps.map((s) => s.shot)),
    stepCosts: Object.fromEntries(COST_NAMES.map((name) => [name, {
      total: allSteps.reduce((sum, x) => sum + x.costs[name], 0),
      median: median(allSteps.map((x) => x.costs[name])),
    }])),
    stepsCounted: allSteps.length,
    // The run's own pictures stored compactly on the blocking pool, beside the steps: their
    // time is on no step's path, so it is counted here and not in the steps' table.
    compactedPictures: spans.filter((x) => x.k === 'beside' && x.n === 'picture-compact').length,
    compactingMs: spans.filter((x) => x.k === 'beside' && x.n === 'picture-compact')
      .reduce((sum, x) => sum + x.e - x.s, 0),
    besideReportMs: spans.filter((x) => x.k === 'beside' && x.n === 'save')
      .reduce((sum, x) => sum + x.e - x.s, 0),
  };
  if (rows.some((r) => r.viewport)) {
    // A phone run of a test beside the desktop run of the same test.
    const ratios = [];
    const befores = [];
    for (const r of rows.filter((x) => x.viewport === 'mobile')) {
      const desk = rows.find((x) => x.test === r.test && x.viewport === 'desktop');
      if (!desk) continue;
      ratios.push(r.whole.total / desk.whole.total);
      befores.push(r.before.total / desk.before.total);
    }
    summary.mobileVsDesktop = median(ratios);
    summary.mobileVsDesktopBefore = median(befores);
    summary.mobileTest = median(rows.filter((x) => x.viewport === 'mobile').map((x) => x.whole.total));
    summary.desktopTest = median(rows.filter((x) => x.viewport === 'desktop').map((x) => x.whole.total));
    summary.mobileShot = median(rows.filter((x) => x.viewport === 'mobile').flatMap((x) => x.steps.map((s) => s.shot)));
    summary.desktopShot = median(rows.filter((x) => x.viewport === 'desktop').flatMap((x) => x.steps.map((s) => s.shot)));
  }
  const report = { summary, rows };
  console.log(table(report));
  if (args.json) writeFileSync(args.json, JSON.stringify(report) + '\n');
}

function table({ summary: s, rows }) {
  const out = [];
  out.push(
    `suite ${s.suite}: ${s.tests} test runs, ${s.passed} passed` +
      (s.agreed === null ? '' : `, outcomes ${s.agreed ? 'agree with' : 'DIFFER from'} Playwright Test's`),
  );
  out.push('  test run / step                          total   wait browser   page   idle   ours    own   shot | Playwright');
  for (const r of rows) {
    const w = r.whole;
    const peer = r.peer ? `${Math.round(r.peer.duration)} ms ${r.peer.status}` : '';
    out.push(`  ${r.id.padEnd(38).slice(0, 38)} ${f(w.total)} ${f(w.wait)} ${f(w.browser)} ${f(w.page)} ${f(w.idle)} ${f(w.ours)} ${f(w.own)} ${f(w.shot)} | ${peer} (${r.status})`);
    const b = r.before;
    out.push(`    before the first step                ${f(b.total)} ${f(b.wait)} ${f(b.browser)} ${f(b.page)} ${f(b.idle)} ${f(b.ours)} ${f(b.own)} ${f(b.shot)}`);
    for (const x of r.steps)
      out.push(`    ${x.name.padEnd(36).slice(0, 36)} ${f(x.total)} ${f(x.wait)} ${f(x.browser)} ${f(x.page)} ${f(x.idle)} ${f(x.ours)} ${f(x.own)} ${f(x.shot)}`);
  }
  return out.join('\n') + '\n' + totals(s);
}

function totals(s) {
  const out = [];
  out.push(`  velkor-test ${f(s.oursMs, 0)} ms (imposed waits ${f(s.imposedMs, 0)} ms, without them ${f(s.withoutImposedMs, 0)} ms; browser start ${f(s.browserStartMs, 0)} ms; own process CPU ${f(s.cpuMs, 0)} ms, peak RSS ${s.peakMb.toFixed(1)} MB)`);
  if (Number.isFinite(s.theirsMs)) {
    out.push(`  Playwright Test ${f(s.theirsMs, 0)} ms; ratio ${s.rawRatio.toFixed(2)} raw, ${s.ratioWithoutImposed.toFixed(2)} with velkor-test's imposed waits subtracted`);
  }
  out.push(`  before the first step: median ${f(s.beforeFirstStep, 0)} ms, ${f(s.beforeFirstStepBeyondImposed, 0)} ms beyond imposed waits, of which the page's own load ${f(s.beforeFirstStepPageLoad, 0)} ms`);
  out.push(`  per step: median ${f(s.stepMedian, 0)} ms; own work median ${f(s.ownPerStep, 0)} ms, max ${f(s.ownPerStepMax, 0)} ms; screenshot capture median ${f(s.shotPerStep, 0)} ms`);
  if (s.stepCosts) out.push(costTable(s));
  if (Number.isFinite(s.besideReportMs)) {
    out.push(`  beside the steps, on the blocking pool: report.json written in ${f(s.besideReportMs, 0)} ms; ${f(s.compactedPictures, 0)} pictures stored compactly in ${f(s.compactingMs, 0)} ms (${f(s.compactedPictures > 0 ? s.compactingMs / s.compactedPictures : 0, 0)} ms each)`);
  }
  if (Number.isFinite(s.mobileVsDesktop)) {
    out.push(`  mobile vs desktop, same test: median ratio ${s.mobileVsDesktop.toFixed(2)} (before the first step ${s.mobileVsDesktopBefore.toFixed(2)}); median test ${f(s.mobileTest, 0)} vs ${f(s.desktopTest, 0)} ms; screenshot capture ${f(s.mobileShot, 0)} vs ${f(s.desktopShot, 0)} ms`);
  }
  return out.join('\n');
}

// The steps' time outside the prescribed waits by what it went to: the sum over the run's
// steps, the median step's, and the share of the sum.
function costTable(s) {
  const all = COST_NAMES.reduce((sum, name) => sum + s.stepCosts[name].total, 0);
  const out = [`  the ${s.stepsCounted} steps outside the prescribed waits (ms): all ${f(all, 0)}`];
  out.push('    what                   all steps  median step   share');
  for (const name of COST_NAMES) {
    const c = s.stepCosts[name];
    const share = all > 0 ? `${((100 * c.total) / all).toFixed(1)} %` : '-';
    out.push(`    ${name.padEnd(20)} ${f(c.total, 11)} ${f(c.median, 12)} ${share.padStart(7)}`);
  }
  return out.join('\n');
}

function summarise(files) {
  const reports = files.map((file) => JSON.parse(readFileSync(file, 'utf8')));
  const summaries = reports.map((r) => r.summary);
  const keys = Object.keys(summaries[0]).filter((k) => typeof summaries[0][k] === 'number');
  const med = { suite: summaries[0].suite, tests: summaries[0].tests, passed: summaries[0].passed };
  for (const k of keys) med[k] = median(summaries.map((s) => s[k]));
  med.agreed = summaries.every((s) => s.agreed !== false) ? summaries[0].agreed : false;
  if (summaries.every((s) => s.stepCosts)) {
    med.stepCosts = Object.fromEntries(COST_NAMES.map((name) => [name, {
      total: median(summaries.map((s) => s.stepCosts[name].total)),
      median: median(summaries.map((s) => s.stepCosts[name].median)),
    }]));
    med.stepsCounted = summaries[0].stepsCounted;
  }
  // The ratios of each round, the two runners having run in the same minute.
  const rounds = summaries.map((s) => s.rawRatio).filter(Number.isFinite);
  const middle = [...reports].sort((a, b) => a.summary.oursMs - b.summary.oursMs)[Math.floor((reports.length - 1) / 2)];
  console.log(`\n=== ${med.suite}: medians of ${reports.length} rounds (the table is the median round's)`);
  console.log(table(middle).split('\n').slice(0, -totals(middle.summary).split('\n').length).join('\n'));
  console.log(totals(med));
  if (rounds.length) {
    console.log(`  per round, raw: ${summaries.map((s) => s.rawRatio.toFixed(2)).join(' ')}; without imposed waits: ${summaries.map((s) => s.ratioWithoutImposed.toFixed(2)).join(' ')}; outcomes ${med.agreed ? 'agree' : 'DIFFER'}`);
  }
}
