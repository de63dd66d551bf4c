#pragma once
// The tab tools the dispatcher does itself: listing the tabs a session may use (with each
// tab's claim), opening a tab and waiting for its page, bringing a tab to the front, and the
// shared reading of a tab's address.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/dispatch.hpp"

namespace velkor::tools {

/// Whether a tab's URL passes list_tabs' filter: a bare origin (path "/", no query or
/// fragment) matches every URL of that origin; any other filter is a byte prefix.
bool url_filter_matches(std::string_view tab_url, std::string_view filter);

/// Whether the tab is someone else's for a caller with an owner key: it has another owner's
/// claim that refuses the caller a snapshot.
bool tab_hidden_from_caller(const ToolContext& context,
                            const std::optional<std::string>& caller_owner_key,
                            std::string_view tab_id);

/// How open_tab's wait for the new page ended: loaded, not loaded by the limit, or unknown
/// (the page state could not be read).
enum class ReadyState : std::uint8_t { loaded, not_loaded, unknown };

/// Polls the tab every 150 ms until its document is complete (by the page host and the agent
/// library's `info`), the limit passes, or the page state cannot be read.
Async<ReadyState> wait_ready_state(ToolContext context, std::string tab_id,
                                   std::chrono::milliseconds limit);

/// The tab's current address: the page host's page state, else its entry in the tab list, else
/// "the tab's address cannot be read".
Async<Result<std::string>> tab_url(host::PageHost& host, std::string tab_id);

void register_tab_tools(ToolRegistry& registry);

}  // namespace velkor::tools
