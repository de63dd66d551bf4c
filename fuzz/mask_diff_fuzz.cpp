// libFuzzer target that holds the program's secret matcher (util/secret_match) and the page
// library's (pagelib/mask.js) to each other beyond the table of cases they share: the same secrets
// and the same text go to both, the library's script running in the embedded QuickJS, and what
// each writes (every beginning of a long value masked) and what each compares (a beginning
// masked only where the text shows it cut short) must be the same text. A difference is a
// finding, printed with both answers.
//
// What is compared is the matching, not the Unicode tables under it. The library folds with the
// tables of the engine it runs in, which in a run is Chromium's, not QuickJS's; the program folds
// with utf8proc's. Their versions differ (a character one of them has not assigned yet folds to
// itself there), and a difference of versions is no fault of either matcher. So the texts are
// drawn from an alphabet whose every character reads the same in every Unicode version both
// could carry, chosen for what the matchers do with it: letters in both cases and the ones whose
// folding changes their length or their script (ß, İ, ı, ſ, the Kelvin sign, a ligature, a
// full-width letter), a letter with its accent composed and as a combining mark, the characters
// read as none (a soft hyphen, a zero-width space and joiner), white space, the ellipsis and the
// mask characters that show a value cut short, and what the spellings escape (%, +, quotes, a
// backslash, &, <, > and the letters of their references).
// AgentMask.EveryCharacterFoldsAsTheProgramFoldsIt holds the tables themselves to each other,
// character by character, in the browser the library runs in.
//
// Where the text holds a percent escape, the program also reads it as the bytes the escapes stand
// for (any case of their digits, any charset, "+" as a space), a reach of its own that its
// outputs keep and that the library, which is handed each spelling an address or a form uses,
// has no part in: such a text still goes to both, but their answers are compared only for a
// text without an escape. The escaped spellings are held to each other by the shared table.
//
// An input is a list of tokens, one a byte: a byte of 0xF0 or more ends a secret, the others
// pick a character of the alphabet. Up to four secrets come first, the text last.
#include <quickjs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_assets.hpp"
#include "json/value.hpp"
#include "project/masking.hpp"
#include "util/secret_match.hpp"
#include "util/unicode.hpp"

namespace {

// The alphabet: single bytes first, then the characters beyond ASCII.
constexpr std::string_view kPlain = "abcefiksxABCEFIKSXlmopqtu#012369 \t\n.*%+\"'\\&<>=;";
constexpr std::string_view kWide[] = {
    "\xE2\x80\xA6",  // … the ellipsis
    "\xE2\x80\xA2",  // • a bullet, the program's mask character
    "\xE2\x97\x8F",  // ● a black circle
    "\xC2\xB7",      // · a middle dot
    "\xC3\x9F",      // ß, which folds to "ss"
    "\xC4\xB0",      // İ, a capital I with a dot
    "\xC4\xB1",      // ı, a dotless i
    "\xC5\xBF",      // ſ, a long s
    "\xE2\x84\xAA",  // the Kelvin sign, which folds to k
    "\xEF\xAC\x81",  // ﬁ, a ligature of two letters
    "\xEF\xBC\xA1",  // Ａ, a full-width A
    "\xC3\xA9",      // é composed
    "\xCC\x81",      // a combining acute accent
    "\xC3\xBC",      // ü, which a page in ISO-8859-1 sends as one byte
    "\xC2\xAD",      // a soft hyphen
    "\xE2\x80\x8B",  // a zero-width space
    "\xE2\x80\x8D",  // a zero-width joiner
};
constexpr std::size_t kAlphabetSize = kPlain.size() + sizeof(kWide) / sizeof(kWide[0]);

void append_token(std::string& out, std::uint8_t byte) {
  const std::size_t k = byte % kAlphabetSize;
  if (k < kPlain.size())
    out += kPlain[k];
  else
    out.append(kWide[k - kPlain.size()]);
}

constexpr std::size_t kMaxSecrets = 4;

// One instance of the library's mask per call of the factory, so that the spellings one input
// notes are never there for the next (the library's spellings only grow).
struct Engine {
  JSRuntime* runtime = nullptr;
  JSContext* context = nullptr;
  JSValue factory = JS_UNDEFINED;
};

// The module as a function body: the join takes `export` off its declarations the same way,
// and mask.js imports nothing.
std::string factory_source() {
  std::string body(velkor::assets::mask_js());
  std::string out = "(function () {\n'use strict';\n";
  std::size_t from = 0;
  while (from < body.size()) {
    std::size_t end = body.find('\n', from);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + from, end - from);
    if (line.substr(0, 7) == "export ") line.remove_prefix(7);
    out.append(line);
    out += '\n';
    from = end + 1;
  }
  out += "return { note: noteSecretSpellings, mask: maskSecrets };\n})";
  return out;
}

