/*
 * Masks the texts a run reports, at two strengths: the test's own words get the secrets and value
 * patterns masked, and the page's words get the free-text pattern on top. redact_failure applies
 * both to a failure field by field, and the warnings and word lists use the lighter one.
 */
#include "run/text_masking.hpp"

#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "runs/report_masking.hpp"

namespace velkor::run {

std::string masked_test_text(std::string_view text, const std::vector<std::string>& secrets) {
  return project::mask_and_redact_text(text, secrets);
}

std::string masked_page_text(std::string_view text, const std::vector<std::string>& secrets) {
  // The secrets are masked first, while the text still reads as it was written and they can be
  // found whole.
  return redact::redact_text(project::mask_and_redact_text(text, secrets));
}

std::string masked_page_text(std::string_view text, const std::vector<std::string>& secrets,
                             const std::vector<std::string>& own) {
  // `own` must already be masked like `text`, otherwise its words would not match the masked ones
  // here.
  return redact::redact_text_except(project::mask_and_redact_text(text, secrets), own);
}

// A null report or an empty source adds nothing.
std::vector<std::string> masked_test_words(const model::Report* report, const std::string& source,
                                           const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  if (report) out = runs::test_words(*report);
  if (!source.empty()) out.push_back(source);
  for (std::string& word : out) word = masked_test_text(word, secrets);
  return out;
}

std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  const auto missing = [&](const model::Evidence& evidence, const std::string& where) {
    // Matched by prefix, since the reason follows it; other notes are ignored.
    for (const auto& note : evidence.notes)
      if (note.starts_with(model::kScreenshotUnavailableNote))
        out.push_back(where + ": " + masked_test_text(note, secrets));
  };
  for (const auto& step : report.steps)
    missing(step.evidence, "step " + std::to_string(step.index) + " «" +
                               masked_test_text(step.name, secrets) + "»");
  if (report.evidence) missing(*report.evidence, "the test");
  return out;
}

// Changes the failure in place. The order counts: expected, assertion and target are masked first,
// because their masked forms become the `own` words that the message is compared with.
void redact_failure(FailureDetails& f, const std::vector<std::string>& secrets,
                    const std::vector<std::string>& more_own) {
  const auto mask = [&secrets](std::optional<std::string>& value) {
    if (value) value = masked_test_text(*value, secrets);
  };
  const auto scrub = [&secrets](std::optional<std::string>& value) {
    if (value) value = masked_page_text(*value, secrets);
  };
  // The test's own words read as written; what the page said is scrubbed by its words.
  mask(f.expected);
  mask(f.assertion);
  mask(f.target);
  std::vector<std::string> own = more_own;
  for (const auto* word : {&f.expected, &f.assertion, &f.target})
    if (*word) own.push_back(**word);
  // The message mixes both sides, so pairs quoted from the test's words stay while the page's are
  // redacted.
  f.message = masked_page_text(f.message, secrets, own);
  scrub(f.actual);
  scrub(f.dom_excerpt);
  scrub(f.title);
  // Step names get the lighter masking, so they agree with the names in the events.
  if (f.step_name) f.step_name = masked_test_text(*f.step_name, secrets);
  for (auto& line : f.console) line.text = masked_page_text(line.text, secrets);
  for (auto& line : f.errors) line.message = masked_page_text(line.message, secrets);
  // A page's address can hold what was typed into a form sent with GET.
  if (f.url) f.url = masked_page_text(*f.url, secrets);
  for (auto& request : f.failing_requests) request.url = masked_page_text(request.url, secrets);
}

}  // namespace velkor::run
