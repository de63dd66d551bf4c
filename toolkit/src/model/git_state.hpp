#pragma once
// The repository state recorded with a test run or a request run, and its JSON record.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"
#include "util/result.hpp"

namespace velkor::model {

/// What git said about the project's repository when a run started.
struct GitState {
  /// The commit checked out (40 lower-case hexadecimal digits); absent when unknown.
  std::optional<std::string> head;
  /// True when the working tree had uncommitted changes.
  bool dirty = false;
  /// How many entries git listed as changed; absent when not counted.
  std::optional<std::uint32_t> changed;

  friend bool operator==(const GitState&, const GitState&) = default;
};

/// JSON record "GitState": keys "head", "dirty", "changed" in that order. Every key may be
/// absent (head and changed: none; dirty: false); head and changed may be null; writers leave
/// out an absent head or count and always write dirty.
VELKOR_JSON_RECORD(GitState);

/// Writes the entry "git" with the state's object into the object `writer` has open (the writer's
/// style decides between the pretty form of report.json and the compact form of exports).
void serialize_git_state_pretty(json::Writer& writer, const GitState& state);
void serialize_git_state_compact(json::Writer& writer, const GitState& state);
/// Sets the key "git" of `object` (a JSON object value) to the state's object.
void git_state_to_value(json::Value& object, const GitState& state);

/// Reads the value under "git" at the cursor: null gives no state; an object or an array gives
/// the state; anything else fails ("invalid type: …, expected struct GitState"). Errors carry
/// their position.
json::Expected<std::optional<GitState>> git_state_from_json_for_report(json::Reader& reader);
json::Expected<std::optional<GitState>> git_state_from_json_for_run_record(json::Reader& reader);
/// The same from a JSON value; errors carry no position.
Result<std::optional<GitState>> git_state_from_value(const json::Value& value);

}  // namespace velkor::model
