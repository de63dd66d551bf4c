// Guide runs exported as an Azure DevOps wiki folder, from run folders the test writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "guide_export/names.hpp"
#include "guide_export/wiki.hpp"
#include "guide_samples.hpp"
#include "temp_dir.hpp"

using namespace velkor;
using namespace velkor::guide_export;
namespace fs = std::filesystem;

namespace {

using velkor::testing::guide_run_folder;

// Ids and titles are all these tests vary, so the sample builder's other parameters stay at their
// defaults.
velkor::testing::GuideRunFolder run_folder(std::string id, std::string title) {
  return guide_run_folder(std::move(id), std::move(title));
}

// Every file below a folder with its content, for comparing a folder before and after.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to the root, so two snapshots of one folder compare equal exactly when
  // the same files hold the same bytes. Folders are entered as "(folder)", which makes a leftover
  // empty folder show up as a difference too.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    files[rel] = e.is_directory() ? "(folder)" : velkor::testing::read_file(e.path());
  }
  return files;
}

std::string hash8(std::string_view id) {
  // With the prefix "p" the built name starts with "p-", so the hash of the id starts at offset 2
  // and runs for 8 characters. Taking it from attachment_file_name keeps the expected names below
  // free of a second copy of the hash rule, but ties this helper to the prefix-hash-name layout.
  const std::string name = attachment_file_name("p", id, "x");
  return name.substr(2, 8);
}

}  // namespace

TEST(GuideExportWiki, PagesAttachmentsAndOrder) {
  auto sign_in = run_folder("20261105-153012-sign-in", "Sign in");
  auto reset = run_folder("20261105-153013-reset", "Reset password");
  velkor::testing::TempDir out("velkor-wiki-out");
  auto wiki = export_guide_wiki({sign_in.run, reset.run}, "Guides", out.path(), false);
  ASSERT_TRUE(wiki) << wiki.error().message;
  // The export reports its root in canonical form. Comparing with the plain temp path would fail
  // wherever the temp folder is reached through a symlink.
  const fs::path root = fs::canonical(out.path());
  EXPECT_EQ(wiki->root, root);
  EXPECT_EQ(wiki->order_file, "Guides/.order");
  ASSERT_EQ(wiki->pages.size(), 2u);
  EXPECT_EQ(wiki->pages[0].page, "Guides/Sign-in.md");
  EXPECT_EQ(wiki->pages[1].page, "Guides/Reset-password.md");
  EXPECT_EQ(wiki->pages[1].title, "Reset password");
  // Entries follow the order in which the runs were passed, not the alphabet: Sign-in comes before
  // Reset-password. They carry the page name without ".md", one per line, with a newline after the
  // last.
  EXPECT_EQ(velkor::testing::read_file(root / "Guides/.order"), "Sign-in\nReset-password\n");
  // Each run's pictures: the first step's, two item pictures and the final picture.
  EXPECT_EQ(wiki->attachments, 8u);
  const std::string a = "sign-in-" + hash8(sign_in.run.id) + "-";
  const std::string b = "reset-password-" + hash8(reset.run.id) + "-";
  // The vector is compared in order. Each run's four pictures come before the page that shows
  // them, and .order comes last, after both pages it lists.
  EXPECT_EQ(
      wiki->created,
      (std::vector<std::string>{
          ".attachments/" + a + "01-step1.png", ".attachments/" + a + "02-step2-type.png",
          ".attachments/" + a + "03-step2-click.png", ".attachments/" + a + "04-step2.png",
          "Guides/Sign-in.md", ".attachments/" + b + "01-step1.png",
          ".attachments/" + b + "02-step2-type.png", ".attachments/" + b + "03-step2-click.png",
          ".attachments/" + b + "04-step2.png", "Guides/Reset-password.md", "Guides/.order"}));
  EXPECT_TRUE(wiki->replaced.empty());
  const std::string page = velkor::testing::read_file(root / "Guides/Sign-in.md");
  // The picture link starts with a slash, so it is resolved from the wiki root. The page lies in
  // Guides while its pictures lie in .attachments beside that folder.
  EXPECT_TRUE(
      page.starts_with("How to sign in.\n\n## 1. Open the page\n\n![Screenshot](/.attachments/" +
                       a + "01-step1.png)"))
      << page;
  EXPECT_EQ(velkor::testing::read_file(root / ".attachments" / (a + "02-step2-type.png")),
            velkor::testing::read_file(sign_in.run.folder / "02-step2-type.png"));

  // A second export without overwrite refuses before writing; with it the pages are replaced and
  // an .order that already lists them is left alone.
  auto again = export_guide_wiki({sign_in.run}, "Guides", out.path(), false);
  EXPECT_EQ(again.error().kind, ExportErrorKind::Exists);
  auto replaced = export_guide_wiki({sign_in.run}, "Guides", out.path(), true);
  ASSERT_TRUE(replaced) << replaced.error().message;
  // The sign-in pictures and page are all on disk already, so every write counts as a replacement
  // and nothing as created.
  EXPECT_TRUE(replaced->created.empty());
  // The page is the last entry because .order was not rewritten: it still held
  // "Sign-in\nReset-password\n", which lists the page already. A rewritten .order would stand
  // after the page, as it does in the next export.
  EXPECT_EQ(replaced->replaced.back(), "Guides/Sign-in.md");
  EXPECT_EQ(std::count(replaced->replaced.begin(), replaced->replaced.end(), "Guides/.order"), 0);
  // The entry is there but its closing newline is not. That is enough for the next export to
  // rewrite .order, which then ends up as "Sign-in\n".
  std::ofstream(root / "Guides/.order", std::ios::binary | std::ios::trunc) << "Sign-in";
  replaced = export_guide_wiki({sign_in.run}, "Guides", out.path(), true);
  EXPECT_EQ(replaced->replaced.back(), "Guides/.order");
  EXPECT_EQ(velkor::testing::read_file(root / "Guides/.order"), "Sign-in\n");
}

