#pragma once
// The masking of every text a run reports, by whose text it is: the test's own texts (its
// step names, what it expected, the program's messages about it) read as written with the run's
// secrets masked, and what the page said (its text, console, errors and addresses) is scrubbed
// by its words on top, since a page can print a secret under any name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.hpp"
#include "run/failure_kind.hpp"

namespace velkor::run {

/// The test's own text (a step's name, a message the program wrote about the test) with the
/// run's secrets as six bullets and the redactor's value patterns applied (web tokens, bearer
/// and vendor keys); the events and the report mask a step's name alike, so both agree.
std::string masked_test_text(std::string_view text, const std::vector<std::string>& secrets);

/// `masked_test_text`, and the free-text pattern on top (a name that names a secret, then its
/// value: "password=[redacted]"), for what the page said: its final text, what a check found
/// there, its console and errors, and addresses, which are redacted so wherever they are kept.
std::string masked_page_text(std::string_view text, const std::vector<std::string>& secrets);

/// `masked_page_text`, but a pair that is part of one of `own` (the test's own texts, as
/// `masked_test_text` gives them) stays: a message that says what a check looked for and what
/// the page showed instead.
std::string masked_page_text(std::string_view text, const std::vector<std::string>& secrets,
                             const std::vector<std::string>& own);

/// The test's own texts: its source and the ones the report records (`runs::test_words`), as
/// `masked_test_text` gives them.
std::vector<std::string> masked_test_words(const model::Report* report, const std::string& source,
                                           const std::vector<std::string>& secrets);

/// One warning for each evidence of the report that lacks its screenshot, saying where and
/// why ("step 2 «Pay»: screenshot unavailable: the screenshot timed out"), masked.
std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets);

/// Masks the failure's texts in place (not its paths, URL, hint or requests).
/// `own` adds to the test's own texts the failure itself names (what it expected, its check, its
/// target), which read as written, also where the message quotes them.
void redact_failure(FailureDetails& failure, const std::vector<std::string>& secrets,
                    const std::vector<std::string>& own = {});

}  // namespace velkor::run
