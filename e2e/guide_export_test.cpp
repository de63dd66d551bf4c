// `velkor-test run --guide-export` as a user runs it: the guide fixture project replayed on
// Debian's Chromium against its shop served on loopback, then its guides published as docx
// documents (opened by python3's zipfile and XML parser), an HTML page (opened in Chromium,
// Copy pressed) and a wiki folder, and exported again with and without overwrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "export_readers.hpp"
#include "guide_fixture.hpp"
#include "json/value_fwd.hpp"
#include "page_check.hpp"
#include "program_run.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;

constexpr auto kExportRunLimit = std::chrono::seconds(240);

struct ExportFinished {
  std::optional<int> status;
  std::string err;
  json::Value run_end;
  json::Value test_ends = json::Value::array();
};

// One run of the fixture in the given languages with the export options; the json reporter's
// events are read back from stdout.
ExportFinished run_export(const velkor::e2e::GuideProject& shop, const std::string& langs,
                          std::vector<std::string> export_args) {
  std::vector<std::string> args = {
      "run", "--lang", langs, "--reporter", "json", "--out", (shop.dir.path() / "out").string()};
  args.insert(args.end(), export_args.begin(), export_args.end());
  const auto run =
      velkor::testing::run_program(VELKOR_TEST_BINARY, std::move(args), kExportRunLimit,
                                   velkor::e2e::guide_run_env(shop.dir), shop.project);
  ExportFinished f{run.status, run.err, nullptr};
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    auto event = json::Value::parse(line, nullptr, false);
    if (event.is_discarded()) continue;
    if (event.value("type", "") == "run_end") f.run_end = event;
    if (event.value("type", "") == "test_end") f.test_ends.push_back(event);
  }
  return f;
}

std::vector<std::string> export_to(const std::string& format, const fs::path& folder,
                                   std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--guide-export", format, "--guide-export-dir", folder.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GuideExportChromium, DocxPerLanguageOpensInZipfileAndASecondExportNeedsOverwrite) {
  const velkor::e2e::GuideProject shop;
  const fs::path docs = shop.dir.path() / "docs";
  const auto first = run_export(shop, "en,pl", export_to("docx", docs));
  ASSERT_EQ(first.status, 0) << first.err << first.test_ends;
  struct Doc {
    fs::path path;
    std::string title;
  };
  const std::vector<Doc> written = {
      {docs / "en" / "Signing-in-to-the-shop.docx", "Signing in to the shop"},
      {docs / "pl" / "Logowanie-do-sklepu.docx", "Logowanie do sklepu"}};
  for (const Doc& doc : written) {
    ASSERT_TRUE(fs::is_regular_file(doc.path)) << first.err;
    EXPECT_NE(first.err.find("velkor-test: guide export: " + fs::canonical(doc.path).string() +
                             " (1 guide(s), 2 step(s), "),
              std::string::npos)
        << first.err;
    const auto checked = velkor::testing::run_program(
        velkor::testing::required_program("python3"),
        {"-c", velkor::testing::kDocxCheckScript, doc.path.string(), doc.title},
        std::chrono::seconds(120));
    EXPECT_EQ(checked.status, 0) << checked.err;
    // The parts are stored uncompressed, so the typed password would show in the bytes.
    EXPECT_EQ(read_file(doc.path).find(velkor::e2e::kGuideShopperPassword), std::string::npos);
  }

  // The same export again: refused, the documents untouched, exit code 2 with the hint.
  shop.dir.write("docs/en/notes.txt", "someone's notes");
  const std::string before = read_file(written[0].path);
  const auto again = run_export(shop, "en,pl", export_to("docx", docs));
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_EQ(again.run_end["error"]["kind"], "export") << again.run_end;
  EXPECT_EQ(again.run_end["error"]["hint"],
            "pass --guide-export-overwrite to replace the existing files, or use another "
            "--guide-export-dir; nothing was written");
  EXPECT_TRUE(
      again.err.starts_with("velkor-test: guide export to " + (docs / "en").string() + " failed: "))
      << again.err;
  EXPECT_EQ(read_file(written[0].path), before);

  // With overwrite the documents are written anew; nothing else in the folder changes.
  const auto kept = listing(docs);
  const auto replaced =
      run_export(shop, "en,pl", export_to("docx", docs, {"--guide-export-overwrite"}));
  EXPECT_EQ(replaced.status, 0) << replaced.err << replaced.run_end;
  EXPECT_EQ(read_file(docs / "en" / "notes.txt"), "someone's notes");
  EXPECT_EQ(listing(docs), kept);
}

TEST(GuideExportChromium, HtmlPageOpensInChromiumAWikiFolderAndAForeignPageIsNeverReplaced) {
  const velkor::e2e::GuideProject shop;
  const fs::path page_dir = shop.dir.path() / "page";
  const auto first = run_export(shop, "en", export_to("html", page_dir));
  ASSERT_EQ(first.status, 0) << first.err << first.test_ends;
  const std::string page = "Signing-in-to-the-shop.html";
  ASSERT_TRUE(fs::is_regular_file(page_dir / page)) << first.err;
  const json::Value seen = velkor::testing::open_page_in_chromium(page_dir, page, true);
  EXPECT_EQ(seen["violations"], json::Value::array()) << seen.dump();
  EXPECT_GT(seen["images"].get<int>(), 0);
  EXPECT_EQ(seen["broken"], 0);
  EXPECT_TRUE(velkor::testing::copy_button_ran(seen["status"])) << seen["status"];

  // A page of the same name that this program did not write stays, even with overwrite.
  const fs::path foreign = shop.dir.path() / "foreign";
  shop.dir.write("foreign/" + page, "<!doctype html><p>hand-written</p>");
  const auto refused =
      run_export(shop, "en", export_to("html", foreign, {"--guide-export-overwrite"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("was not written by guide_export, so it is never replaced"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file(foreign / page), "<!doctype html><p>hand-written</p>");

  const fs::path wiki = shop.dir.path() / "wiki";
  const auto pages =
      run_export(shop, "en", export_to("azure-devops-wiki", wiki, {"--guide-wiki-path", "Guides"}));
  ASSERT_EQ(pages.status, 0) << pages.err << pages.run_end;
  EXPECT_TRUE(fs::is_regular_file(wiki / "Guides" / "Signing-in-to-the-shop.md")) << pages.err;
  EXPECT_EQ(read_file(wiki / "Guides" / ".order"), "Signing-in-to-the-shop\n");
  EXPECT_TRUE(fs::is_directory(wiki / ".attachments"));
  EXPECT_NE(pages.err.find("velkor-test: guide export: 1 page(s), "), std::string::npos)
      << pages.err;
}

}  // namespace
