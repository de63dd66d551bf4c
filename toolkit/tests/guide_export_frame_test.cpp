// The rules every guide export writes under: output folders, targets, limited reads, files it
// wrote itself, safe creation of folders and files, and undoing a failed export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "guide_export/frame.hpp"
#include "guide_office/docx.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"

using namespace velkor;
using namespace velkor::guide_export;
namespace fs = std::filesystem;

namespace {

// Joins the numeric value of the kind and the message, so one comparison pins both: an Io error
// reads "2 could not write x...". The expected strings below start with these numbers, so
// reordering the enum breaks them even when no message changes.
std::string kind_and_message(const ExportError& e) {
  return std::to_string(static_cast<int>(e.kind)) + " " + e.message;
}

// Creates missing parents first, because an ofstream does not create folders. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the next check sees the
// whole content.
void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The generator meta tag is what marks this page as an earlier export; the body is left out
// because recognition does not need it.
std::string marked_html() {
  return R"(<!doctype html><html><head><meta charset="utf-8"><meta name="generator" content="Velkor guide_export"></head></html>)";
}

// Built by the real writer instead of from fixed bytes, so the recognition tests follow whatever
// write_docx puts into a document. One run with just a title is enough.
std::string marked_docx() {
  guide_office::DocumentRun run;
  run.document.title = "T";
  return *guide_office::write_docx("T", {run});
}

}  // namespace

TEST(GuideExportFrame, ResolvingOutputFolders) {
  velkor::testing::TempDir dir("velkor-export-resolve");
  // The temporary folder may itself lie behind a symlink. Resolved results have to be compared
  // with its canonical path, or the test would depend on the machine.
  const fs::path real = fs::canonical(dir.path());
  // None of a/b/c exists yet: the existing part of the path is resolved and the missing rest is
  // appended unchanged.
  EXPECT_EQ(util::resolve_output_dir(dir.path() / "a/b/c").value(), real / "a/b/c");
  // The link's target does not exist, so nothing below it can be resolved. The error names the
  // link itself, not the x asked for below it, because the link is what the user has to remove.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_EQ(util::resolve_output_dir(dir.path() / "dangling/x").error().text(),
            (dir.path() / "dangling").string() +
                " cannot be resolved (a dangling or looping symlink); remove it or choose another "
                "folder");
}

TEST(GuideExportFrame, GuideOutDir) {
  velkor::testing::TempDir dir("velkor-export-outdir");
  const fs::path base = fs::canonical(dir.path());
  // The exports folder deliberately sits below a dot-folder. Dot-folders count only below the
  // allowed folder, so exports / "x" is accepted further down despite the .data above it.
  const fs::path exports = base / ".data/exports";
  const fs::path project = base / "proj";
  const fs::path inner = project / "sub";
  fs::create_directories(exports);
  fs::create_directories(inner);
  // The second project lies inside the first, so a path under sub belongs to both and the check
  // has to choose one.
  const std::vector<fs::path> projects = {project, inner};

  // The path is quoted as given: the leading blank is neither trimmed nor forgiven. A caller that
  // wants to accept blanks around a path has to strip them before this check.
  EXPECT_EQ(check_guide_out_dir(" docs", projects, exports, "docx").error().text(),
            "outDir must be an absolute path, got \" docs\"");
  // Refused even though a/../b would still end up inside the project: the rule looks at the text
  // of the path, not at where it leads.
  EXPECT_EQ(
      check_guide_out_dir((project / "a/../b").string(), projects, exports, "docx").error().text(),
      "outDir must not contain `..`");
  EXPECT_EQ(
      check_guide_out_dir((project / ".github/x").string(), projects, exports, "docx")
          .error()
          .text(),
      "outDir must not go through a dot-folder (.github): exports never write into .git, .github, "
      ".claude and the like");
  EXPECT_EQ(check_guide_out_dir((exports / "x").string(), projects, exports, "docx").value(),
            exports / "x");
  // The message lists the exports folder first and then the projects in the order they were passed
  // in, so the order of the projects vector matters to this string.
  EXPECT_EQ(
      check_guide_out_dir((base / "elsewhere").string(), projects, exports, "html").error().text(),
      "outDir must be inside a project folder or inside Velkor's exports folder (" +
          exports.string() + ", " + project.string() + ", " + inner.string() + "); \"" +
          (base / "elsewhere").string() + "\" is neither (symlinks are followed)");
  // The deepest project that holds the folder decides where dot-folders start to count.
  EXPECT_EQ(check_guide_out_dir((inner / ".x/y").string(), {inner, project}, exports, "docx")
                .error()
                .text(),
            "outDir must not go through a dot-folder (.x): exports never write into .git, .github, "
            ".claude and the like");

  const fs::path used = project / "docs";
  fs::create_directories(used);
  // Files that the operating system or an office program leaves behind do not make a folder count
  // as used; with just these three in it, the folder still passes as empty.
  for (auto name : {"Thumbs.db", ".DS_Store", ".~lock.Guide.docx#"}) {
    put(used / name, "x");
  }
  EXPECT_TRUE(check_guide_out_dir(used.string(), projects, exports, "docx"));
  // Earlier exports of either format are accepted together, and the extension is compared without
  // regard to case. The html check below therefore passes with a .docx lying next to old.HTML.
  put(used / "old.docx", marked_docx());
  put(used / "old.HTML", marked_html());
  EXPECT_TRUE(check_guide_out_dir(used.string(), projects, exports, "html"));
  // The extension alone proves nothing: this file lacks the content of an export. One such file is
  // enough to refuse the whole folder, although the two real exports are still in it.
  put(used / "mine.docx", "PK not ours");
  EXPECT_EQ(check_guide_out_dir(used.string(), projects, exports, "docx").error().text(),
            used.string() +
                " is inside a project and is neither empty nor a folder of previous exports (only "
                ".docx and .html "
                "files that guide_export wrote): use a new or empty folder");
  // The wiki format has its own test of what may be reused. Earlier document exports do not help
  // here; the folder must show a wiki's own entries.
  EXPECT_EQ(
      check_guide_out_dir(used.string(), projects, exports, "azure-devops-wiki").error().text(),
      used.string() +
          " is inside a project and is neither empty nor a wiki folder (no .order or "
          ".attachments in it): use "
          "a new or empty folder, or the checkout of the wiki repo");
  // One of the two wiki entries is enough, and mine.docx, still in the folder, no longer matters:
  // a wiki checkout may hold files that no export wrote.
  fs::create_directory(used / ".attachments");
  EXPECT_TRUE(check_guide_out_dir(used.string(), projects, exports, "azure-devops-wiki"));
  put(project / "file", "x");
  EXPECT_EQ(
      check_guide_out_dir((project / "file").string(), projects, exports, "docx").error().text(),
      (project / "file").string() + " exists and is not a folder");
}

