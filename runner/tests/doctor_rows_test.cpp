// The doctor's rows: how probe rows get their level, the exit code the failed rows ask for,
// and the table and JSON forms byte for byte.
#include <gtest/gtest.h>

#include "doctor/rows.hpp"

namespace velkor::doctor {
namespace {

// Checks how doctor rows get their level, how they are reduced to an exit code and how they are
// printed, on rows built by hand with no project or browser. A probe result is appended to a list
// as a row, the exit code is worked out from such a list, and both printers take that code as an
// argument beside the rows. The printed forms are compared whole, so a change in spacing, key
// order or version text shows up here.
DoctorCheck row_check(CheckArea area, std::string name, CheckLevel level, std::string detail) {
  return DoctorCheck{area, std::move(name), level, std::move(detail)};
}

TEST(DoctorRows, ProbeRowsTakeTheirLevelFromResultAndSeverity) {
  std::vector<DoctorCheck> rows;
  // Severity counts when the result is a failure: this one succeeded, so it is ok although its
  // severity is fail.
  push_probe_check(rows, "a", std::string("fine"), ProbeSeverity::fail);
  push_probe_check(rows, "b", fail("soft"), ProbeSeverity::warn);
  push_probe_check(rows, "c", fail("hard"), ProbeSeverity::fail);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], row_check(CheckArea::probe, "a", CheckLevel::ok(), "fine"));
  EXPECT_EQ(rows[1], row_check(CheckArea::probe, "b", CheckLevel::warn(), "soft"));
  EXPECT_EQ(rows[2], row_check(CheckArea::probe, "c", CheckLevel::fail(3), "hard"));
  // The warning leaves the code at 0; adding the failed row, which carries 3, raises it to 3.
  EXPECT_EQ(doctor_exit_code({rows[0], rows[1]}), 0);
  EXPECT_EQ(doctor_exit_code(rows), 3);
}

TEST(DoctorRows, ExitCodeIsTheLargestAskedForByAFailRow) {
  const auto warn = row_check(CheckArea::engine, "w", CheckLevel::warn(), "");
  const auto two = row_check(CheckArea::project, "p", CheckLevel::fail(2), "");
  const auto three = row_check(CheckArea::engine, "e", CheckLevel::fail(3), "");
  EXPECT_EQ(doctor_exit_code({}), 0);
  EXPECT_EQ(doctor_exit_code({warn, warn}), 0);
  EXPECT_EQ(doctor_exit_code({warn, two}), 2);
  // The larger code comes first here and last in the next case, so taking the first or the last
  // failure would not pass both.
  EXPECT_EQ(doctor_exit_code({three, two}), 3);
  EXPECT_EQ(doctor_exit_code({two, warn, three}), 3);
}

TEST(DoctorRows, TableHasAHeadingPerRunOfAnAreaAndTheVerdictLast) {
  // The last row returns to an area already printed. Rows keep their order and are not gathered by
  // area, so "project" gets a second heading.
  const std::vector<DoctorCheck> rows = {
      row_check(CheckArea::project, "project", CheckLevel::ok(), "/p"),
      row_check(CheckArea::project, "tests", CheckLevel::warn(), "0 saved tests in .velkor/tests"),
      row_check(CheckArea::engine, "run would use", CheckLevel::fail(3), "none"),
      row_check(CheckArea::project, "late", CheckLevel::ok(), "again")};
  // Levels are padded to four characters so that the names line up, and the text ends without a
  // line break.
  EXPECT_EQ(print_doctor_table(rows, 3),
            "velkor-test 0.2.13 doctor\n"
            "\n"
            "project\n"
            "  ok    project: /p\n"
            "  warn  tests: 0 saved tests in .velkor/tests\n"
            "\n"
            "engine\n"
            "  FAIL  run would use: none\n"
            "\n"
            "project\n"
            "  ok    late: again\n"
            "\n"
            "not ready (exit 3)");
  // A warning does not stop the verdict from being "ready"; the code passed in decides it.
  EXPECT_EQ(print_doctor_table({rows[1]}, 0),
            "velkor-test 0.2.13 doctor\n\nproject\n  warn  tests: 0 saved tests in "
            ".velkor/tests\n\nready");
  EXPECT_EQ(print_doctor_table({}, 0), "velkor-test 0.2.13 doctor\n\nready");
}

TEST(DoctorRows, JsonDocumentIsOneCompactLineWithSortedKeys) {
  // One row each for a quote, a line break and a byte that is not UTF-8, which would otherwise
  // make the document invalid.
  const std::vector<DoctorCheck> rows = {
      row_check(CheckArea::credentials, "credential a.password", CheckLevel::warn(), "say \"x\""),
      row_check(CheckArea::probe, "engine starts", CheckLevel::fail(3), "line\nbreak"),
      row_check(CheckArea::project, "odd", CheckLevel::ok(), std::string("bad \xff byte"))};
  // The replacement character stands in an ordinary literal between the raw ones, because \x
  // escapes are not read inside a raw string.
  EXPECT_EQ(doctor_json_document(rows, 3),
            R"({"checks":[{"area":"credentials","detail":"say \"x\"","level":"warn",)"
            R"("name":"credential a.password"},{"area":"probe","detail":"line\nbreak",)"
            R"("level":"fail","name":"engine starts"},{"area":"project","detail":"bad )"
            "\xEF\xBF\xBD"
            R"( byte","level":"ok","name":"odd"}],"exitCode":3,)"
            R"("runner":{"name":"velkor-test","version":"0.2.13"},"schemaVersion":1})");
  // With no rows, "checks" is still there as an empty array, so readers can rely on the key.
  EXPECT_EQ(doctor_json_document({}, 0),
            R"({"checks":[],"exitCode":0,"runner":{"name":"velkor-test","version":"0.2.13"},)"
            R"("schemaVersion":1})");
}

}  // namespace
}  // namespace velkor::doctor
