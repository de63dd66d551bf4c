#include "tools/page_fetch.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "pagefetch/pagefetch.hpp"
#include "redact/redact.hpp"
#include "tools/protected_env.hpp"
#include "tools/tabs.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace {

constexpr std::chrono::milliseconds kFetchLimit{30000};
constexpr std::size_t kHostErrorChars = 500;

// The page's origin as the page itself writes it; none for an address that does not parse.
std::optional<std::string> page_origin(std::string_view address) {
  auto url = util::parse_url(address);
  if (!url) return std::nullopt;
  return util::ascii_origin(*url);
}

Async<ToolResult> page_fetch_tool(const ToolCall& call) {
  auto address = co_await tab_url(call.host(), call.tab_id);
  if (!address) co_return fail(std::move(address.error()));
  auto spec = pagefetch::parse_page_fetch_args(call.args, *address);
  if (!spec) co_return fail(std::move(spec.error()));

  // A read sends nothing a protected env would mind; anything else asks every known project.
  const bool plain_read = (spec->method == "GET" || spec->method == "HEAD") && !spec->body;
  if (!plain_read) {
    const ProtectedEnvCheck check = co_await protected_env_of_url(call.context, spec->url);
    if (check.is_protected)
      co_return fail(fmt::format(
          "refused: {} is on a protected env, where velkor.fetch only sends GET or HEAD (and only "
          "from a test marked readOnly)",
          spec->expect_origin));
    if (check.unreadable)
      co_return fail(
          "refused: the .velkor/config.json of a project this session knows could not be read, "
          "so a protected env cannot be ruled out; velkor.fetch and page_fetch only send GET or "
          "HEAD until it is fixed");
  }

  // The page may have moved while the request was checked: nothing goes to another site.
  auto now = co_await tab_url(call.host(), call.tab_id);
  if (!now || page_origin(*now) != spec->expect_origin)
    co_return fail(
        fmt::format("refused: the tab left {} before the request was sent", spec->expect_origin));

  auto answer = co_await call.host().capture_fetch(
      call.tab_id, pagefetch::page_fetch_spec_json(*spec), kFetchLimit);
  if (!answer) co_return fail(util::clip_text(answer.error().text(), kHostErrorChars, false));
  auto result = pagefetch::parse_page_fetch_result(*answer, *spec);
  if (!result) co_return fail(std::move(result.error()));
  co_return LabelledValue{fmt::format("the response to {} {} from tab {}", spec->method,
                                      redact::redact_url(spec->url), call.tab_id),
                          std::move(*result)};
}

}  // namespace

void register_page_fetch_tool(ToolRegistry& registry) {
  registry.add("page_fetch", page_fetch_tool);
}

}  // namespace velkor::tools
