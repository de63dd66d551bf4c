#pragma once
// Whether a URL lies in a protected env of any project this session knows. Tools that would
// send messages or files into a page's services ask before they act; every configuration is
// read again on each call (on the blocking pool), so an edit takes effect at once.
#include <string>
#include <string_view>

#include "project/config.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

struct ProtectedEnvCheck {
  bool is_protected = false;  ///< some readable configuration puts the URL in a protected env
  bool unreadable = false;    ///< some configuration exists but could not be read or parsed
};

/// True when the URL is http(s) with a host and some protected env of the configuration has a
/// base URL on the same host (scheme and port are not compared).
bool is_protected_url(const project::ProjectConfig& config, std::string_view url);

/// Looks at the projects of the sessions' roots, the calling session's client roots and the
/// host's project folder (each existing folder once, links left out). Never fails: when the
/// configurations cannot be read at all, the answer is protected and unreadable.
Async<ProtectedEnvCheck> protected_env_of_url(ToolContext context, std::string url);

}  // namespace velkor::tools
