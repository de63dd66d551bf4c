/*
 * Has the browser load a URL for one frame and drains the resulting stream into a string. The work
 * runs in three stages: Network.loadNetworkResource yields a stream handle, IO.read is repeated
 * until the end of the file, and IO.close gives the handle back. The read loop never returns
 * directly; it stores its result in a local and breaks, so the close after it is reached whichever
 * way the loop ended.
 */
#include "headless/source_files.hpp"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"
#include "util/digest.hpp"
#include "util/time_limit.hpp"

namespace velkor::headless {
namespace asio = boost::asio;

namespace {

// One budget for the load, the reads and the close together, since the limit wraps the whole
// coroutine.
constexpr auto kSourceLimit = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 1 << 20;

asio::awaitable<Result<std::string>> load_through_tab(CdpSession session, std::string frame_id,
                                                      std::string url, std::size_t limit) {
  json::Value params = {{"frameId", std::move(frame_id)},
                        {"url", url},
                        {"options", {{"disableCache", false}, {"includeCredentials", true}}}};
  auto loaded =
      co_await cdp::cdp_command(session, "Network.loadNetworkResource", std::move(params));
  if (!loaded) co_return fail(loaded.error());
  const json::Value* resource =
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
  // An answer without a status passes. With one, 200 to 299 is accepted and 304, for example, is
  // refused, after closing a stream that came with it.
  if (status && (*status < 200 || *status > 299)) {
    if (stream) {
      json::Value close = json::Value::object();
      close["handle"] = *stream;
      (void)co_await cdp::cdp_command(session, "IO.close", std::move(close));
    }
    co_return fail("the source file answered HTTP " + std::to_string(*status));
  }
  if (!stream) co_return fail("the browser gave no stream for the source file");
  const std::string handle = *stream;
  std::string bytes;
  // What the caller gets if the loop stops without an end of file or a more precise error.
  Result<std::string> outcome = fail("the source file could not be read");
  for (;;) {
    json::Value read = json::Value::object();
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
      // The flag belongs to each chunk, so each is decoded on its own before being appended.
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
    // Checked after appending and before the end-of-file test: exactly `limit` bytes pass, one
    // more fails even in the last chunk, and the buffer can exceed the limit by one chunk.
    if (bytes.size() > limit) {
      outcome = fail("the source file is larger than " + std::to_string(limit) + " bytes");
      break;
    }
    const auto eof = chunk->find("eof");
    if (eof != chunk->end() && eof->is_boolean() && eof->get<bool>()) {
      outcome = std::move(bytes);
      break;
    }
    // An answer with neither data nor an end of file would otherwise repeat the read until the
    // time limit.
    if (!data || data->empty()) break;
  }
  json::Value close = json::Value::object();
  close["handle"] = handle;
  (void)co_await cdp::cdp_command(session, "IO.close", std::move(close));
  co_return outcome;
}

}  // namespace

Async<Result<std::string>> load_source_file(CdpSession session, std::string frame_id,
                                            std::string url, std::size_t limit) {
  co_return co_await util::with_page_timeout(
      kSourceLimit,
      load_through_tab(std::move(session), std::move(frame_id), std::move(url), limit));
}

}  // namespace velkor::headless
