/*
 * Maps the evidence types to JSON through one constant description per type, which the macros at
 * the end attach to the types. The strings are the names used in the JSON, so renaming a member is
 * harmless but changing a string changes the format.
 */
#include "model/evidence.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

// The JSON name "auto" is a C++ keyword, hence the different member name.
constexpr auto shot_json = json::record<Shot>(
    "Shot", json::field("file", &Shot::file), json::field("name", &Shot::name),
    json::field("auto", &Shot::automatic), json::field<json::Usize>("bytes", &Shot::bytes),
    json::field("ts", &Shot::ts));

constexpr auto console_line_json = json::record<ConsoleLine>(
    "ConsoleLine", json::field("level", &ConsoleLine::level),
    json::field("kind", &ConsoleLine::kind).defaulted(), json::field("text", &ConsoleLine::text),
    json::field("source", &ConsoleLine::source).defaulted());

constexpr auto error_line_json = json::record<ErrorLine>(
    "ErrorLine", json::field("id", &ErrorLine::id), json::field("kind", &ErrorLine::kind),
    json::field("count", &ErrorLine::count), json::field("message", &ErrorLine::message),
    json::field("at", &ErrorLine::at).defaulted(),
    json::field("action", &ErrorLine::action).defaulted());

// `truncated` is the one field here that a record may lack.
constexpr auto net_evidence_json = json::record<NetEvidence>(
    "NetEvidence", json::field<json::Usize>("total", &NetEvidence::total),
    json::field<json::Usize>("failed", &NetEvidence::failed),
    json::field("lines", &NetEvidence::lines), json::field("failing", &NetEvidence::failing),
    json::field("truncated", &NetEvidence::truncated).defaulted());

// Every field is defaulted, so a record with few or none of them can still be read. `errorDetails`
// is also marked to be left out when empty.
constexpr auto evidence_json = json::record<Evidence>(
    "Evidence", json::field("url", &Evidence::url).defaulted(),
    json::field("title", &Evidence::title).defaulted(),
    json::field("screenshots", &Evidence::screenshots).defaulted(),
    json::field("network", &Evidence::network).defaulted(),
    json::field("console", &Evidence::console).defaulted(),
    json::field("errors", &Evidence::errors).defaulted(),
    json::field("errorDetails", &Evidence::errorDetails).defaulted().omit_empty(),
    json::field("debug", &Evidence::debug).defaulted(),
    json::field("notes", &Evidence::notes).defaulted());

}  // namespace

// A new record type needs its own line here besides its description above.
VELKOR_JSON_RECORD_DEFINE(Shot, shot_json)
VELKOR_JSON_RECORD_DEFINE(ConsoleLine, console_line_json)
VELKOR_JSON_RECORD_DEFINE(ErrorLine, error_line_json)
VELKOR_JSON_RECORD_DEFINE(NetEvidence, net_evidence_json)
VELKOR_JSON_RECORD_DEFINE(Evidence, evidence_json)

}  // namespace velkor::model
