/*
 * Refuses a run whose guide languages cannot work, by returning a usage failure; a null result
 * lets the run go on. One check gathers the text problems of the tests that will run, the other
 * compares test ids with language keys. Both read the selection without changing it.
 */
#include "run/guide_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "guide/loading.hpp"

namespace velkor::run {

std::optional<runner::RunFailure> check_guide_langs(
    const std::vector<SelectedTest>& selection,
    const std::vector<std::optional<guide::Lang>>& langs) {
  std::vector<guide::Lang> asked;
  for (const auto& lang : langs)
    if (lang) asked.push_back(*lang);
  if (asked.empty()) return std::nullopt;
  std::vector<guide::GuideTestSource> tests;
  for (const auto& selected : selection) {
    // A skipped test never runs, so its texts cannot hold the run back.
    if (selected.skip_reason) continue;
    const saved::SavedTest& test = selected.test->test;
    tests.push_back(guide::GuideTestSource{test.path, test.source});
  }
  // The tests and languages go in with a single call, so the user sees the whole list of problems
  // at once instead of one per attempt.
  const std::vector<std::string> problems = guide::check_guide_texts_ready(tests, asked);
  if (problems.empty()) return std::nullopt;
  std::vector<std::string_view> codes;
  // The codes are named in the order asked: en and pl give "--lang en,pl".
  for (guide::Lang lang : asked) codes.push_back(guide::lang_code(lang));
  return runner::usage_failure(
      fmt::format("the guide texts are not ready for --lang {}; nothing was run:\n  {}",
                  fmt::join(codes, ","), fmt::join(problems, "\n  ")),
      "write <test-id>.guide.json next to each guide test with a text per language "
      "(docs/Velkor_Tests.md)");
}

std::optional<runner::RunFailure> check_lang_folder_clash(
    const std::vector<SelectedTest>& selection, std::size_t lang_count) {
  // With one language or none the artifacts have no language level in their path, so an id cannot
  // collide with it.
  if (lang_count <= 1) return std::nullopt;
  for (const auto& selected : selection) {
    const std::string& id = selected.test->test.meta.id;
    // Being a language key is enough, whether or not that language was asked for: a test with id
    // "pl" is refused in a run with en and es.
    if (!guide::parse_lang_key("", id)) continue;
    return runner::usage_failure(fmt::format(
        "the test id {} is also a language folder: with several --lang languages the artifacts "
        "go to <out>/<lang>/<id>, so rename the test or run it with one language",
        id));
  }
  return std::nullopt;
}

}  // namespace velkor::run
