#include "guide/loading.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "saved/store.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFileBytes = 262144;
constexpr std::size_t kMaxStepNames = 5000;
constexpr std::string_view kTextsSuffix = ".guide.json";

const RE2& intro_pattern() {
  static const RE2 re(R"re(\bguide\s*:\s*\{[^}]*\bintro\s*:)re");
  return re;
}

const RE2& guide_option_pattern() {
  static const RE2 re(R"re(\bguide\s*:|[{,]\s*guide\s*[,}])re");
  return re;
}

std::string display_name(const fs::path& path) {
  return util::utf8_lossy(path.has_filename() ? path.filename().native() : path.native());
}

// The file's bytes, or a problem without the name in front; nullopt when the file is missing.
std::optional<Result<std::string>> read_texts_file(const fs::path& path) {
  // No link is followed and a FIFO put in the file's place never blocks the read.
  auto bytes = util::read_regular_file(path, kMaxFileBytes);
  if (bytes) return Result<std::string>(std::move(*bytes));
  switch (bytes.error().refusal) {
    case util::FileReadRefusal::link:
    case util::FileReadRefusal::folder:
    case util::FileReadRefusal::not_regular:
      return fail("is not a regular file");
    case util::FileReadRefusal::too_large:
      return fail(fmt::format("is larger than {} KiB", kMaxFileBytes / 1024));
    case util::FileReadRefusal::missing:
    case util::FileReadRefusal::failed:
      break;
  }
  // Also a file removed between the look and the opening counts as missing.
  if (bytes.error().error == std::errc::no_such_file_or_directory) return std::nullopt;
  return fail(util::os_error_text(bytes.error().error.value()));
}

}  // namespace

std::optional<fs::path> guide_texts_path(const fs::path& test_file) {
  const std::string name = test_file.filename().native();
  if (!util::is_valid_utf8(name) || !name.ends_with(saved::test_file_suffix)) return std::nullopt;
  const std::string stem = name.substr(0, name.size() - saved::test_file_suffix.size());
  return test_file.parent_path() / (stem + std::string(kTextsSuffix));
}

bool script_gives_guide_intro(std::string_view source) {
  return RE2::PartialMatch(re2::StringPiece(source.data(), source.size()), intro_pattern());
}

std::string guide_step_key(std::string_view step_name) {
  const std::string recorded = util::clip_text(step_name, 120, false);
  return std::string(util::trim_white_space(recorded));
}

std::vector<std::string> step_names_needing_texts(std::string_view source) {
  std::vector<std::string> names;
  for (const auto& name : saved::saved_test_step_names(source, kMaxStepNames)) {
    if (name.find('\\') != std::string::npos || name.find("${") != std::string::npos) continue;
    std::string key = guide_step_key(name);
    if (!key.empty()) names.push_back(std::move(key));
  }
  return names;
}

std::vector<std::string> find_missing_guide_texts(const GuideTexts& texts,
                                                  const std::vector<Lang>& langs,
                                                  const std::vector<std::string>& step_names,
                                                  bool script_gives_intro) {
  std::vector<std::string> problems;
  std::set<std::string> steps;
  for (const auto& [key, _] : texts.steps) steps.insert(key);
  steps.insert(step_names.begin(), step_names.end());
  for (Lang lang : langs) {
    const std::string_view c = lang_code(lang);
    if (std::find(texts.langs.begin(), texts.langs.end(), lang) == texts.langs.end()) {
      problems.push_back(fmt::format(R"({}: not listed in "langs")", c));
      continue;
    }
    if (!texts.title.contains(lang))
      problems.push_back(fmt::format("{0}: title.{0} has no text", c));
    if (texts.intro && !texts.intro->contains(lang)) {
      problems.push_back(fmt::format("{0}: intro.{0} has no text", c));
    } else if (!texts.intro && script_gives_intro) {
      problems.push_back(fmt::format(
          "{0}: intro.{0} has no text (the script gives the guide an intro of its own)", c));
    }
    for (const auto& step : steps) {
      const auto entry = texts.steps.find(step);
      if (entry == texts.steps.end() || !entry->second.contains(lang)) {
        problems.push_back(
            fmt::format("{0}: steps[{1}].{0} has no text", c, util::quote_name(step)));
      }
    }
  }
  return problems;
}

GuideTextsLoad load_guide_texts(const fs::path& test_file, std::string_view source,
                                const std::vector<Lang>& langs) {
  const auto path = guide_texts_path(test_file);
  if (!path) return GuideTextsNotNeeded{};
  const std::string name = display_name(*path);
  auto bytes = read_texts_file(*path);
  if (!bytes) {
    const bool asks_for_guide =
        source.find("velkor.test(") != std::string_view::npos &&
        RE2::PartialMatch(re2::StringPiece(source.data(), source.size()), guide_option_pattern());
    if (!asks_for_guide) return GuideTextsNotNeeded{};
    std::vector<std::string_view> codes;
    for (Lang lang : langs) codes.push_back(lang_code(lang));
    return GuideTextsFailed{
        {fmt::format("{} not found: a guide in {} needs the texts of each language in that file "
                     "next to the test",
                     name, fmt::join(codes, ", "))}};
  }
  if (!*bytes) return GuideTextsFailed{{fmt::format("{} {}", name, bytes->error().text())}};
  if (!util::is_valid_utf8(**bytes)) {
    return GuideTextsFailed{{fmt::format("{} is not UTF-8 text", name)}};
  }
  auto texts = parse_guide_texts(**bytes);
  if (!texts) return GuideTextsFailed{{fmt::format("{}: {}", name, texts.error().text())}};
  auto missing = find_missing_guide_texts(*texts, langs, step_names_needing_texts(source),
                                          script_gives_guide_intro(source));
  if (missing.empty()) return std::move(*texts);
  for (auto& problem : missing) problem = fmt::format("{}: {}", name, problem);
  return GuideTextsFailed{std::move(missing)};
}

std::vector<std::string> check_guide_texts_ready(const std::vector<GuideTestSource>& tests,
                                                 const std::vector<Lang>& langs) {
  std::vector<std::string> problems;
  if (langs.empty()) return problems;
  for (const auto& test : tests) {
    auto load = load_guide_texts(test.file, test.source, langs);
    if (auto* failed = std::get_if<GuideTextsFailed>(&load)) {
      problems.insert(problems.end(), failed->problems.begin(), failed->problems.end());
    }
  }
  return problems;
}

std::optional<std::string> guide_texts_not_ready(const std::vector<GuideTestSource>& tests,
                                                 const std::vector<Lang>& langs) {
  const auto problems = check_guide_texts_ready(tests, langs);
  if (problems.empty()) return std::nullopt;
  std::string text = "the guide texts are not ready, nothing was run:";
  for (const auto& p : problems) text += "\n" + p;
  return text;
}

}  // namespace velkor::guide
