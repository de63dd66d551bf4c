// Rules the sources keep that no compiler checks. Every text from outside the program (pages,
// scripts, DevTools, files, pastes) is read by the program's JSON reader, which refuses
// nesting past 127 levels, so that no value deep enough to overflow a stack when it is copied,
// written or walked can exist. A direct call of the JSON library's own parser anywhere but in
// the JSON layer fails here.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(VELKOR_TOOLKIT_TESTS_DIR).parent_path().parent_path();

// The library's entry points that build a value from text or bytes.
constexpr const char* kEntry =
    R"((parse|accept|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)\s*\()";

// Lines of `text` that call the JSON library's parser. `json::` counts as the library only in
// a file that makes `json` its name (elsewhere it is the program's own reader).
std::vector<std::string> direct_parse_lines(const std::string& text) {
  static const RE2 library(
      std::string(
          R"((nlohmann::(ordered_)?json|\bValue|\bordered_json|basic_json\s*<[^>]*>)\s*::\s*)") +
      kEntry);
  static const RE2 aliased(std::string(R"(\bjson\s*::\s*)") + kEntry);
  static const RE2 alias(
      R"((using\s+json\s*=\s*nlohmann::|namespace\s+json\s*=\s*nlohmann\b|using\s+nlohmann::(ordered_)?json\s*;))");
  static const RE2 literal(R"("_json(_pointer)?\b)");
  static const RE2 own(R"((::)?velkor\s*::\s*json\s*::)");
  const bool json_is_library = RE2::PartialMatch(text, alias);
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string code = line.substr(0, line.find("//"));
    RE2::GlobalReplace(&code, own, "program_reader_");
    if (RE2::PartialMatch(code, library) || RE2::PartialMatch(code, literal) ||
        (json_is_library && RE2::PartialMatch(code, aliased)))
      found.push_back(line);
  }
  return found;
}

TEST(SourceRules, DirectParsesAreFound) {
  struct Case {
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"auto v = nlohmann::json::parse(text, nullptr, false);", true},
      {"auto v = nlohmann::ordered_json::parse(text);", true},
      {"const json::Value body = json::Value::parse(response.body);", true},
      {"if (!json::sax_parse(text, &sax)) return;", false},  // the program's own namespace
      {"using json = nlohmann::json;\njson doc = json::parse(t, nullptr, false);", true},
      {"namespace x { using nlohmann::json; }\nauto d = json::accept(t);", true},
      {"auto v = nlohmann::json::from_cbor(bytes);", true},
      {"auto v = R\"({\"a\":1})\"_json;", true},
      {"auto v = json::parse(text);  // the program's reader", false},
      {"using json = nlohmann::json;\n// json::parse(text) is not used here", false},
      {"auto v = velkor::json::parse(text);", false},
      {"using json = nlohmann::json;\nauto v = ::velkor::json::parse(text);", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!direct_parse_lines(c.text).empty(), c.found) << c.text;
}

TEST(SourceRules, OutsideTextIsReadOnlyByTheProgramsReader) {
  // The page deriver is a library below the tool library and cannot use its reader; it reads
  // JSON-LD through the library's event parser with a nesting cap of its own.
  const std::vector<std::pair<std::string, std::string>> allowed = {
      {"orvik/src/orvik/json_ld.cpp",
       "json::sax_parse(text, &sax, json::input_format_t::json, true)"},
  };
  std::size_t files = 0;
  for (const char* folder : {"toolkit/src", "runner/src", "orvik/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
        continue;
      const std::string relative = fs::relative(path, kSourceRoot).generic_string();
      if (relative.starts_with("toolkit/src/json/")) continue;
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      ++files;
      for (const std::string& line : direct_parse_lines(text.str())) {
        const bool is_allowed = std::any_of(allowed.begin(), allowed.end(), [&](const auto& a) {
          return a.first == relative && line.find(a.second) != std::string::npos;
        });
        EXPECT_TRUE(is_allowed) << relative << ": " << line
                                << "\n  read outside text with velkor::json::parse "
                                   "(json/value.hpp) or json::Reader instead";
      }
    }
  }
  EXPECT_GT(files, 100u);
}

