// The pages for people who write tests stay true to the program: the functions a saved test
// can call are the ones the sandbox offers, the worked example is the one that runs, and every
// page the program's own texts point at is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "json/value_fwd.hpp"
#include "sandbox_fake_services.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;

const fs::path kRoot = fs::path(VELKOR_TOOLKIT_TESTS_DIR).parent_path().parent_path();

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every `velkor.a.b` and `console.x` the text names, as written (a trailing dot dropped).
std::set<std::string> named_functions(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view root : {"velkor.", "console."}) {
    for (std::size_t at = text.find(root); at != std::string_view::npos;
         at = text.find(root, at + 1)) {
      if (at > 0 && (is_name_char(text[at - 1]) || text[at - 1] == '.')) continue;
      std::size_t end = at + root.size();
      while (end < text.size() && (is_name_char(text[end]) || text[end] == '.')) ++end;
      std::string_view name = text.substr(at, end - at);
      while (name.ends_with('.')) name.remove_suffix(1);
      if (name.size() > root.size() - 1) names.emplace(name);
    }
  }
  return names;
}

// The functions the page gives an entry of their own: those named in a heading or in the first
// cell of a table row.
std::set<std::string> documented_functions(const std::string& page) {
  std::set<std::string> names;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    std::string_view entry;
    if (line.starts_with("#")) {
      entry = line;
    } else if (line.starts_with("|")) {
      const std::size_t end = line.find('|', 1);
      entry = std::string_view(line).substr(0, end);
    }
    for (auto& name : named_functions(entry)) names.insert(name);
  }
  return names;
}

struct SandboxNames {
  std::set<std::string> functions;  ///< "velkor.click", "velkor.expect.text", "console.log"
  std::set<std::string> groups;     ///< the objects that hold functions: "velkor.expect"
};

// What a saved test's script finds on its two globals, read in a real sandbox.
SandboxNames sandbox_names() {
  const std::string listing = R"(
    const functions = [];
    const groups = [];
    for (const key of Object.keys(velkor)) {
      const value = velkor[key];
      if (typeof value === 'function') {
        functions.push('velkor.' + key);
        continue;
      }
      groups.push('velkor.' + key);
      for (const inner of Object.keys(value)) functions.push('velkor.' + key + '.' + inner);
    }
    for (const key of Object.keys(console)) functions.push('console.' + key);
    return {functions, groups};)";
  fake::RunOptions options;
  options.origin = sandbox::ScriptOrigin{"list.velkor.js", 1};
  auto out = fake::run_script(listing, std::make_shared<fake::FakeServices>(), options);
  EXPECT_TRUE(out) << (out ? "" : out.error().text());
  SandboxNames names;
  if (!out) return names;
  const json::Value& result = out->result["result"];
  for (const auto& name : result.value("functions", json::Value::array()))
    names.functions.insert(name.get<std::string>());
  for (const auto& name : result.value("groups", json::Value::array()))
    names.groups.insert(name.get<std::string>());
  return names;
}

TEST(Docs, WritingTestsDocumentsEveryFunctionOfTheSandboxAndNoOther) {
  const std::string page = read_text(kRoot / "docs" / "writing-tests.md");
  ASSERT_FALSE(page.empty());
  const SandboxNames offered = sandbox_names();
  ASSERT_TRUE(offered.functions.contains("velkor.click") &&
              offered.functions.contains("velkor.expect.text"));

  const std::set<std::string> documented = documented_functions(page);
  for (const auto& name : offered.functions)
    EXPECT_TRUE(documented.contains(name)) << name << " has no entry in docs/writing-tests.md";
  // Anything the page names, in prose and examples too, is there to call.
  for (const auto& name : named_functions(page))
    EXPECT_TRUE(offered.functions.contains(name) || offered.groups.contains(name))
        << name << " is named in docs/writing-tests.md";
}

