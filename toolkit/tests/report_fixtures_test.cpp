// Golden report.json files: each fixture is read, written back byte for byte, taken through a
// JSON value, masked, and rendered to HTML and Markdown, and each output compared with its file.
// Set VELKOR_UPDATE_GOLDEN=1 to rewrite the files from the reports built below (then read the
// diff before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "model/report_json.hpp"
#include "report_samples.hpp"
#include "runs/report_html.hpp"
#include "runs/report_markdown.hpp"
#include "runs/report_masking.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

fs::path fixtures() {
  return fs::path(VELKOR_TOOLKIT_TESTS_DIR) / "fixtures" / "report";
}

struct Fixture {
  const char* name;
  std::function<model::Report()> build;
};

void PrintTo(const Fixture& fixture, std::ostream* os) {
  *os << fixture.name;
}

const Fixture kFixtures[] = {
    {"passed", velkor::testing::passed_report},
    {"failed", velkor::testing::failed_report},
    {"screenshots", velkor::testing::screenshots_report},
    {"layout_perf", velkor::testing::layout_perf_report},
    {"guide", velkor::testing::guide_report},
};

bool updating() {
  const char* flag = std::getenv("VELKOR_UPDATE_GOLDEN");
  return flag && *flag && std::string_view(flag) != "0";
}

void check_golden(const fs::path& path, const std::string& text) {
  if (updating()) {
    ASSERT_FALSE(util::write_file_atomic(path, text)) << path;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with VELKOR_UPDATE_GOLDEN=1";
  EXPECT_EQ(velkor::testing::read_file(path), text) << path;
}

class ReportFixtures : public ::testing::TestWithParam<Fixture> {};

}  // namespace

TEST_P(ReportFixtures, RoundTripMaskAndRender) {
  const Fixture& f = GetParam();
  model::Report built = f.build();
  fs::path base = fixtures() / f.name;

  check_golden(base.string() + ".json", model::write_report_json(built));
  if (updating()) {
    check_golden(base.string() + ".html", runs::render_report_html(built));
    check_golden(base.string() + ".md", runs::render_markdown_summary(built));
    return;
  }

  std::string text = velkor::testing::read_file(base.string() + ".json");
  auto read = model::read_report_from_json(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, built);
  EXPECT_EQ(model::write_report_json(*read), text);

  auto from_value = model::read_report_from_value(model::report_to_value(*read));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, *read);

  // Nothing to hide: masking leaves the report as it is.
  EXPECT_EQ(runs::mask_report_secrets(*read, {}), *read);
  // The run's name is a secret: it leaves every text, the id stays.
  model::Report masked = runs::mask_report_secrets(*read, {read->name});
  std::string masked_text = model::write_report_json(masked);
  EXPECT_EQ(masked_text.find("\"name\": " + std::string(1, '"') + read->name), std::string::npos);
  EXPECT_EQ(masked.id, read->id);
  EXPECT_TRUE(model::read_report_from_json(masked_text));

  check_golden(base.string() + ".html", runs::render_report_html(*read));
  check_golden(base.string() + ".md", runs::render_markdown_summary(*read));
}

INSTANTIATE_TEST_SUITE_P(Golden, ReportFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });
