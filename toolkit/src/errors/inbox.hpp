#pragma once
// The Error Inbox: a tab's error events reduced to groups of one problem each. An event's
// signature folds away what changes between occurrences (numbers, ids, query strings, request
// ids in paths); events with one signature are one group, counted, dated and kept with their
// latest details and their last five occurrences. Also the readers of a user action and of a
// stack location that the capture records share.
#include <cstdint>
#include <deque>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors/error_records.hpp"
#include "json/value_fwd.hpp"

namespace velkor::errors {

/// A tab holds at most this many groups, each at most this many occurrences.
inline constexpr std::size_t kMaxGroups = 200;
inline constexpr std::size_t kMaxOccurrences = 5;

/// The member `action` of a drained entry as a UserAction, kept only when it happened at most
/// 4,950 ms before `reference` and at most 50 ms after it.
std::optional<UserAction> parse_user_action(const json::Value& entry, std::int64_t reference,
                                            std::int64_t now);

/// The first script location of a stack text (URL as written, line ≥ 1, column), or none.
std::optional<PageFrame> first_stack_location(std::string_view text);

/// The stable form of a message for grouping: first non-blank line, numbers and ids as "#".
std::string normalize_error_text(std::string_view text);
/// A path segment that looks like an id (digits, long hex, digit-heavy) as ":id".
std::string fold_id_segment(std::string_view segment);
/// The stable form of a request URL: origin and folded path, no query or fragment.
std::string error_url_key(std::string_view url);
/// The grouping text of an event.
std::string error_signature(const ErrorEvent& event);
/// The group id: the first 8 bytes of the signature's SHA-256 as 16 lower-case hex digits.
std::string error_group_id(const ErrorEvent& event);
/// The group id of each event, split into the three link lists of the DevTools feed.
ErrorLinks error_group_ids(const std::vector<ErrorEvent>& events);

/// One tab's inbox. Groups are found by id; readers sort by `seq`.
struct TabInbox {
  struct Slot {
    ErrorGroup group;
    std::deque<ErrorOccurrence> occurrences;  ///< oldest first
  };
  std::unordered_map<std::string, Slot> groups;
  std::uint64_t change_seq = 0;
};

/// Files one drain's events into the inbox (consumed) and answers copies of the groups they
/// created or changed, in the order of their last change. The caller holds the inbox's lock.
std::vector<ErrorGroup> file_error_events(TabInbox& inbox, std::vector<ErrorEvent> events);

}  // namespace velkor::errors