TEST(GuideExportFrame, TargetsAndLimitedReads) {
  velkor::testing::TempDir dir("velkor-export-targets");
  // Eleven bytes, so that the limits 10 and 11 used below fall on either side of the size.
  const fs::path file = dir.write("f.txt", "12345678901");
  fs::create_symlink(file, dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  // The link leads to a regular file and overwrite is true, yet it is refused: the entry itself is
  // examined, not its target. Kind 1 stands for refusals that overwrite cannot lift, kind 0 for a
  // file that it would replace.
  EXPECT_EQ(kind_and_message(check_file_target(dir.path() / "link", true).error()),
            "1 " + (dir.path() / "link").string() +
                " is a symlink: an export never writes through links");
  EXPECT_EQ(kind_and_message(check_file_target(dir.path() / "folder", true).error()),
            "1 " + (dir.path() / "folder").string() + " exists and is not a regular file");
  EXPECT_EQ(kind_and_message(check_file_target(file, false).error()),
            "0 " + file.string() + " already exists (pass overwrite: true to replace it)");
  EXPECT_TRUE(check_file_target(file, true));
  EXPECT_TRUE(check_file_target(dir.path() / "new", false));
  // This link points to a file, not a folder, but the answer speaks of the link. The link check
  // therefore comes before the check for a folder.
  EXPECT_EQ(kind_and_message(check_export_folder(dir.path() / "link").error()),
            "1 " + (dir.path() / "link").string() +
                " is a symlink: an export never writes through links");
  EXPECT_EQ(kind_and_message(check_export_folder(file).error()),
            "1 " + file.string() + " exists and is not a folder");

  // The limit is inclusive: 11 bytes fail with a limit of 10 and are returned whole with a limit
  // of 11. Content that is too long gives an error, never a shortened text.
  EXPECT_EQ(read_limited_file(file, 10).error().kind, LimitedReadError::TooLarge);
  EXPECT_EQ(*read_limited_file(file, 11), "12345678901");
  EXPECT_EQ(read_limited_file(dir.path() / "folder", 10).error().kind,
            LimitedReadError::NotRegularFile);
  // The limit of 100 is well above the size of the target, so the link and not the length causes
  // this refusal.
  EXPECT_EQ(read_limited_file(dir.path() / "link", 100).error().kind,
            LimitedReadError::NotRegularFile);
  // A missing file is an Io error that keeps the system's error code, so a caller can tell absence
  // from other read failures.
  const auto missing = read_limited_file(dir.path() / "missing", 10);
  EXPECT_EQ(missing.error().kind, LimitedReadError::Io);
  EXPECT_EQ(missing.error().error.value(), ENOENT);

  // Below a run folder no link is followed at any level.
  fs::create_symlink(dir.path() / "folder", dir.path() / "shots");
  dir.write("folder/a.png", "png");
  // a.png is an ordinary file and the link is in the middle of the path. Checking just the last
  // name would let this read through; the same file is returned when reached as folder/a.png.
  EXPECT_EQ(read_file_below(dir.path(), "shots/a.png", 100).error().kind,
            LimitedReadError::NotRegularFile);
  // Inspecting does not fail on the link but reports it, which leaves the decision to the caller.
  EXPECT_TRUE((*inspect_below(dir.path(), "shots/a.png"))->is_link);
  EXPECT_EQ(*read_file_below(dir.path(), "folder/a.png", 100), "png");
  // A missing entry is a successful answer with no value, unlike the Io error that reading a
  // missing file gives.
  EXPECT_EQ(*inspect_below(dir.path(), "folder/b.png"), std::nullopt);
}

TEST(GuideExportFrame, RecognisingEarlierExports) {
  velkor::testing::TempDir dir("velkor-export-origin");
  // Case in the extension does not matter, but the spelling does: .htm is not recognised although
  // the content is the same.
  EXPECT_TRUE(written_by_export(dir.write("report.HTML", marked_html())));
  EXPECT_FALSE(written_by_export(dir.write("report.htm", marked_html())));
  EXPECT_FALSE(written_by_export(dir.write("tiny.docx", "PK")));
  EXPECT_TRUE(written_by_export(dir.write("g.Docx", marked_docx())));
  // For std::filesystem a name that is just ".docx" has no extension, so even the bytes of a real
  // export are not recognised under it.
  EXPECT_FALSE(written_by_export(dir.write(".docx", marked_docx())));
  // The link leads to a file that was recognised a moment ago, which shows that the link itself is
  // what gets turned down.
  fs::create_symlink(dir.path() / "g.Docx", dir.path() / "link.docx");
  EXPECT_FALSE(written_by_export(dir.path() / "link.docx"));
  // The mark has to stand near the start of the page. Behind 4096 blanks it is out of reach, so a
  // long file that mentions it further down does not pass as an export.
  EXPECT_FALSE(html_written_by_export(std::string(4096, ' ') + marked_html()));
}

TEST(GuideExportFrame, FoldersAreCreatedInsideTheRootOnly) {
  velkor::testing::TempDir dir("velkor-export-folders");
  ExportTransaction txn;
  txn.root = fs::canonical(dir.path());
  ASSERT_TRUE(create_export_folders(txn, txn.root / "a/b"));
  // A parent is recorded before its child. Walking the list backwards therefore removes a/b before
  // a, which is needed because a folder must be empty to be removed.
  EXPECT_EQ(txn.created_folders, (std::vector<fs::path>{txn.root / "a", txn.root / "a/b"}));
  ASSERT_TRUE(create_export_folders(txn, txn.root / "a/b"));
  // The second call found both folders in place and recorded nothing. The list must hold just what
  // this transaction created, or undoing it would touch folders that were there before.
  EXPECT_EQ(txn.created_folders.size(), 2u);

  velkor::testing::TempDir outside("velkor-export-outside");
  fs::create_symlink(outside.path(), txn.root / "out");
  // The path lies below the root as text, but its first part is a link that leaves it. The message
  // names the path asked for, not the place it resolves to.
  auto refused = create_export_folders(txn, txn.root / "out/x/y");
  EXPECT_EQ(kind_and_message(refused.error()),
            "1 " + (txn.root / "out/x/y").string() + " resolves outside the output folder");
  EXPECT_FALSE(fs::exists(outside.path() / "x")) << "nothing is created before the check";
  // The refused call leaves the record as it was, so a later undo has nothing extra to remove.
  EXPECT_EQ(txn.created_folders.size(), 2u);

  // A file is never written through a link in its folder path.
  auto through = write_export_file(txn, txn.root / "out/f.txt", "x", true);
  // Overwrite is true here and the linked folder exists; neither lifts the refusal.
  EXPECT_EQ(through.error().kind, ExportErrorKind::Refused);
  EXPECT_FALSE(fs::exists(outside.path() / "f.txt"));
}

TEST(GuideExportFrame, WritingFiles) {
  velkor::testing::TempDir dir("velkor-export-write");
  ExportTransaction txn;
  txn.root = fs::canonical(dir.path());
  const fs::path doc = txn.root / "Guide.docx";

  // A taken temporary name is never opened: the write fails and the next one takes a new name.
  const std::string first_tmp = ".velkor-export-" + std::to_string(::getpid()) + "-1.tmp";
  // Takes the name that the first write is expected to choose, built from the process id and a
  // counter starting at 1.
  dir.write(first_tmp, "someone else's");
  auto taken = write_export_file(txn, doc, "one", false);
  EXPECT_EQ(taken.error().kind, ExportErrorKind::Io);
  EXPECT_TRUE(taken.error().message.starts_with("could not create " +
                                                (txn.root / first_tmp).string() + ": "));
  EXPECT_EQ(velkor::testing::read_file(txn.root / first_tmp), "someone else's");
  fs::remove(txn.root / first_tmp);

  // The same transaction goes on after the failed write. Only the finished document is recorded;
  // the failed attempt leaves no entry in created_files.
  ASSERT_TRUE(write_export_file(txn, doc, "one", false));
  EXPECT_EQ(txn.created_files, std::vector<fs::path>{doc});
  // Without overwrite, a file that is present at the moment of writing stays untouched, even one
  // that this transaction wrote itself.
  auto again = write_export_file(txn, doc, "two", false);
  EXPECT_EQ(kind_and_message(again.error()),
            "0 " + doc.string() + " appeared while exporting and was not replaced");
  EXPECT_EQ(velkor::testing::read_file(doc), "one");
  ASSERT_TRUE(write_export_file(txn, doc, "three", true));
  EXPECT_EQ(txn.replaced_files, std::vector<fs::path>{doc});
  EXPECT_EQ(velkor::testing::read_file(doc), "three");

  fs::create_directory(txn.root / "folder.docx");
  fs::create_symlink(doc, txn.root / "link.docx");
  // Overwrite replaces regular files only. A folder and a link in the target's place both count as
  // Exists.
  EXPECT_EQ(write_export_file(txn, txn.root / "folder.docx", "x", true).error().kind,
            ExportErrorKind::Exists);
  EXPECT_EQ(write_export_file(txn, txn.root / "link.docx", "x", true).error().kind,
            ExportErrorKind::Exists);
  // Renaming a temporary file onto a link would replace the link and leave its target alone, so
  // reading Guide.docx would not notice it. Hence the check that the entry is still a link.
  EXPECT_TRUE(fs::is_symlink(txn.root / "link.docx"));

  // After the commit the folder holds the document and the two entries made by the test. The exact
  // list proves that no temporary file and no kept copy of the replaced one stays behind.
  commit_export(txn);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(txn.root))
    left.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Guide.docx", "folder.docx", "link.docx"}));
}

