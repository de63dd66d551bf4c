// ---- the operation table and the call entry ----------------------------------------------

import { noteSecretSpellings } from './mask.js';
import { isTreeNeeded, beginTree, treeRoundToAsk, treeRoundElements } from './accessibility.js';
import { JSONstringify, JSONparse, DOC_ID, nowMs, errText } from './model.js';
import { opDrainResources } from './resources.js';
import { opSnapshot } from './snapshot.js';
import { opProbe, opFind, opPoint, opHitTest, opClick, opSelect, opScroll, pressPath } from './act.js';
import { opType, opSetValue, opFocusField, opFocusHeld, opCheckField, opPressKey,
  opFocusTarget } from './typing.js';
import { opSubmitCheck, opDirtyForms, opUploadTarget, opUploadBegin, opUploadChunk, opUploadApply,
  opUploadAbort } from './forms.js';
import { opWaitFor, opVerifyText, opVerifyElement, opVerifyValue, opReadable, opHtml, opInfo,
  opEvaluate, opEvalValue } from './checks.js';
import { opMarkAction, opClearMarks, opCue, opCueHide } from './marks.js';
import { opShotBegin, opShotEnd } from './screenshot.js';
import { refuseSecretAttributes } from './locators.js';

function layoutOp(name) {
  return function (args) {
    const probe = globalThis.__velkorLayout;
    if (!probe || typeof probe[name] !== 'function') throw new Error('the layout probe is not loaded in this page');
    return probe[name](args);
  };
}

// The probe keeps its own scope and knows no secrets: what it skips is judged here first, since
// the findings a skipped element no longer has would answer a guess as a locator's matches do.
function layoutCheck(args) {
  if (Array.isArray(args.ignore)) for (const s of args.ignore) refuseSecretAttributes(String(s), 'ignore');
  return layoutOp('check')(args);
}

const OPS = Object.freeze(Object.assign(Object.create(null), {
  snapshot: opSnapshot,
  find: opFind,
  point: opPoint,
  hitTest: opHitTest,
  click: opClick,
  type: opType,
  setValue: opSetValue,
  focusField: opFocusField,
  checkField: opCheckField,
  focusHeld: opFocusHeld,
  submitCheck: opSubmitCheck,
  select: opSelect,
  pressKey: opPressKey,
  focusTarget: opFocusTarget,
  scroll: opScroll,
  probe: opProbe,
  dirtyForms: opDirtyForms,
  uploadTarget: opUploadTarget,
  uploadBegin: opUploadBegin,
  uploadChunk: opUploadChunk,
  uploadApply: opUploadApply,
  uploadAbort: opUploadAbort,
  waitFor: opWaitFor,
  verifyText: opVerifyText,
  verifyElement: opVerifyElement,
  verifyValue: opVerifyValue,
  readable: opReadable,
  html: opHtml,
  info: opInfo,
  evaluate: opEvaluate,
  evalValue: opEvalValue,
  markAction: opMarkAction,
  clearMarks: opClearMarks,
  cue: opCue,
  cueHide: opCueHide,
  shotBegin: opShotBegin,
  shotEnd: opShotEnd,
  drainResources: opDrainResources,
  layoutCheck: layoutCheck,
  layoutMarks: layoutOp('marks'),
  layoutClear: layoutOp('clear'),
  layoutMeasure: layoutOp('measure'),
}));

const hasOwn = Object.prototype.hasOwnProperty;

// How each op may ask for the browser's accessibility tree: one that only looks is run again
// with the answers; one that acts asks only before its first effect.
const LOOKING_OPS = new Set(['snapshot', 'find', 'waitFor', 'verifyText', 'verifyElement', 'verifyValue',
  'submitCheck', 'uploadTarget']);
const ACTING_OPS = new Set(['point', 'click', 'type', 'setValue', 'focusField', 'select', 'pressKey',
  'focusTarget', 'scroll', 'markAction', 'cue']);

function treeMode(op) {
  if (LOOKING_OPS.has(op)) return 'look';
  return ACTING_OPS.has(op) ? 'act' : 'none';
}

// The answer that asks the caller for the tree instead of giving the op's outcome, or null: an
// answer of its own, neither a value nor an error.
function askTree(tree, thrown) {
  const round = treeRoundToAsk(tree, thrown);
  if (!round) return null;
  return answer({ axRound: round });
}

function answer(obj) {
  try {
    return JSONstringify(obj);
  } catch (e) {
    return JSONstringify({ ok: false, error: errText(e).slice(0, 700) });
  }
}

async function call(op, argsJson) {
  let args = {};
  let tree;
  try {
    if (!hasOwn.call(OPS, op)) throw new Error('unknown op ' + String(op).slice(0, 40));
    if (typeof argsJson === 'string' && argsJson !== '') args = JSONparse(argsJson);
    if (args && args.expectDoc !== undefined && args.expectDoc !== null && args.expectDoc !== DOC_ID) {
      throw new Error(
        'the page changed while the pointer moved (a new document loaded): nothing was done, look again and retry');
    }
    if (!args || typeof args !== 'object') args = {};
    // Kept by the library alone: no op sees them among its arguments.
    noteSecretSpellings(args.secretSpellings);
    delete args.secretSpellings;
    tree = beginTree(args, nowMs(), treeMode(op));
  } catch (e) {
    return answer({ ok: false, error: errText(e).slice(0, 700) });
  }
  try {
    const value = await OPS[op](args);
    return askTree(tree, false) || answer({ ok: true, value: value });
  } catch (e) {
    const asked = askTree(tree, true);
    if (asked) return asked;
    if (isTreeNeeded(e)) return answer(
      { ok: false, error: 'the page library stopped to ask for the accessibility tree, and had nothing to ask' });
    return answer({ ok: false, error: errText(e).slice(0, 700) });
  }
}

// `treeElements(round)` gives the caller the elements a call asked the tree of, in the order the
// answers go back in (`axNodes`), and `pressPath()` the nodes the last press went down through;
// only `call` answers text.
Object.defineProperty(globalThis, '__velkorDev', {
  value: Object.freeze({ call: call, treeElements: treeRoundElements, pressPath: pressPath }),
  writable: false, enumerable: false, configurable: false,
});
