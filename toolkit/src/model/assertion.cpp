#include "model/assertion.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

// The three optional texts are defaulted, so an array form that ends early names the place of
// `ts`, the next value it cannot do without; written records are unchanged.
constexpr auto assertion_json = json::record<Assertion>(
    "Assertion", json::field("kind", &Assertion::kind),
    json::field("description", &Assertion::description), json::field("pass", &Assertion::pass),
    json::field("expected", &Assertion::expected).defaulted(),
    json::field("actual", &Assertion::actual).defaulted(),
    json::field("message", &Assertion::message).defaulted(), json::field("ts", &Assertion::ts));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Assertion, assertion_json)

}  // namespace velkor::model
