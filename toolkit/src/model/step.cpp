/*
 * Binds Action and Step to JSON through two constant tables that pair JSON keys with members,
 * attached to the types by the macros at the end. A step nests its tool calls, since its actions
 * entry holds Action records.
 */
#include "model/step.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto action_json = json::record<Action>(
    "Action", json::field("tool", &Action::tool),
    json::field("target", &Action::target).defaulted(),
    json::field("detail", &Action::detail).defaulted(), json::field("ok", &Action::ok),
    json::field("error", &Action::error).defaulted(), json::field("ms", &Action::ms),
    json::field("ts", &Action::ts).defaulted(),
    json::field("caption", &Action::caption).defaulted(),
    json::field("point", &Action::point).defaulted(),
    json::field("shot", &Action::shot).defaulted(),
    json::field("navigated", &Action::navigated).defaulted(),
    json::field("guideShot", &Action::guideShot).defaulted(),
    json::field("guideCaption", &Action::guideCaption).defaulted(),
    json::field("note", &Action::note).defaulted());

// index goes through json::Usize while the member is a std::uint64_t. operator== compares every
// member whether or not it has an entry here, so one added to Step but not to this table would be
// lost in the JSON and break equality after a round trip.
constexpr auto step_json = json::record<Step>(
    "Step", json::field<json::Usize>("index", &Step::index), json::field("name", &Step::name),
    json::field("status", &Step::status), json::field("startedAt", &Step::startedAt),
    json::field("endedAt", &Step::endedAt), json::field("durationMs", &Step::durationMs),
    json::field("error", &Step::error).defaulted(),
    json::field("failedAssertion", &Step::failedAssertion).defaulted(),
    json::field("assertions", &Step::assertions).defaulted(),
    json::field("actions", &Step::actions).defaulted(),
    json::field("evidence", &Step::evidence).defaulted());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Action, action_json)
VELKOR_JSON_RECORD_DEFINE(Step, step_json)

}  // namespace velkor::model
