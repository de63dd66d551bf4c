#pragma once
// The stream listing: the tab's WebSockets, EventSources and streamed fetches as the page
// recorder lists them, with the sockets only DevTools saw, every entry checked and bounded
// (the page's list is untrusted); and the streams_list tool over it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::streams {

/// The most entries a listing keeps.
inline constexpr std::size_t kMaxListedStreams = 200;

/// The checked StreamInfo of one raw entry (only its known keys, texts cleaned and cut,
/// numbers whole and capped), or nothing when its id or kind is not acceptable.
std::optional<json::Value> parse_stream_info(const json::Value& entry);

/// The tab's streams in the recorders' order, at most 200, or the stream request's error.
Async<Result<std::vector<json::Value>>> list_streams(host::PageHost& host, std::string tab_id);

/// The body of streams_list.
Async<tools::ToolResult> streams_list_tool(const tools::ToolCall& call);

}  // namespace velkor::streams
