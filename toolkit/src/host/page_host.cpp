/*
 * Supplies the answers of a host that implements only the required operations, without touching a
 * browser itself. Two defaults build on required operations, so they follow whatever the host does
 * there: the tab list asks `enumerate_tabs` and the address asks `page_state`. The others answer a
 * neutral value or a fixed failure text, whatever tab id they get. Each progress mark belongs with
 * its wait: a host that overrides only the mark still sleeps out the full limit.
 */
#include "host/page_host.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"

namespace velkor::host {

std::uint64_t PageHost::page_progress(std::string_view) const {
  return 0;
}

Async<void> PageHost::wait_page_progress(std::string, std::uint64_t,
                                         std::chrono::milliseconds limit) {
  // The timer lives in the coroutine's frame and runs on the awaiting coroutine's executor, so the
  // pause suspends this coroutine without blocking the thread; a limit of 250 ms resumes it after
  // about 250 ms, and zero at the next turn.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

bool PageHost::page_load_pending(std::string_view) const {
  return false;
}

std::uint64_t PageHost::network_progress(std::string_view) const {
  return 0;
}

Async<void> PageHost::wait_network_progress(std::string, std::uint64_t,
                                            std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Async<std::vector<TabInfo>> PageHost::held_tabs() {
  co_return co_await enumerate_tabs();
}

// A failure of `page_state` passes through unchanged, while an address that cannot be told arrives
// as a success with an empty string.
Async<Result<std::string>> PageHost::tab_url(std::string tab_id) {
  auto state = co_await page_state(std::move(tab_id));
  if (!state) co_return fail(std::move(state.error()));
  co_return std::move(state->url);
}

Async<Result<Done>> PageHost::bring_tab_to_front(std::string) {
  co_return fail(kCannotBringToFront);
}

Async<Result<Done>> PageHost::close_tab(std::string) {
  co_return fail(kCannotCloseTab);
}

Async<Result<std::string>> PageHost::capture_devtools_drawer(std::string) {
  co_return fail(kNoDrawerCapture);
}

Async<Result<std::string>> PageHost::fetch_source_file(std::string, std::size_t) {
  co_return fail(kNoSourceFetch);
}

Async<Result<Done>> PageHost::encode_native_video(std::vector<VideoFrame>, std::filesystem::path) {
  co_return fail(kNoNativeVideo);
}

// Null here is a successful result, so a caller must test the pointer as well as the result.
Result<std::shared_ptr<cdp::DevtoolsStreamRegistry>> PageHost::devtools_streams(std::string_view) {
  return nullptr;
}

void PageHost::watch_tabs(TabWatcher) {}

Async<Result<PageWorld>> PageHost::page_library_world(std::string) {
  co_return PageWorld::page;
}

// The explicit kind lets a caller tell a missing ability from a failed read without comparing
// texts.
Async<Result<json::Value>> PageHost::accessibility_nodes(std::string, std::uint64_t,
                                                         std::chrono::milliseconds) {
  co_return fail(Error::Kind::unsupported, kNoAccessibilityTree);
}

Async<Result<std::vector<std::string>>> PageHost::press_path_listeners(std::string,
                                                                       std::chrono::milliseconds) {
  co_return fail(Error::Kind::unsupported, kNoListenerRead);
}

// Succeeds even though nothing is guarded, so an empty list does not prove that no document took a
// key.
Async<Result<std::vector<std::string>>> PageHost::guard_other_documents(std::string, bool,
                                                                        std::chrono::milliseconds) {
  co_return std::vector<std::string>{};
}

std::optional<model::ViewportSpec> PageHost::emulated_viewport(std::string_view) const {
  return std::nullopt;
}

}  // namespace velkor::host
