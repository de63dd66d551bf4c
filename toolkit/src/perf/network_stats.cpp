/*
 * Writes one tab's request totals and per-endpoint latency figures through a streaming writer, so
 * the order of the calls below is the order of the keys, and endpoints keep the order they have in
 * the stats.
 */
#include "perf/network_stats.hpp"

#include "hub/hub.hpp"
#include "json/writer.hpp"

namespace velkor::perf {

std::string network_stats_json(const hub::NetworkStats& stats) {
  json::Writer w(json::Style::pretty);
  w.begin_object();
  w.key("requests");
  w.u64(stats.requests);
  w.key("dropped");
  w.u64(stats.dropped);
  w.key("endpoints");
  // Opened even when there are no endpoints, so the key is there with an empty array.
  w.begin_array();
  for (const hub::EndpointStat& e : stats.endpoints) {
    w.begin_object();
    w.key("endpoint");
    w.string(e.endpoint);
    w.key("count");
    w.u64(e.count);
    w.key("errors");
    w.u64(e.errors);
    w.key("p50Ms");
    w.f64(e.p50Ms);
    w.key("p95Ms");
    w.f64(e.p95Ms);
    w.key("maxMs");
    w.f64(e.maxMs);
    w.key("totalBytes");
    w.f64(e.totalBytes);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace velkor::perf