TEST(GuideExportWiki, NamesOfPagesAndFolders) {
  velkor::testing::TempDir out("velkor-wiki-names");
  auto admin = run_folder("r1", "Login: Admin");
  auto wiki = export_guide_wiki({admin.run}, std::nullopt, out.path() / "a", false);
  ASSERT_TRUE(wiki) << wiki.error().message;
  // Page names and attachment names treat a title differently. "Login: Admin" keeps its colon as
  // %3A and turns the blank into a hyphen for the page, while the attachment prefix is lower case
  // and drops the colon.
  EXPECT_EQ(wiki->pages[0].page, "Login%3A-Admin.md");
  EXPECT_EQ(wiki->order_file, ".order");
  EXPECT_TRUE(wiki->created.front().starts_with(".attachments/login-admin-"));

  auto untitled = run_folder("r2", "x");
  // Without a guide title the run's name is next in line, but " ... " has nothing in it except
  // blanks and dots. Both names then fall back to a fixed word: Guide.md for the page and "guide-"
  // for the attachments.
  untitled.run.report.guide->title.reset();
  untitled.run.report.name = " ... ";
  wiki = export_guide_wiki({untitled.run}, std::string("Product Docs/How to"), out.path() / "b",
                           false);
  ASSERT_TRUE(wiki) << wiki.error().message;
  // Each part of the wiki path is turned into a folder name of its own: "Product Docs/How to"
  // becomes Product-Docs/How-to, with the slash kept as separator.
  EXPECT_EQ(wiki->pages[0].page, "Product-Docs/How-to/Guide.md");
  EXPECT_TRUE(wiki->created.front().starts_with(".attachments/guide-"));

  auto setup = run_folder("r3", "Setup");
  auto setup2 = run_folder("r4", "setup");
  // Titles that differ in case alone count as the same page, since on a file system that ignores
  // case Setup.md and setup.md are one file. The message quotes the title of the later run.
  EXPECT_EQ(export_guide_wiki({setup.run, setup2.run}, std::nullopt, out.path() / "c", false)
                .error()
                .message,
            "runs r3 and r4 have the same page title \"setup\": titles must be unique in a wiki "
            "folder (give each "
            "guide its own title)");
  // The two titles look the same but differ in bytes: the first has é as one code point (U+00E9),
  // the second has a plain e followed by the combining accent U+0301. They must clash just as
  // equal titles do.
  auto cafe = run_folder("r5", "Caf\xC3\xA9");
  auto cafe2 = run_folder("r6", "Cafe\xCC\x81");
  EXPECT_EQ(
      export_guide_wiki({cafe.run, cafe2.run}, std::nullopt, out.path() / "c", false).error().kind,
      ExportErrorKind::Refused);
  auto readme = run_folder("r7", "README");
  EXPECT_EQ(export_guide_wiki({readme.run}, std::nullopt, out.path() / "c", false).error().message,
            "run r7: the page title \"README\" would create README.md, a file name that tools read "
            "as instructions "
            "or that a repository keeps for itself; give the guide another title");
  // The refused exports above all aimed at folder c. Its absence shows that titles are checked
  // before the output folder is made.
  EXPECT_FALSE(fs::exists(out.path() / "c"));

  auto plain = run_folder("r8", "Plain");
  plain.run.report.guide.reset();
  EXPECT_EQ(export_guide_wiki({plain.run}, std::nullopt, out.path() / "c", false).error().message,
            "run r8 has no guide to export (it was not run in guide mode: velkor.test(name, fn, "
            "{guide: {lang, title, "
            "intro}}))");
  EXPECT_EQ(export_guide_wiki({}, std::nullopt, out.path() / "c", false).error().message,
            "no runs to export");
}

