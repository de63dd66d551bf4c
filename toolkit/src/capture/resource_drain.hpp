#pragma once
// The page library's resource drain: the document's resource timing entries, the requests the
// agent made itself from its isolated world, and the page's performance snapshot, read again
// as untrusted data into NetEntry records and a PerfRecord.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "json/value_fwd.hpp"
#include "model/perf_record.hpp"

namespace velkor::capture {

struct ResourceDrain {
  std::vector<NetEntry> resources;      ///< kind resource
  std::vector<NetEntry> agentRequests;  ///< initiator "agent"
  std::uint64_t dropped = 0;            ///< resources and agent requests dropped in the page
  std::uint64_t lastResourceMsAgo = 0;
  std::optional<model::PerfRecord> perf;
};

/// The `value` of a drainResources answer. Never fails: what does not read is left out.
ResourceDrain parse_resource_drain(const json::Value& answer, std::int64_t now);
/// The resource entries among the first `limit` elements.
std::vector<NetEntry> parse_resource_timings(const json::Value& elements, std::size_t limit,
                                             std::int64_t now);
/// The agent's requests among the first `limit` elements.
std::vector<NetEntry> parse_agent_requests(const json::Value& elements, std::size_t limit,
                                           std::int64_t now);
/// The performance snapshot as a record, or none.
std::optional<model::PerfRecord> parse_perf_snapshot(const json::Value* snapshot, std::int64_t now);
/// The per-type summaries among the first 31 members of `res`, in key order.
std::vector<model::ResourceTypeSummary> parse_resource_type_summary(const json::Value& res);
/// The texts among the first `limit` elements of an array.
std::vector<std::string> json_text_items(const json::Value& elements, std::size_t limit);
/// The LCP element text made safe: a tag and a redacted URL.
std::string lcp_element_text(std::string_view text);

}  // namespace velkor::capture
