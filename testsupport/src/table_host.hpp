/*
 * Answers tab questions from a list in memory, which tests fill through add_tab and change through
 * set_url. The list is read and written under one mutex, while page_state calls are counted in an
 * atomic beside it. The remaining PageHost operations ignore their arguments and return one fixed
 * error, so a tool that turns to a real page gets a failed Result that it has to handle.
 */
#pragma once
// A page host whose tabs are a table: it lists them and reports their addresses, and refuses
// every other operation. For the tool layer's tests and benchmarks that need no page.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"

namespace velkor::testing {

class TableHost : public host::PageHost {
 public:
  // Ids are not checked for duplicates: a second tab with the same id is listed as well, but
  // page_state answers from the first one added.
  void add_tab(std::string id, std::string url, bool shared = true,
               host::TabInfo::Kind kind = host::TabInfo::Kind::Browser) {
    std::lock_guard lock(mutex_);
    host::TabInfo tab;
    tab.id = std::move(id);
    tab.url = std::move(url);
    // Reads tab.id because `id` has been moved from by now. The id "t1" gives the title "title of
    // t1".
    tab.title = "title of " + tab.id;
    tab.shared = shared;
    tab.kind = kind;
    tabs_.push_back(std::move(tab));
  }
  /// The address page_state reports from now on.
  void set_url(const std::string& id, std::string url) {
    std::lock_guard lock(mutex_);
    // An unknown id changes nothing and is not reported.
    for (auto& tab : tabs_) {
      if (tab.id == id) tab.url = std::move(url);
    }
  }
  int page_reads() const { return page_reads_; }
  bool has_tab(std::string_view id) {
    std::lock_guard lock(mutex_);
    for (const auto& tab : tabs_)
      if (tab.id == id) return true;
    return false;
  }

  Async<std::vector<host::TabInfo>> enumerate_tabs() override {
    std::lock_guard lock(mutex_);
    // The caller gets a copy made under the lock, so a later add_tab or set_url does not alter a
    // list already handed out.
    co_return tabs_;
  }
  Async<Result<host::PageState>> page_state(std::string tab_id) override {
    // Counted before the lookup, so asking for an unknown tab raises page_reads() too.
    ++page_reads_;
    std::lock_guard lock(mutex_);
    for (const auto& tab : tabs_) {
      if (tab.id == tab_id) {
        host::PageState state;
        state.url = tab.url;
        state.loading = false;
        co_return state;
      }
    }
    co_return fail("no tab " + tab_id);
  }

  Async<Result<std::string>> call_page_library(std::string, std::string, std::string,
                                               std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<std::optional<std::string>>> drain_capture(std::string) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_fetch(std::string, std::string,
                                           std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_streams(std::string, const json::Value&,
                                             std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> navigate_tab(std::string, host::NavAction) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> open_new_tab(std::string, std::optional<std::string>,
                                          std::optional<host::TabProfile>) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_screenshot(
      std::string, bool, host::PngEncoding = host::PngEncoding::compact) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_region_screenshot(
      std::string, host::ScreenshotRegion,
      host::PngEncoding = host::PngEncoding::compact) override {
    co_return fail(kUnused);
  }
  Async<Result<model::Emulation>> emulate_viewport(std::string,
                                                   std::optional<model::ViewportSpec>) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> set_locale(std::string, std::optional<std::string>) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> dispatch_trusted_input(std::string, host::TrustedInput) override {
    co_return fail(kUnused);
  }

 private:
  static constexpr const char* kUnused = "this test host does not do that";
  // Guards tabs_ only. It is not mutable, so has_tab, which locks it, cannot be const; page_reads
  // can, as it just loads the atomic.
  std::mutex mutex_;
  std::vector<host::TabInfo> tabs_;
  std::atomic<int> page_reads_{0};
};

}  // namespace velkor::testing