TEST(GuideExportWiki, MediaLimitsAndLevelFolders) {
  velkor::testing::TempDir out("velkor-wiki-media");
  auto run = run_folder("r1", "Video");
  run.run.report.guide->media =
      model::GuideMedia{"guide.mp4", "subtitles.vtt", "subtitles.srt", {}};
  run.dir->write("subtitles.vtt", "WEBVTT\n\n");
  run.dir->write("subtitles.srt", "");
  // A video over 100 MiB is left out of the page; the subtitles stay.
  const fs::path video = run.dir->write("guide.mp4", "");
  // 104857601 is 100 * 1024 * 1024 + 1, one byte over the limit. Growing the empty file by
  // resizing avoids having to write 100 MiB of data.
  fs::resize_file(video, 104857601);
  auto wiki = export_guide_wiki({run.run}, std::nullopt, out.path(), false);
  ASSERT_TRUE(wiki) << wiki.error().message;
  const std::string page = velkor::testing::read_file(fs::canonical(out.path()) / "Video.md");
  EXPECT_EQ(page.find("guide.mp4"), std::string::npos);
  EXPECT_NE(page.find("subtitles.vtt"), std::string::npos);

  // 4194305 is 4 * 1024 * 1024 + 1. Unlike the video, which is left out, a subtitle file over its
  // limit fails the whole export.
  fs::resize_file(run.run.folder / "subtitles.vtt", 4194305);
  auto too_large = export_guide_wiki({run.run}, std::nullopt, out.path() / "x", false);
  EXPECT_EQ(
      too_large.error().message,
      "run r1: the file " + (run.run.folder / "subtitles.vtt").string() + " is larger than 4 MiB");
  fs::remove(run.run.folder / "subtitles.vtt");
  // The link points at a regular file in the same run folder and is still refused, so the check
  // must look at the link itself and not at its target.
  fs::create_symlink(run.run.folder / "subtitles.srt", run.run.folder / "subtitles.vtt");
  EXPECT_EQ(export_guide_wiki({run.run}, std::nullopt, out.path() / "x", false).error().message,
            "run r1: the file " + (run.run.folder / "subtitles.vtt").string() +
                " is missing or not a regular file");

  auto guide = run_folder("r2", "Page");
  velkor::testing::TempDir wiki_root("velkor-wiki-levels");
  // Docs has no .order and no .attachments, but it holds nothing except .md pages and folders, so
  // it is accepted as a wiki folder. The single .png in Other is enough to have that folder
  // refused.
  wiki_root.write("Docs/old.md", "x");
  wiki_root.write("Docs/Sub/x.md", "x");
  EXPECT_TRUE(export_guide_wiki({guide.run}, std::string("Docs"), wiki_root.path(), false));
  wiki_root.write("Other/pic.png", "x");
  EXPECT_EQ(
      export_guide_wiki({guide.run}, std::string("Other"), wiki_root.path(), false).error().message,
      (fs::canonical(wiki_root.path()) / "Other").string() +
          " exists and is neither empty nor a wiki folder (no .order or .attachments, and not only "
          ".md pages "
          "and folders): choose another wikiPath");
}

TEST(GuideExportWiki, AFailureWhileWritingLeavesTheFolderAsItWas) {
  velkor::testing::TempDir out("velkor-wiki-fail");
  auto first = run_folder("r1", "First");
  ASSERT_TRUE(export_guide_wiki({first.run}, std::nullopt, out.path(), false));
  // A file the export knows nothing about is added before the snapshot, so the comparison at the
  // end also shows that the clean-up leaves foreign files alone.
  out.write("notes.md", "kept");
  const auto before = tree(out.path());

  // The second run carries a picture too large for the file size limit set below, so its write
  // fails after the first run's page was replaced and its attachments written again.
  auto second = run_folder("r2", "Second");
  // This is the last of the run's four pictures. At 256 KiB it exceeds the 64 KiB limit, while the
  // three before it are small enough to be written first.
  second.dir->write("04-step2.png", std::string(256 * 1024, 'x'));
  auto failed = velkor::testing::with_file_size_limit(64 * 1024, [&] {
    return export_guide_wiki({first.run, second.run}, std::nullopt, out.path(), true);
  });

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ExportErrorKind::Io);
  // The 3 created files are the second run's first three pictures. The 5 replaced ones are the
  // first run's four pictures and First.md.
  EXPECT_NE(failed.error().message.find(
                "; the 3 file(s) this export had created were removed (5 existing file(s) it "
                "had already replaced were restored)"),
            std::string::npos)
      << failed.error().message;
  EXPECT_EQ(failed.error().replaced.back(), "First.md");
  // Equal snapshots mean that the replaced files have their old content back and that no partly
  // written picture remains.
  EXPECT_EQ(tree(out.path()), before);
}
