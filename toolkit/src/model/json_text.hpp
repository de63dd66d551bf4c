#pragma once
// Carried JSON values (failed requests, error details, debugging data) written as text.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velkor::model {

/// No line break or space between tokens.
std::string json_compact_text(const nlohmann::json& value);
/// The pretty layout of report.json: two-space indent, one member or element per line.
std::string json_pretty_text(const nlohmann::json& value);

}  // namespace velkor::model