TEST(GuideExportFrame, RollBackRestoresTheFolder) {
  velkor::testing::TempDir dir("velkor-export-rollback");
  dir.write("kept.md", "the page before");
  ExportTransaction txn;
  txn.root = fs::canonical(dir.path());
  ASSERT_TRUE(create_export_folders(txn, txn.root / "new/deeper"));
  ASSERT_TRUE(write_export_file(txn, txn.root / "new/deeper/a.md", "a", false));
  ASSERT_TRUE(write_export_file(txn, txn.root / "b.md", "b", false));
  ASSERT_TRUE(write_export_file(txn, txn.root / "kept.md", "the page after", true));
  // The counts come from the transaction: a.md and b.md were created, which makes 2 files, and
  // kept.md was replaced, which makes 1. The original message stays at the front and the kind
  // stays Io.
  const ExportError error =
      roll_back_export(txn, export_error(ExportErrorKind::Io, "could not write x"), txn.root);
  EXPECT_EQ(kind_and_message(error),
            "2 could not write x; the 2 file(s) this export had created were removed (1 existing "
            "file(s) it had "
            "already replaced were restored)");
  // Replaced files are given relative to the folder passed as the last argument.
  EXPECT_EQ(error.replaced, std::vector<std::string>{"kept.md"});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(txn.root))
    left.push_back(e.path().filename().string());
  // The list also proves that new/deeper and new are gone: had either stayed, new would appear
  // here next to kept.md.
  EXPECT_EQ(left, std::vector<std::string>{"kept.md"});
  EXPECT_EQ(velkor::testing::read_file(txn.root / "kept.md"), "the page before");
  EXPECT_EQ(relative_display_path(txn.root / "a/b.md", txn.root), "a/b.md");
  // A path outside the folder is shown in full, not as a chain of `..` steps.
  EXPECT_EQ(relative_display_path("/elsewhere/b.md", txn.root), "/elsewhere/b.md");
}
