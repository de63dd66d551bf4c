#pragma once
// Typing from a script without the script seeing the value: a `type` call that names one of the
// project's credentials (its user name, password, one-time code or another field), and one that
// takes its text from an expression evaluated in the page. Both answer like the type tool, with
// the value masked, and leave one audit entry.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The answer of a typing route, and the secret it typed (a plain field is no secret).
struct Typed {
  Result<json::Value> answer = json::Value(nullptr);
  std::optional<std::string> secret;
};

/// A type call naming a credential: resolves the field on the env's origin, types it into the
/// target and never lets the value reach the script.
Async<Typed> type_credential_in_script(tools::ToolContext session, json::Value args,
                                       const ProjectContext& project,
                                       std::optional<std::string> tab, std::string script_run_id);

/// A type call with `fromEval`: the tool layer evaluates and types; the value never passes here.
Async<Result<json::Value>> type_text_in_script(tools::ToolContext session, json::Value args,
                                               std::optional<std::string> tab,
                                               std::string script_run_id);

}  // namespace velkor::testexec
