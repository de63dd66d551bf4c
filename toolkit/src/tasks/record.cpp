#include "tasks/record.hpp"

#include "json/record.hpp"

namespace velkor::tasks {

VELKOR_JSON_ENUM_DEFINE(TaskStatus, "pending", "investigating", "validating", "ready_for_review",
                        "done")
VELKOR_JSON_ENUM_DEFINE(CriterionState, "unverified", "passed", "failed", "not_run", "unsupported",
                        "accepted_exception")

namespace {

constexpr auto criterion_json = json::record<Criterion>(
    "Criterion", json::field("id", &Criterion::id), json::field("text", &Criterion::text),
    json::field("state", &Criterion::state), json::field("reason", &Criterion::reason).defaulted(),
    json::field("evidence", &Criterion::evidence).defaulted());

constexpr auto link_json =
    json::record<Link>("Link", json::field("label", &Link::label), json::field("url", &Link::url));

constexpr auto task_json = json::record<TaskSession>(
    "TaskSession", json::field("schema", &TaskSession::schema), json::field("id", &TaskSession::id),
    json::field("title", &TaskSession::title),
    json::field("ticket", &TaskSession::ticket).defaulted(),
    json::field("projectRootId", &TaskSession::projectRootId),
    json::field("projectRoot", &TaskSession::projectRoot),
    json::field("env", &TaskSession::env).defaulted(),
    json::field("baseCommit", &TaskSession::baseCommit).defaulted(),
    json::field("status", &TaskSession::status),
    json::field("criteria", &TaskSession::criteria).defaulted(),
    json::field("tests", &TaskSession::tests).defaulted(),
    json::field("runs", &TaskSession::runs).defaulted(),
    json::field("links", &TaskSession::links).defaulted(),
    json::field("notes", &TaskSession::notes).defaulted(),
    json::field("createdAt", &TaskSession::createdAt),
    json::field("updatedAt", &TaskSession::updatedAt));

template <class E>
Result<E> enum_from_text(std::string_view text) {
  if (auto value = json::enum_from_name<E>(text)) return *value;
  const auto names = json_enum_names(json::Tag<E>{});
  return fail(json::unknown_variant(text, names.data(), names.size()));
}

template <class E>
Result<E> enum_from_value(const json::Value& value) {
  if (!value.is_string()) {
    return fail(json::invalid_type(json::describe(value), "a string"));
  }
  return enum_from_text<E>(value.get_ref<const std::string&>());
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Criterion, criterion_json)
VELKOR_JSON_RECORD_DEFINE(Link, link_json)
VELKOR_JSON_RECORD_DEFINE(TaskSession, task_json)

bool is_task_id(std::string_view text) {
  if (text.empty() || text.size() > 48 || text.front() == '-') return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string task_session_to_json(const TaskSession& session) {
  return json::to_text(session, json::Style::pretty);
}

Result<TaskSession> read_task_session_json(std::string_view bytes) {
  return json::from_text<TaskSession>(bytes);
}

Result<TaskStatus> task_status_from_text(std::string_view text) {
  return enum_from_text<TaskStatus>(text);
}
Result<CriterionState> criterion_state_from_text(std::string_view text) {
  return enum_from_text<CriterionState>(text);
}
Result<TaskStatus> task_status_from_json_value(const json::Value& value) {
  return enum_from_value<TaskStatus>(value);
}
Result<CriterionState> criterion_state_from_json_value(const json::Value& value) {
  return enum_from_value<CriterionState>(value);
}

std::string_view task_status_text(TaskStatus status) {
  return json::enum_name(status);
}
std::string_view criterion_state_text(CriterionState state) {
  return json::enum_name(state);
}

}  // namespace velkor::tasks
