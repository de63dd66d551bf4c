// Source files for source maps, loaded by the browser itself (Network.loadNetworkResource, the
// loader the browser's own developer tools use for maps) on behalf of a tab of the same origin,
// so that nothing is fetched that the page's origin could not fetch and no local file is read.
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "cdp/json_access.hpp"
#include "headless/headless_host.hpp"
#include "util/digest.hpp"
#include "util/time_limit.hpp"
#include "util/urls.hpp"

namespace velkor::headless {
namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// Covers the whole exchange for one file, since the timeout wraps the load command, every read and
// the close together.
constexpr auto kSourceLimit = std::chrono::seconds(2);
// 1,048,576 bytes asked for per read; the loop goes by the end marker and not by the size that
// comes back.
constexpr std::size_t kReadChunk = 1 << 20;

// Has the browser load the URL for the given frame, which yields a stream handle and not the
// content, then reads that stream piece by piece. The read loop is left only by break, so the
// single close after it serves success and failure alike.
asio::awaitable<Result<std::string>> load_through_tab(CdpSession session, std::string frame_id,
                                                      std::string url, std::size_t limit) {
  json params = {{"frameId", std::move(frame_id)},
                 {"url", url},
                 {"options", {{"disableCache", false}, {"includeCredentials", true}}}};
  auto loaded =
      co_await cdp::cdp_command(session, "Network.loadNetworkResource", std::move(params));
  if (!loaded) co_return fail(loaded.error());
  const json* resource =
      loaded->is_object() && loaded->contains("resource") ? &(*loaded)["resource"] : nullptr;
  if (!resource || !resource->is_object()) co_return fail("the browser gave no resource");
  const auto ok = resource->find("success");
  // A missing or non-boolean flag counts as a failed load.
  if (ok == resource->end() || !ok->is_boolean() || !ok->get<bool>()) {
    const std::string* name = cdp::json_string(*resource, "netErrorName");
    co_return fail("the source file could not be loaded" + (name ? ": " + *name : std::string()));
  }
  const auto status = cdp::json_int64_member(*resource, "httpStatusCode");
  const std::string* stream = cdp::json_string(*resource, "stream");
  // An HTTP error can still arrive as a successful load with a body stream, so the status is
  // checked apart: 200 and 299 pass, 304 and 404 fail once their stream is closed. An answer
  // without a status goes on to the read.
  if (status && (*status < 200 || *status > 299)) {
    if (stream) {
      json close = json::object();
      close["handle"] = *stream;
      (void)co_await cdp::cdp_command(session, "IO.close", std::move(close));
    }
    co_return fail("the source file answered HTTP " + std::to_string(*status));
  }
  if (!stream) co_return fail("the browser gave no stream for the source file");
  const std::string handle = *stream;
  std::string bytes;
  // This failure stands unless a break sets another outcome; it is what a stream that dries up
  // without an end marker gives.
  Result<std::string> outcome = fail("the source file could not be read");
  for (;;) {
    json read = json::object();
    read["handle"] = handle;
    read["size"] = kReadChunk;
    auto chunk = co_await cdp::cdp_command(session, "IO.read", std::move(read));
    if (!chunk) {
      outcome = fail(chunk.error());
      break;
    }
    const std::string* data = cdp::json_string(*chunk, "data");
    const auto encoded = chunk->find("base64Encoded");
    if (data) {
      // Each chunk is decoded by itself before it is appended, so the limit counts file bytes and
      // not base64 characters.
      if (encoded != chunk->end() && encoded->is_boolean() && encoded->get<bool>()) {
        auto decoded = util::base64_decode(*data);
        if (!decoded) {
          outcome = fail("the browser sent the source file in bad base64");
          break;
        }
        bytes += *decoded;
      } else {
        bytes += *data;
      }
    }
    // Tested before the end marker, so an oversized last chunk fails too; exactly `limit` bytes
    // pass. With a limit of 1,500,000, one full chunk (1,048,576) passes and a second (2,097,152
    // in all) fails.
    if (bytes.size() > limit) {
      outcome = fail("the source file is larger than " + std::to_string(limit) + " bytes");
      break;
    }
    const auto eof = chunk->find("eof");
    if (eof != chunk->end() && eof->is_boolean() && eof->get<bool>()) {
      outcome = std::move(bytes);
      break;
    }
    // Without this, a stream that sends neither data nor an end marker would be read again and
    // again.
    if (!data || data->empty()) break;
  }
  json close = json::object();
  close["handle"] = handle;
  (void)co_await cdp::cdp_command(session, "IO.close", std::move(close));
  co_return outcome;
}

}  // namespace

Async<Result<std::string>> HeadlessHost::fetch_source_file(std::string url, std::size_t limit) {
  auto parsed = util::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
    co_return fail("only http and https source files are fetched");
  const std::string origin = util::ascii_origin(*parsed);
  std::vector<std::pair<std::string, std::shared_ptr<HostTab>>> tabs;
  {
    // The copied shared pointers keep each tab alive through the awaits below, even if it leaves
    // the table meanwhile.
    std::lock_guard lock(tabs_mutex_);
    tabs.assign(tabs_.begin(), tabs_.end());
  }
  // Tabs are tried in the byte order of their ids ("tab-10" before "tab-2"). One that gives no
  // info or no parsable URL is passed over; the first of the same origin decides, and its failure
  // is returned without trying another.
  for (const auto& [id, tab] : tabs) {
    auto info = co_await target_info(*tab);
    if (!info) continue;
    auto shown = util::parse_url(info->first);
    if (!shown || util::ascii_origin(*shown) != origin) continue;
    co_return co_await util::with_page_timeout(
        kSourceLimit, load_through_tab(session_handle(*tab), tab->target_id, parsed->href, limit));
  }
  co_return fail("no tab of this host shows " + origin);
}

}  // namespace velkor::headless
