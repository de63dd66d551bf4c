#pragma once
// A table host whose pages answer stream requests with what the test scripts, and whose tabs
// hold a DevTools stream registry: for the stream tools' tests of merging, cleaning and
// waiting, where the page's answer must be exact (malformed, oversized, flooding). What a real
// page answers is tested on Chromium.
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "table_host.hpp"

namespace velkor::testing {

class StreamHost : public TableHost {
 public:
  using Answer = std::function<Result<std::string>(const json::Value& request)>;

  StreamHost() { registry->keep_bodies = true; }

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  /// The requests the page was asked, oldest first.
  std::vector<json::Value> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  Async<Result<std::string>> capture_streams(std::string tab_id, const json::Value& request,
                                             std::chrono::milliseconds) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(request);
      answer = answer_;
    }
    if (!has_tab(tab_id)) co_return fail("no tab " + tab_id);
    if (!answer)
      co_return fail(velkor::Error::Kind::no_capture, "the capture is not installed in this page");
    co_return answer(request);
  }

  Result<std::shared_ptr<cdp::DevtoolsStreamRegistry>> devtools_streams(
      std::string_view tab_id) override {
    if (!has_tab(tab_id)) return fail("no tab " + std::string(tab_id));
    return registry;
  }

  std::shared_ptr<cdp::DevtoolsStreamRegistry> registry =
      std::make_shared<cdp::DevtoolsStreamRegistry>();

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<json::Value> asked_;
};

}  // namespace velkor::testing
