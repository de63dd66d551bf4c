#include "model/assertion.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

// The array form holds all seven values: the three optional texts are given as null there.
constexpr auto assertion_json = json::record<Assertion>(
    "Assertion", json::field("kind", &Assertion::kind),
    json::field("description", &Assertion::description), json::field("pass", &Assertion::pass),
    json::field("expected", &Assertion::expected), json::field("actual", &Assertion::actual),
    json::field("message", &Assertion::message), json::field("ts", &Assertion::ts));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Assertion, assertion_json)

}  // namespace velkor::model
