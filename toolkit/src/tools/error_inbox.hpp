#pragma once
// The Error Inbox tools' parts: the kind filter, one line per group, the list value with its
// hidden count and cursor, and the JSON forms of a group, its action, request, source and
// occurrences. A group whose kind needs a tool group that is switched off is hidden.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/table.hpp"
#include "errors/error_records.hpp"
#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// The kind whose name equals the text, or "unknown kind {text}: use console, …".
Result<errors::ErrorKind> parse_error_kind(std::string_view text);
/// `kinds`: absent or null gives none; an array of kind names; anything else fails.
Result<std::optional<std::vector<errors::ErrorKind>>> error_kinds_arg(const json::Value& args);
/// Whether the switches show groups of this kind (console group for page errors, network
/// group for request errors).
bool error_kind_visible(errors::ErrorKind kind, const catalog::ToolSwitches& switches);

std::string format_error_line(const errors::ErrorGroup& group);

struct ErrorGroupsText {
  std::string body;
  std::string note;
};
ErrorGroupsText format_error_groups(const hub::ErrorGroupList& list,
                                    const catalog::ToolSwitches& switches, std::uint64_t cursor,
                                    const std::optional<std::vector<errors::ErrorKind>>& kinds);
json::Value list_error_groups(const hub::ErrorGroupList& list,
                              const catalog::ToolSwitches& switches,
                              const std::optional<std::vector<errors::ErrorKind>>& kinds);

json::Value value_of_user_action(const errors::UserAction& action);
json::Value value_of_error_request(const errors::ErrorRequest& request);
json::Value value_of_page_frame(const errors::PageFrame& frame);
json::Value value_of_error_group(const errors::ErrorGroup& group);
json::Value value_of_error_occurrences(const std::vector<errors::ErrorOccurrence>& occurrences);

/// "{kind} errors need the {group} tool group, which the user turned off".
std::string error_kind_switched_off(errors::ErrorKind kind);

}  // namespace velkor::tools
