// The rules for the JavaScript the program carries: the page scripts (the agent library and the
// capture script, linted as the build joins them, and the reader entry) and the prelude of the
// script sandbox. scripts/lint-js runs it from the top of the tree.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "script" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "no-undef": "error",
      // A catch that ignores its error is a choice, not a fault: its binding may stay unused.
      "no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
  {
    // Page scripts run in a page's own world or in an isolated world of it.
    files: ["**/agent_gen/*.js", "**/capture_gen/*.js", "toolkit/assets/reader.js"],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    // The host writes the capture script's key and settings in place of these two names.
    files: ["**/capture_gen/*.js"],
    languageOptions: {
      globals: { __VELKOR_VADIDU_KEY__: "readonly", __VELKOR_VADIDU_CFG__: "readonly" },
    },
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
