#pragma once
// `velkor-test list`: what a project holds, as a short text for people or as one JSON
// document for agents and scripts.
#include <expected>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "cli.hpp"
#include "failure.hpp"
#include "json/value_fwd.hpp"

namespace velkor::runner {

struct TestProject;

/// Finds and loads the project of `args.path` and writes its listing on `out`; 0, or the
/// failure that stopped it before anything was written.
std::expected<int, RunFailure> list_command(const cli::ListArgs& args, std::ostream& out);

/// The JSON document: keys sorted at every level.
json::Value list_json(const TestProject& project);

/// The text listing, without a final line feed.
std::string list_text(const TestProject& project);

}  // namespace velkor::runner