TEST(Docs, TheWorkedExampleIsTheOneThatRuns) {
  const std::string page = read_text(kRoot / "docs" / "writing-tests.md");
  const fs::path tests = kRoot / "examples" / "todo" / ".velkor" / "tests";
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(tests)) files.insert(entry.path().string());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::string text = read_text(file);
    EXPECT_NE(page.find("```js\n" + text + "```\n"), std::string::npos)
        << file << " is not shown whole in docs/writing-tests.md";
  }
}

// The stores the page world of `evaluate` bars, as the page library lists them: the names of
// its STORAGE_NAMES and the literal names it bars one by one (document.cookie).
std::set<std::string> barred_stores() {
  const std::string script = read_text(kRoot / "toolkit" / "assets" / "pagelib" / "storage.js");
  std::set<std::string> names;
  const auto quoted_in = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = script.find('\'', from); at < to; at = script.find('\'', at + 1)) {
      const std::size_t end = script.find('\'', at + 1);
      if (end >= to) break;
      names.insert(script.substr(at + 1, end - at - 1));
      at = end;
    }
  };
  const std::size_t list = script.find("const STORAGE_NAMES = [");
  EXPECT_NE(list, std::string::npos);
  if (list != std::string::npos) quoted_in(list, script.find("];", list));
  // barProperty(obj, 'cookie', 'document.cookie'): the name shown is the call's last text.
  for (std::size_t at = script.find("barProperty("); at != std::string::npos;
       at = script.find("barProperty(", at + 1)) {
    const std::size_t end = script.find(')', at);
    const std::size_t last = script.rfind(", '", end);
    if (last != std::string::npos && last > at) quoted_in(last, end);
  }
  return names;
}

TEST(Docs, EvaluateNamesEveryStoreItsWorldBars) {
  const std::string page = read_text(kRoot / "docs" / "writing-tests.md");
  std::istringstream lines(page);
  std::string entry;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("| `velkor.evaluate(args)`")) entry = line;
  ASSERT_FALSE(entry.empty());
  const std::set<std::string> barred = barred_stores();
  EXPECT_TRUE(barred.contains("localStorage") && barred.contains("document.cookie"));
  for (const auto& name : barred)
    EXPECT_NE(entry.find("`" + name + "`"), std::string::npos)
        << name << " is barred in evaluate's world; its entry in docs/writing-tests.md says not";
}

// Every "docs/…" path named in the sources of the program (its hints and texts) and every
// relative link of the pages for people is a file of the repository.
TEST(Docs, EveryPageThatIsPointedAtExists) {
  std::set<std::string> named;
  for (const char* folder : {"runner/src", "toolkit/src", "toolkit/assets", "orvik/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = read_text(entry.path());
      for (std::size_t at = text.find("docs/"); at != std::string::npos;
           at = text.find("docs/", at + 1)) {
        if (at > 0 && (is_name_char(text[at - 1]) || text[at - 1] == '/')) continue;
        std::size_t end = at;
        while (end < text.size() && (is_name_char(text[end]) || text[end] == '.' ||
                                     text[end] == '/' || text[end] == '-'))
          ++end;
        std::string path = text.substr(at, end - at);
        while (path.ends_with('.')) path.pop_back();
        named.insert(path);
      }
    }
  }
  ASSERT_TRUE(named.contains("docs/Velkor_Tests.md"));
  for (const auto& path : named)
    EXPECT_TRUE(fs::is_regular_file(kRoot / path)) << path << " is named by the program";

  std::vector<fs::path> pages = {kRoot / "README.md"};
  for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  for (const auto& page : pages) {
    const std::string text = read_text(page);
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
      const std::size_t end = text.find(')', at);
      if (end == std::string::npos) break;
      std::string target = text.substr(at + 2, end - at - 2);
      if (target.find("://") != std::string::npos || target.starts_with("#")) continue;
      target = target.substr(0, target.find('#'));
      EXPECT_TRUE(fs::exists(page.parent_path() / target))
          << page.filename() << " links " << target;
    }
  }
}

}  // namespace
}  // namespace velkor
