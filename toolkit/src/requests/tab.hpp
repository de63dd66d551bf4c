#pragma once
// Sending a saved request from a tab the person shared: the page's own fetch with the page's
// session, to the page's own origin only, repeated up to 50 times within one time budget, and
// the run record made from what each send brought back.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "model/request_run_record.hpp"
#include "requests/exec.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// What one send brought back: why there was no response, or the response and its time.
struct SampleOutcome {
  std::optional<std::string> error;
  model::ResponseRecord response;
  model::RequestTimings timings;
};

/// How long a series and each of its sends may take. Tests shrink them instead of waiting.
struct TabSendLimits {
  std::chrono::milliseconds series_budget{120000};
  std::chrono::milliseconds per_send{30000};
};

/// The record of a run from its outcomes in sending order: samples judged by the status
/// expectation (else status below 400), statistics over the answered sends with the unanswered
/// ones counted as failed, and the full expectations judged once, on the last response, with
/// the median time.
model::RequestRunRecord build_tab_run_record(const PreparedRequest& prepared,
                                             model::Transport transport, std::string target,
                                             std::vector<SampleOutcome> outcomes, bool confirmed,
                                             std::vector<std::string> notes);

/// One page answer (already read back by the in-page fetch) as a response outcome, its headers
/// and body masked with the run's secrets.
SampleOutcome read_tab_fetch_answer(const json::Value& answer,
                                    const std::vector<std::string>& mask);

/// Sends the prepared request through the run's tab and answers the run record, or why nothing
/// was sent.
Async<Result<model::RequestRunRecord>> send_request_via_tab(const PreparedRequest& prepared,
                                                            const RequestRunArgs& args,
                                                            host::PageHost& host,
                                                            TabSendLimits limits = {});

}  // namespace velkor::requests