std::string text_of(JSContext* ctx, JSValueConst value) {
  std::size_t len = 0;
  const char* text = JS_ToCStringLen(ctx, &len, value);
  if (!text) __builtin_trap();
  std::string out(text, len);
  JS_FreeCString(ctx, text);
  return out;
}

void trap_on_exception(JSContext* ctx, JSValueConst value) {
  if (!JS_IsException(value)) return;
  JSValue exc = JS_GetException(ctx);
  std::fprintf(stderr, "the page library's mask threw: %s\n", text_of(ctx, exc).c_str());
  __builtin_trap();
}

Engine& engine() {
  static Engine e = [] {
    Engine made;
    made.runtime = JS_NewRuntime();
    made.context = JS_NewContext(made.runtime);
    const std::string source = factory_source();
    made.factory =
        JS_Eval(made.context, source.c_str(), source.size(), "mask.js", JS_EVAL_TYPE_GLOBAL);
    trap_on_exception(made.context, made.factory);
    return made;
  }();
  return e;
}

JSValue call(JSContext* ctx, JSValueConst fn, std::vector<JSValue> args) {
  JSValue out = JS_Call(ctx, fn, JS_UNDEFINED, static_cast<int>(args.size()), args.data());
  for (JSValue& a : args) JS_FreeValue(ctx, a);
  trap_on_exception(ctx, out);
  return out;
}

JSValue js_text(JSContext* ctx, const std::string& text) {
  return JS_NewStringLen(ctx, text.data(), text.size());
}

// What the library answers: the text as the host writes it, then as a comparison reads it.
std::pair<std::string, std::string> library_masks(const std::string& spec,
                                                  const std::string& text) {
  Engine& e = engine();
  JSContext* ctx = e.context;
  JSValue mask = call(ctx, e.factory, {});
  JSValue note = JS_GetPropertyStr(ctx, mask, "note");
  JSValue masker = JS_GetPropertyStr(ctx, mask, "mask");
  JSValue parsed = JS_ParseJSON(ctx, spec.c_str(), spec.size(), "spellings");
  trap_on_exception(ctx, parsed);
  JS_FreeValue(ctx, call(ctx, note, {parsed}));
  JSValue written = call(ctx, masker, {js_text(ctx, text), js_text(ctx, "written")});
  JSValue compared = call(ctx, masker, {js_text(ctx, text)});
  std::pair<std::string, std::string> out{text_of(ctx, written), text_of(ctx, compared)};
  for (JSValue v : {written, compared, masker, note, mask}) JS_FreeValue(ctx, v);
  return out;
}

// Whether the program reads escapes in the text as bytes: a "%" and two hexadecimal digits.
bool holds_escape(std::string_view text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (text[i] == '%' && hex(text[i + 1]) && hex(text[i + 2])) return true;
  return false;
}

void differ(const char* what, const std::vector<std::string>& secrets, const std::string& text,
            const std::string& program, const std::string& library) {
  std::fprintf(stderr, "the matchers differ on what %s\n", what);
  for (const std::string& s : secrets)
    std::fprintf(stderr, "  secret   %s\n", velkor::json::Value(s).dump().c_str());
  std::fprintf(stderr, "  text     %s\n  program  %s\n  library  %s\n",
               velkor::json::Value(text).dump().c_str(),
               velkor::json::Value(program).dump().c_str(),
               velkor::json::Value(library).dump().c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> secrets;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF0 && secrets.size() < kMaxSecrets) {
      secrets.push_back(std::move(current));
      current.clear();
    } else {
      append_token(current, data[i]);
    }
  }
  const std::string text = std::move(current);
  // The values the host masks with, and hands the library the spellings of: those long enough
  // to be secrets at all.
  std::vector<std::string> kept;
  for (const std::string& s : secrets)
    if (velkor::util::scalar_count(s) >= velkor::util::kSecretMinChars) kept.push_back(s);
  if (kept.empty()) return 0;
  const velkor::json::Value spec = velkor::project::page_mask_spellings(kept);
  if (spec.is_null()) return 0;

  namespace project = velkor::project;
  using Reach = velkor::util::SecretMatcher::Reach;
  const velkor::util::SecretMatcher matcher(kept);
  const std::string written = matcher.masked(text, project::secret_mask, Reach::beginnings);
  const std::string compared = matcher.masked(text, project::secret_mask, Reach::cut_beginnings);
  const auto [library_written, library_compared] = library_masks(spec.dump(), text);
  if (holds_escape(text)) return 0;
  if (written != library_written) differ("a run writes", kept, text, written, library_written);
  if (compared != library_compared)
    differ("a comparison reads", kept, text, compared, library_compared);
  return 0;
}
