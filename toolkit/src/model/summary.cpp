/*
 * Maps the six run counters to their JSON keys, each through json::Usize although the members are
 * std::uint64_t; a counter added to Summary stays out of the JSON until summary_json has an entry
 * for it.
 */
#include "model/summary.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto summary_json =
    json::record<Summary>("Summary", json::field<json::Usize>("steps", &Summary::steps),
                          json::field<json::Usize>("passed", &Summary::passed),
                          json::field<json::Usize>("failed", &Summary::failed),
                          json::field<json::Usize>("assertions", &Summary::assertions),
                          json::field<json::Usize>("assertionsFailed", &Summary::assertionsFailed),
                          json::field<json::Usize>("screenshots", &Summary::screenshots));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Summary, summary_json)

}  // namespace velkor::model
