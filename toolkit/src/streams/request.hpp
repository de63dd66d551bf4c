#pragma once
// The one host operation behind the stream tools: a stream request (the JSON object that the
// capture script's `streams` entry reads: {"op":"list"}, {"op":"messages",…}, {"op":"send",…})
// goes to the tab's page, and what only the DevTools recorder saw is merged into the answer:
// DevTools-only sockets join a list, their messages join a read of all streams, and a read of
// one DevTools-recorded socket is answered by the host alone. Callers see one stream model
// whatever recorded a stream.
//
// The page's answer is untrusted: it must be JSON and shorter than 25165825 bytes, and every
// error text, the page's own included, is cleaned and cut to 500 characters.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::cdp {
struct DevtoolsStreamRegistry;
}

namespace velkor::streams {

/// How long the page may take to answer one stream request.
inline constexpr std::chrono::seconds kStreamRequestLimit{8};
/// The largest answer accepted, in bytes (24 MiB).
inline constexpr std::size_t kMaxStreamAnswerBytes = 25165824;

inline constexpr const char* kDevtoolsOnlyStream =
    "this socket was only seen by the browser's DevTools protocol (it lives in a Worker or was "
    "opened before capture): stream_send only works on a WebSocket the page opened in its main "
    "frame";
inline constexpr const char* kCaptureNotRunning =
    "stream capture is not running in this page: Developer mode's page capture is off for this "
    "tab or the document has not loaded it yet (reload the tab)";

/// Sends the request to the tab's page (at most 8 s) and merges in the DevTools recorder's
/// streams; answers the parsed answer or the error text (see the module comment).
Async<Result<json::Value>> stream_request(host::PageHost& host, std::string tab_id,
                                          json::Value request);

}  // namespace velkor::streams
