#include "tools/url_check.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "json/value_fwd.hpp"
#include "server/run_secrets.hpp"
#include "tools/args.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPatternChars = 2000;
constexpr std::size_t kEvidenceChars = 250000;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// The address to check: the page host's, else the tab list's, else the one the call started
// with, else "" (which the check then fails, rather than failing the call). The first look takes
// the address the call's own listing has just read: the host answers both from the same
// question to the browser.
Async<std::string> read_address(const ToolCall& call, bool first) {
  if (first && call.tab && !call.tab->url.empty()) co_return call.tab->url;
  auto address = co_await call.host().tab_url(call.tab_id);
  if (address) co_return std::move(*address);
  const std::vector<host::TabInfo> tabs = co_await call.host().enumerate_tabs();
  for (const host::TabInfo& tab : tabs) {
    if (tab.id == call.tab_id) co_return tab.url;
  }
  co_return call.tab ? call.tab->url : std::string();
}

Async<ToolResult> verify_url_tool(const ToolCall& call) {
  auto pattern = required_str_arg(call.args, "pattern");
  if (!pattern) co_return fail(std::move(pattern.error()));
  const std::size_t chars = util::scalar_count(*pattern);
  if (chars < 1 || chars > kMaxPatternChars) co_return fail("pattern must be 1 to 2000 characters");
  const auto limit = std::chrono::milliseconds(timeout_ms_arg(call.args).value_or(0));
  const auto deadline = Clock::now() + limit;

  // The address as masked with the run's secrets, in every spelling an address holds them:
  // a pattern that guesses at one is answered as any other that is not there.
  const server::RunSecrets& secrets =
      call.context.secrets ? *call.context.secrets : server::no_run_secrets();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::string url;
  bool pass = false;
  for (bool first = true;; first = false) {
    url = co_await read_address(call, first);
    url = server::mask_known_secrets(url, secrets);
    pass = url_matches(url, *pattern);
    if (pass || Clock::now() >= deadline) break;
    pause.expires_after(kRetryPause);
    co_await pause.async_wait(asio::use_awaitable);
  }

  std::string evidence = "the tab is at " + url;
  if (pass) {
    evidence += pattern->find('*') == std::string::npos ? ", which contains the text"
                                                        : ", which matches the pattern";
  }
  co_return LabelledValue{
      fmt::format("a check of tab {}", call.tab_id),
      json::Value{{"evidence", util::clip_text(evidence, kEvidenceChars, true)}, {"pass", pass}}};
}

}  // namespace

bool url_matches(std::string_view url, std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos)
    return url.find(pattern) != std::string_view::npos;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  if (url.size() < first.size() + last.size()) return false;
  if (!url.starts_with(first) || !url.ends_with(last)) return false;
  std::string_view middle = url.substr(first.size(), url.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

void register_url_check_tool(ToolRegistry& registry) {
  registry.add("verify_url", verify_url_tool);
}

}  // namespace velkor::tools
