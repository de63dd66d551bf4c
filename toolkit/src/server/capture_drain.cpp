#include "server/capture_drain.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "capture/drain.hpp"
#include "capture/resource_drain.hpp"
#include "errors/inbox.hpp"
#include "feed/feed.hpp"
#include "pagelib/own_calls.hpp"
#include "util/diagnostic.hpp"
#include "util/own_strand.hpp"
#include "util/time.hpp"
#include "util/trace.hpp"

namespace velkor::server {

namespace {
constexpr auto kDrainLimit = std::chrono::seconds(3);

// A page that can answer no more: whatever waits on what it captures waits in vain.
bool is_gone(Error::Kind kind) {
  return kind == Error::Kind::tab_gone || kind == Error::Kind::page_crashed ||
         kind == Error::Kind::engine;
}
}  // namespace

void merge_feed_output(std::vector<model::PerfRecord>& into, std::vector<model::PerfRecord> more) {
  for (auto& record : more) {
    std::erase_if(into, [&record](const model::PerfRecord& r) { return r.id == record.id; });
    into.push_back(std::move(record));
  }
}

Async<Result<void>> drain_page_capture(host::PageHost& host, CaptureState& state, std::string tab) {
  util::TraceScope traced("phase", "drain");
  hub::CaptureHub& hub = state.hub;
  const std::int64_t now = util::now_unix_ms();
  // How long the tab's network has been quiet is a duration: the hub keeps it on the
  // monotonic clock.
  const std::int64_t now_mono = util::monotonic_ms();
  hub::register_capture_tab(hub, tab);

  // The two buffers live in different page worlds and neither call changes what the other
  // returns, so both page round trips run at once; the answers are still filed capture script
  // first, resources second, which keeps their sequence numbers in that order.
  using namespace boost::asio::experimental::awaitable_operators;
  auto page_buffers = host.drain_capture(tab);
  auto agent_buffers =
      pagelib::run_own_page_op(host, tab, "drainResources", json::Value::object(), kDrainLimit);
  auto both = util::on_own_strand(std::move(page_buffers) && std::move(agent_buffers));
  auto [answer, resources] = co_await std::move(both);

  std::vector<model::PerfRecord> perf;
  std::vector<errors::ErrorGroup> groups;
  std::optional<Error> gone;
  if (!answer && is_gone(answer.error().kind)) gone = answer.error();
  if (!answer) {
    util::emit_diagnostic(util::DiagnosticLevel::debug, "vadidu: page drain failed",
                          {{"tab_id", tab}, {"error", answer.error().text()}});
  } else if (*answer) {
    auto drain = capture::parse_drain(**answer, now);
    if (!drain) {
      util::emit_diagnostic(util::DiagnosticLevel::warning,
                            "vadidu: discarded a page capture drain",
                            {{"tab_id", tab}, {"error", drain.error().text()}});
    } else {
      capture::stamp_drain_sequence(*hub.seq_counter, *drain);
      errors::ErrorLinks links = errors::error_group_ids(drain->errs);
      perf = feed::feed_drain(hub.feed, tab, *drain, true, std::move(links)).perf;
      groups = hub::ingest_capture_drain(hub, tab, std::move(*drain), now_mono);
    }
  }

  if (resources) {
    capture::ResourceDrain drain = capture::parse_resource_drain(*resources, now);
    for (auto& entry : drain.agentRequests) entry.seq = capture::next_seq(*hub.seq_counter);
    for (auto& entry : drain.resources) entry.seq = capture::next_seq(*hub.seq_counter);
    merge_feed_output(perf, feed::feed_drain_resources(hub.feed, tab, drain).perf);
    hub::hub_ingest_resource_drain(hub, tab, std::move(drain), now_mono);
  }

  hub::file_perf_records(hub, tab, perf);
  if (!groups.empty())
    co_await sourcemaps::map_error_sources(host, hub, state.source_maps, tab, std::move(groups));
  if (gone) co_return fail(std::move(*gone));
  co_return Result<void>{};
}

}  // namespace velkor::server
