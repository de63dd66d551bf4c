/*
 * Ties GitState to its JSON record and offers writers and readers for the places that store it.
 * Both writers pass through write_entry, which emits the key before the object, so the caller must
 * already have an object open. The readers take only the value, with the key "git" already
 * consumed, and treat null as no state.
 */
#include "model/git_state.hpp"

#include "json/record.hpp"

namespace velkor::model {

namespace {

constexpr auto git_state_json =
    json::record<GitState>("GitState",  //
                           json::field("head", &GitState::head).defaulted(),
                           json::field("dirty", &GitState::dirty).defaulted(),
                           json::field("changed", &GitState::changed).defaulted());

void write_entry(json::Writer& writer, const GitState& state) {
  writer.key("git");
  json::write(writer, state);
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(GitState, git_state_json)

void serialize_git_state_pretty(json::Writer& writer, const GitState& state) {
  write_entry(writer, state);
}

void serialize_git_state_compact(json::Writer& writer, const GitState& state) {
  write_entry(writer, state);
}

// Assigning through operator[] replaces a "git" entry that is already there, so a repeated call
// leaves one entry.
void git_state_to_value(json::Value& object, const GitState& state) {
  object["git"] = json::to_value(state);
}

json::Expected<std::optional<GitState>> git_state_from_json_for_report(json::Reader& reader) {
  return json::read<std::optional<GitState>>(reader);
}

json::Expected<std::optional<GitState>> git_state_from_json_for_run_record(json::Reader& reader) {
  return json::read<std::optional<GitState>>(reader);
}

Result<std::optional<GitState>> git_state_from_value(const json::Value& value) {
  return json::from_value<std::optional<GitState>>(value);
}

}  // namespace velkor::model
