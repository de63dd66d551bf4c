// The layout of the page scripts (each module of the page library and of the capture script,
// the layout probe and the reader entry): lines of at most 120 columns, two-space indents, one
// blank line at most, and the spacing, quotes and punctuation the scripts are written in.
// scripts/check-format-js runs it from the top of the tree; it needs no build. These are
// ESLint's own layout rules, pinned with it in package-lock.json, so they read the same
// everywhere.
export default [
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "module" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "max-len": ["error", { code: 120, tabWidth: 2, ignoreRegExpLiterals: true }],
      "indent": ["error", 2, { SwitchCase: 1 }],
      "no-tabs": "error",
      "no-trailing-spaces": "error",
      "eol-last": "error",
      "linebreak-style": ["error", "unix"],
      "no-multiple-empty-lines": ["error", { max: 1, maxEOF: 0, maxBOF: 0 }],
      "semi": ["error", "always"],
      "quotes": ["error", "single", { avoidEscape: true }],
      "comma-dangle": ["error", "always-multiline"],
      "comma-spacing": "error",
      "key-spacing": "error",
      "keyword-spacing": "error",
      "space-infix-ops": "error",
      "space-before-blocks": "error",
      "object-curly-spacing": ["error", "always"],
      "arrow-parens": ["error", "always"],
      "space-before-function-paren": ["error", { anonymous: "always", named: "never", asyncArrow: "always" }],
    },
  },
  {
    // Scripts, not modules: the layout probe and the reader entry.
    files: ["toolkit/assets/pagelib/layout.js", "toolkit/assets/reader.js"],
    languageOptions: { sourceType: "script" },
  },
  {
    // The probe's body sits at the margin under its guard, `if (…) (function () {`, which the
    // indent rule cannot take for the wrapper it is.
    files: ["toolkit/assets/pagelib/layout.js"],
    rules: { indent: "off" },
  },
];
