#pragma once
// Assertions and expectations: checks the script made itself ("assert"), and the two the
// executor evaluates from the page's captured data: a matching request was made
// ("expectRequest"), no new errors reached the Error Inbox ("expectNoErrors"). An assertion is
// kept in the open step, else in the run, at most 50 per list; a failed expectation is no
// error: it answers pass false with its text.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/assertion.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// An assertion as a script sends it (kind required; texts masked with the run's secrets, then
/// cleaned and cut); none without a kind.
std::optional<model::Assertion> parse_assertion(const json::Value& value,
                                                const server::RunSecrets& secrets);

/// Keeps the assertion in the open step, else in the run; drops it without a test or past 50.
void record_assertion(ScriptRunState& state, model::Assertion assertion);

/// Keeps the assertion and answers {assertion, pass, text}.
json::Value record_expectation(ScriptRunState& state, model::Assertion assertion);

/// Whether expectNoErrors leaves the group out: its status is ignored, or its message holds one
/// of the patterns (case ignored).
bool group_is_ignored(const json::Value& group, const std::vector<std::uint32_t>& statuses,
                      const std::vector<std::string>& patterns);

/// The tab of an operation: the run's, else the script's default, else the refusal.
Result<std::string> operation_tab(const ScriptRunState& state);

/// The "assert" operation.
Result<json::Value> assert_op(ScriptRunState& state, const json::Value& args);

/// The "expectRequest" operation.
Async<Result<json::Value>> expect_request_op(tools::ToolContext session, ScriptRunState& state,
                                             json::Value args);

/// The "expectNoErrors" operation.
Async<Result<json::Value>> expect_no_errors_op(tools::ToolContext session, ScriptRunState& state,
                                               json::Value args);

}  // namespace velkor::testexec