// `json` names the program's own JSON namespace in every file of the program, and the
// library's value type is `json::Value`. A file-local alias of the library under that name
// made `json::parse` mean one reader in one file and the other in the next, and in a unity
// build an alias leaked into the files compiled after it.
TEST(SourceRules, JsonIsTheProgramsNamespaceEverywhere) {
  static const RE2 alias(
      R"(^\s*(using\s+json\s*=|namespace\s+json\s*=\s*nlohmann\b|using\s+nlohmann::(ordered_)?json\s*;))");
  for (const char* folder : {"toolkit/src", "runner/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
        continue;
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);)
        EXPECT_FALSE(RE2::PartialMatch(line, alias))
            << fs::relative(path, kSourceRoot).generic_string() << ": " << line
            << "\n  write the library's value type as json::Value (json/value_fwd.hpp)";
    }
  }
}

// The library's value type has one spelling, `json::Value`, given once by the forward header
// (json/value_fwd.hpp). Three spellings of one type made a declaration and its definition
// disagree in how they read, and a file-local alias hid what the type was.
bool names_the_library_value(const std::string& line) {
  static const RE2 spelling(
      R"((\bnlohmann\s*::\s*json\b|\bnlohmann\s*::\s*basic_json\s*<\s*>|\busing\s+Json\s*=))");
  return RE2::PartialMatch(line.substr(0, line.find("//")), spelling);
}

TEST(SourceRules, OtherSpellingsOfTheJsonValueAreFound) {
  const std::pair<const char*, bool> cases[] = {
      {"std::optional<nlohmann::json> result;", true},
      {"void f(const ::nlohmann::json& v);", true},
      {"using Json = json::Value;", true},
      {"nlohmann::basic_json<> v;", true},
      {"std::optional<json::Value> result;", false},
      {"nlohmann::ordered_json options;  // keys in the order written", false},
      {"struct Sax : nlohmann::json_sax<json::Value> {};", false},
      {"// nlohmann::json is json::Value", false},
  };
  for (const auto& [line, found] : cases) EXPECT_EQ(names_the_library_value(line), found) << line;
}

TEST(SourceRules, TheJsonValueIsSpelledOneWay) {
  // The stand-in browsers are programs of their own, built without the program's library.
  const std::vector<std::string> outside = {
      "toolkit/src/json/value_fwd.hpp", "toolkit/tests/source_rules_test.cpp",
      "e2e/fake_engine.cpp", "runner/tests/fake_lightpanda.cpp",
      "testsupport/src/fake_devtools.hpp"};
  std::size_t files = 0;
  for (const char* folder : {"toolkit/src", "toolkit/tests", "runner/src", "runner/tests",
                             "testsupport", "e2e", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
        continue;
      const std::string relative = fs::relative(path, kSourceRoot).generic_string();
      if (std::find(outside.begin(), outside.end(), relative) != outside.end()) continue;
      ++files;
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);)
        EXPECT_FALSE(names_the_library_value(line))
            << relative << ": " << line
            << "\n  write the library's value type as json::Value (json/value_fwd.hpp)";
    }
  }
  EXPECT_GT(files, 300u);
}

// The program reaches the page library through two doors: `tools::run_page_op`, which gives a
// call that compares the page with a test's text the run's secrets to mask it with, and
// `pagelib::run_own_page_op` for the program's own calls, whose arguments hold nothing a test
// gave. Callers that reached the library another way chose the door by hand, and a CSS locator
// that compares an attribute was answered unmasked; so were a screenshot's selector and masks
// and a layout check's ignore list. So outside the library's own module and the page host that
// runs it, no name of a lower-level call may appear at all: not qualified, not through a
// `using` or a namespace alias, not as a member call on a host or a pointer to one.
const std::vector<std::string>& page_library_low_level_names() {
  static const std::vector<std::string> names = {"call_page_library", "call_library_with_rounds",
                                                 "run_library_op",    "run_host_page_op",
                                                 "page_call_body",    "library_entry_body"};
  return names;
}

