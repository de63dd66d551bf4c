// Read-only approvals: what changes a test's digest and what does not, the canonical JSON it
// is made of, and an approvals store read for one project.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "saved/approvals.hpp"
#include "temp_dir.hpp"

namespace velkor::saved {
namespace {
namespace fs = std::filesystem;

// Parses the text first, so what is compared depends on the parsed value and not on the spacing or
// key order of the literal. canonical_json writes into a string the caller passes in, which starts
// empty here.
std::string canonical(std::string_view text) {
  std::string out;
  canonical_json(json::parse(text).value(), out);
  return out;
}

SavedTest approval_sample() {
  auto parsed = parse_saved_test_header(
      R"(/* velkor-test {"version":1,"id":"t","name":"T","createdAt":1,"updatedAt":2,)"
      R"("readOnly":true} */)"
      "\nawait go();");
  EXPECT_TRUE(parsed) << parsed.error().text();
  return SavedTest{parsed->meta, parsed->source, "t.velkor.js", parsed->start};
}

TEST(SavedApprovals, CanonicalJson) {
  EXPECT_EQ(canonical(R"({"b":1,"a":[true,null,"x"]})"), R"({"a":[true,null,"x"],"b":1})");
  // The shorter key sorts before the longer one it begins: "a" comes ahead of "ab", although the
  // input has them the other way round.
  EXPECT_EQ(canonical(R"({"ab":1,"a":2})"), R"({"a":2,"ab":1})");
  // 2.0 and 2 stay distinct in the output, so changing how a number is written changes the
  // canonical text.
  EXPECT_EQ(canonical(R"([2.0, 2, -1, "q\"\n"])"), R"([2.0,2,-1,"q\"\n"])");
}

TEST(SavedApprovals, WhatTheDigestCovers) {
  const SavedTest base = approval_sample();
  const std::string digest = readonly_approval_digest(base);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct Case {
    const char* what;
    void (*change)(SavedTest&);
    bool same;
  };
  // A row with same set to true must leave the digest as it was. Setting the approval flag is such
  // a row: otherwise storing an approval in the test would invalidate it. The source starts at
  // "await", so the last row turns its first letter into 'b'.
  const Case cases[] = {
      {"approval", [](SavedTest& t) { t.meta.read_only_approved = true; }, true},
      {"trailing blank lines", [](SavedTest& t) { t.source += "\n\n  \n"; }, true},
      {"empty viewports", [](SavedTest& t) { t.meta.viewports.clear(); }, true},
      {"updatedAt", [](SavedTest& t) { t.meta.updated_at = 3; }, false},
      {"name", [](SavedTest& t) { t.meta.name += "!"; }, false},
      {"one character", [](SavedTest& t) { t.source[0] = 'b'; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy per row keeps one change from adding to the next.
    SavedTest changed = base;
    c.change(changed);
    EXPECT_EQ(readonly_approval_digest(changed) == digest, c.same) << c.what;
  }
}

TEST(SavedApprovals, StoreApprovesOneVersionUnderOneProject) {
  testing::TempDir dir;
  const SavedTest test = approval_sample();
  const std::string digest = readonly_approval_digest(test);
  const fs::path project = dir.path() / "p";
  fs::create_directories(project);
  // The store is keyed by the resolved path, while the calls below pass the project path as it was
  // built. The two spellings can differ when the temporary folder lies behind a link.
  const std::string key = fs::canonical(project).string();
  const auto store = [&](const std::string& text) { return dir.write("store.json", text); };
  fs::path path =
      store(R"({"approvals":{")" + key + R"(":{"t":")" + digest + R"("}},"extra":[1,{"x":2}]})");
  EXPECT_TRUE(is_readonly_approved(path, project, test));
  EXPECT_FALSE(is_readonly_approved(path, dir.path(), test));
  EXPECT_FALSE(is_readonly_approved(path, std::nullopt, test));
  SavedTest changed = test;
  changed.source += ";";
  EXPECT_FALSE(is_readonly_approved(path, project, changed));

  // The j delimiter is needed because the text holds )" right after "no project", which would end
  // a plain raw string there.
  path = store(R"j({"approvals":{"(no project)":{"t":")j" + digest + R"j("}}})j");
  EXPECT_TRUE(is_readonly_approved(path, std::nullopt, test));
  EXPECT_FALSE(is_readonly_approved(path, project, test));
  const std::string entry = "{\"(no project)\":{\"t\":\"" + digest + "\"}}";
  // The entry itself would approve the test, so only the string version or the trailing comma can
  // make the answer false.
  for (const std::string& broken :
       {"{\"version\":\"1\",\"approvals\":" + entry + "}", "{\"approvals\":" + entry + ",}"}) {
    EXPECT_FALSE(is_readonly_approved(store(broken), std::nullopt, test)) << broken;
  }
  EXPECT_FALSE(is_readonly_approved(dir.path() / "missing.json", std::nullopt, test));
}

}  // namespace
}  // namespace velkor::saved
