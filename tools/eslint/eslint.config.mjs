// The rules for the JavaScript the program carries: the page scripts (each module of the agent
// library and of the capture script on its own, the scripts joined as the page gets them, the
// layout probe, the reader entry and the frames' guard) and the prelude of the script sandbox.
// scripts/lint-js runs it from the top of the tree, after the build has joined the page scripts.
import { readFileSync } from "node:fs";
import js from "@eslint/js";
import globals from "globals";

// The browser's globals less the top-level names of a joined script's modules (which the join
// lists beside it): joined, a module's bare use of such a name would be its sibling's binding,
// not the global, so a module must import it or the use is undefined.
function pageGlobals(joined) {
  const list = `build/toolkit/${joined}.names`;
  let names;
  try {
    names = new Set(readFileSync(list, "utf8").split("\n").filter((n) => n !== ""));
  } catch {
    throw new Error(`${list} is missing: build the target page_scripts first (scripts/lint-js does)`);
  }
  return Object.fromEntries(Object.entries(globals.browser).filter(([name]) => !names.has(name)));
}

// The scripts as the build joins them: their modules are linted one by one, so the joined text is
// only checked for what no module shows on its own, that it parses and declares no name twice.
const joined = ["**/pagelib_gen/*.js", "**/capture_gen/*.js"];

export default [
  { ...js.configs.recommended, ignores: joined },
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "script" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  {
    ignores: joined,
    rules: {
      "no-undef": "error",
      // A catch that ignores its error is a choice, not a fault: its binding may stay unused.
      "no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
  { files: joined, rules: { "no-redeclare": "error" } },
  {
    // Page scripts run in a page's own world or in an isolated world of it.
    files: [
      ...joined,
      "toolkit/assets/pagelib/layout.js",
      "toolkit/assets/reader.js",
      "toolkit/assets/frame_guard.js",
    ],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    // The modules the build joins into the page library's one scope.
    files: ["toolkit/assets/pagelib/*.js"],
    ignores: ["toolkit/assets/pagelib/layout.js"],
    languageOptions: { sourceType: "module", globals: pageGlobals("pagelib_gen/page_library.js") },
  },
  {
    // The modules the build joins into the capture script's one scope.
    files: ["toolkit/assets/capture/*.js"],
    languageOptions: { sourceType: "module", globals: pageGlobals("capture_gen/capture.js") },
  },
  {
    // The parameters of the joined capture script's function, which the host calls with the
    // page key and the settings.
    files: ["toolkit/assets/capture/setup.js"],
    languageOptions: { globals: { captureKey: "readonly", captureSettings: "readonly" } },
  },
  {
    // The reader entry is joined behind the reader library, which defines these two.
    files: ["toolkit/assets/reader.js"],
    languageOptions: { globals: { Readability: "readonly", isProbablyReaderable: "readonly" } },
  },
  {
    // The prelude runs in the sandbox: the language's own objects and nothing else (its host
    // functions are properties of the global object, taken from it by name).
    files: ["**/prelude.js"],
    languageOptions: { globals: {} },
  },
];
