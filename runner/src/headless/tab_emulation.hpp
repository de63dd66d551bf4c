#pragma once
// Viewport and language emulation of one tab of the command line's page host: the size, touch
// and user agent a viewport asks for, the reset to the engine's own, and the locale a test is
// run in. Each DevTools command and each question to the page waits at most 5 s.
#include <memory>
#include <optional>
#include <string>

#include "headless/host_tab.hpp"
#include "host/page_host.hpp"
#include "model/viewport_run.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::headless {

class HeadlessHost;

/// Sends the viewport's size, touch and user agent to the tab; what the engine did not
/// emulate is noted in the answer, which has no measurement yet. Fails only when an engine that
/// renders pages refuses the size for another reason than not knowing the command.
Async<Result<model::Emulation>> apply_viewport(HeadlessHost& host, std::shared_ptr<HostTab> tab,
                                               model::ViewportSpec viewport);

/// Puts the viewport in force in the tab and measures it; a tab opened at this same viewport
/// has it already and is only measured. None: the engine's own size, touch and user agent
/// again, best effort, with the reset's note.
Async<Result<model::Emulation>> emulate_tab_viewport(HeadlessHost& host,
                                                     std::shared_ptr<HostTab> tab,
                                                     std::optional<model::ViewportSpec> viewport);

/// Sets the tab's locale and announces the language in the user agent override, keeping the
/// user agent in force; fails when the page does not tell its user agent.
Async<Result<Done>> set_tab_locale(HeadlessHost& host, std::shared_ptr<HostTab> tab,
                                   std::optional<std::string> language);

}  // namespace velkor::headless
