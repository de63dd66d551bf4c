#pragma once
// Whether a URL lies in a protected env of any project this session knows. Tools that would put
// files from this computer into a page, send messages into a page's services, or send anything
// but a read from a page ask before they act; each decides what to refuse. Every configuration
// is read again on each call (on the blocking pool), so an edit takes effect at once.
#include <string>

#include "tools/dispatch.hpp"

namespace velkor::tools {

struct ProtectedEnvCheck {
  bool is_protected = false;  ///< some readable configuration puts the URL in a protected env
  bool unreadable = false;    ///< some configuration exists but could not be read or parsed
};

/// Looks at the projects of the sessions' cached roots, the calling session's client roots and
/// the host's project folder (each existing folder once, links left out) and answers both flags;
/// the URL test is `project::is_protected_url`. Never fails: when the check itself cannot
/// finish, the answer is protected and unreadable.
Async<ProtectedEnvCheck> protected_env_of_url(ToolContext context, std::string url);

}  // namespace velkor::tools
