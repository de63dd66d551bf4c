#pragma once
// Who may use a tab that another session opened: whether a call only reads the page (its
// row's `read_only` column), and the refusal an agent gets when it touches a tab it does not own.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"

namespace velkor::server {

/// Which session holds a tab.
struct TabClaim {
  std::string owner;                ///< owner key of the claiming session
  std::optional<std::string> name;  ///< that session's display name at claim time
};

/// True exactly for the tools whose row says they only read a page (whole, case-sensitive
/// names).
bool is_read_only_tool(std::string_view tool);

/// Whether this call of `tool` only reads the tab. A read-only tool's call does, except a
/// layout_check that resizes the tab (a `viewport` other than null) or draws its outlines on the
/// page (`screenshot` true): those change what the tab's owner sees while they run.
bool call_only_reads(std::string_view tool, const json::Value& args);

/// Nothing when the call may go on: the tab has no claim, or the caller's owner key equals the
/// claim's byte for byte. Otherwise the refusal text that names the tab (its first 80
/// characters), the owner and the tool, worded by `read_only`.
///
/// A caller without an owner key is not the owner and is refused like any other session: a
/// missing key must never open someone else's tab. The person at the host application, who
/// may use every tab, is let through by the server state before it asks here.
std::optional<std::string> tab_claim_refusal(const std::optional<TabClaim>& claim,
                                             const std::optional<std::string>& caller_owner_key,
                                             bool read_only, std::string_view tool,
                                             std::string_view tab_id);

}  // namespace velkor::server