// The lower-level names a line of code uses, its comment left out.
std::vector<std::string> page_library_ways_around(const std::string& line) {
  static const RE2 word(R"(([A-Za-z_][A-Za-z_0-9]*))");
  std::vector<std::string> found;
  const std::string code = line.substr(0, line.find("//"));
  re2::StringPiece rest(code);
  std::string name;
  while (RE2::FindAndConsume(&rest, word, &name)) {
    const auto& names = page_library_low_level_names();
    if (std::find(names.begin(), names.end(), name) != names.end()) found.push_back(name);
  }
  return found;
}

TEST(SourceRules, WaysAroundThePageLibrarysDoorsAreFound) {
  const std::pair<const char*, bool> cases[] = {
      {"auto a = co_await pagelib::run_library_op(call.host(), tab, \"info\", args, limit);", true},
      {"co_return co_await pagelib :: call_library_with_rounds (host, tab, op, args, limit);",
       true},
      {"using velkor::pagelib::run_host_page_op;", true},
      {"auto a = co_await run_library_op(host, tab, op, args, limit);  // after a using", true},
      {"namespace pl = velkor::pagelib; auto a = pl::call_library_with_rounds(h, t, o, a, l);",
       true},
      {"auto t = co_await host.call_page_library(tab, \"info\", \"{}\", limit);", true},
      {"auto t = co_await state.host()->call_page_library(tab, op, args, limit);", true},
      {"auto f = &host::PageHost::call_page_library;", true},
      {"std::string body = pagelib::page_call_body(source, false);", true},
      {"auto a = co_await run_page_op(call.context, tab, \"info\", args, limit);", false},
      {"auto a = co_await tools::run_page_op(context, tab, \"find\", args, limit);", false},
      {"auto a = co_await pagelib::run_own_page_op(host, tab, \"info\", args, limit);", false},
      {"int call_page_library_count = 0;", false},
      {"// host.call_page_library(tab, ...) is the host's own", false},
  };
  for (const auto& [line, found] : cases)
    EXPECT_EQ(!page_library_ways_around(line).empty(), found) << line;
}

TEST(SourceRules, ThePageLibraryIsReachedOnlyThroughItsDoors) {
  // The page host declares the call it runs; the tools' door is the one caller outside the
  // library's module that may give a call the run's secrets.
  const std::vector<std::pair<std::string, std::string>> allowed = {
      {"toolkit/src/host/page_host.hpp", "call_page_library"},
      {"toolkit/src/tools/page_compare.cpp", "run_library_op"},
  };
  const std::vector<std::string> own = {"toolkit/src/pagelib/", "runner/src/headless/"};
  std::size_t files = 0;
  for (const char* root : {"toolkit/src", "runner/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / root)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp"))
        continue;
      const std::string relative = fs::relative(path, kSourceRoot).generic_string();
      if (std::any_of(own.begin(), own.end(),
                      [&](const std::string& folder) { return relative.starts_with(folder); }))
        continue;
      ++files;
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        for (const std::string& name : page_library_ways_around(line)) {
          if (std::find(allowed.begin(), allowed.end(), std::pair{relative, name}) != allowed.end())
            continue;
          ADD_FAILURE() << relative << ": " << line << "\n  " << name
                        << " is the page library's own: call tools::run_page_op "
                           "(tools/page_compare.hpp), or pagelib::run_own_page_op "
                           "(pagelib/own_calls.hpp) for a call whose arguments hold nothing a "
                           "test gave";
        }
      }
    }
  }
  EXPECT_GT(files, 300u);
}

}  // namespace
