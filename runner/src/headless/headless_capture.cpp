// Screenshots, language and trusted input of the headless host: each operation looks the tab
// up, then drives it through its DevTools session under the operation's own time limit.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "cdp/emulation.hpp"
#include "cdp/input.hpp"
#include "cdp/screenshot.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/ws.hpp"
#include "headless/headless_host.hpp"
#include "json/value.hpp"
#include "util/time_limit.hpp"

namespace velkor::headless {
namespace asio = boost::asio;
using json = nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {

// Each limit covers one awaited step, not a whole operation: a full-page screenshot of a tab that
// opened a popup has three such steps, so it can take up to 45 seconds.
constexpr auto kCaptureLimit = std::chrono::seconds(15);
constexpr auto kEmulationLimit = std::chrono::seconds(5);
constexpr auto kInputLimit = std::chrono::seconds(20);

constexpr const char* kNoScreenshots =
    "this engine (Lightpanda) does not render pages: no screenshots; the run keeps DOM "
    "snapshots instead";
constexpr const char* kNoRegionScreenshots =
    "this engine (Lightpanda) does not render pages: no screenshots";
constexpr const char* kNoUserAgent = "the page did not tell its user agent";
constexpr const char* kResetNote = "reset to the engine's own viewport";

// The session is held by the coroutine frame, so it lives as long as the command it sends.
asio::awaitable<Result<json>> session_command(CdpSession session, std::string method, json params) {
  co_return co_await cdp::cdp_command(session, std::move(method), std::move(params));
}

// Takes the session by value, as session_command does, so that it outlives the capture even though
// the caller passes a temporary.
asio::awaitable<Result<std::string>> page_image(CdpSession session,
                                                std::optional<double> page_height) {
  co_return co_await cdp::capture_page_image(session, page_height);
}

asio::awaitable<Result<std::string>> region_image(CdpSession session,
                                                  host::ScreenshotRegion region) {
  co_return co_await cdp::capture_region_image(session, region);
}

// The input moves into this frame, which keeps it alive until the last event of it has been sent.
asio::awaitable<Result<Done>> trusted_input(CdpSession session, host::TrustedInput input) {
  co_return co_await cdp::send_trusted_input(session, std::move(input));
}

// A hidden tab draws no frame for a screenshot to take; a failure here is left to the capture.
asio::awaitable<void> bring_to_front(CdpSession session) {
  (void)co_await util::with_page_timeout(
      kCaptureLimit, session_command(session, "Page.bringToFront", json::object()));
}

}  // namespace

// The check for a rendering engine comes before the tab lookup, so an engine that draws nothing
// gives the same answer for an unknown tab id.
Async<Result<std::string>> HeadlessHost::capture_screenshot(std::string tab_id, bool full_page) {
  if (!renders_pages_) co_return fail(kNoScreenshots);
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  // A popup can leave the tab that opened it hidden. Other tabs skip this extra command.
  if ((*tab)->opened_popup.load()) co_await bring_to_front(session_handle(**tab));
  // Stays empty for a shot that is not of the full page; the page is then not asked for its
  // height.
  std::optional<double> page_height;
  if (full_page) {
    // The height is asked of the page itself, so a hung page must meet the capture's own
    // limit here too, not only the connection's much longer one.
    auto answer = co_await util::with_page_timeout(
        kCaptureLimit, call_in_agent_world(*tab, cdp::kPageHeightQuery, {}));
    // An unanswered height query ends the operation, rather than falling back to a smaller
    // picture.
    if (!answer) co_return fail(answer.error());
    page_height = cdp::usable_page_height(*answer);
  }
  co_return co_await util::with_page_timeout(kCaptureLimit,
                                             page_image(session_handle(**tab), page_height));
}

Async<Result<std::string>> HeadlessHost::capture_region_screenshot(std::string tab_id,
                                                                   host::ScreenshotRegion region) {
  if (!renders_pages_) co_return fail(kNoRegionScreenshots);
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  // The region shot needs a visible tab for the same reason as the page shot, but it asks the page
  // nothing beforehand.
  if ((*tab)->opened_popup.load()) co_await bring_to_front(session_handle(**tab));
  co_return co_await util::with_page_timeout(kCaptureLimit,
                                             region_image(session_handle(**tab), region));
}

// Sends size, touch and user agent in turn and gathers what the engine refused as notes. A refused
// size can end the call with an error; a refused touch or user agent is noted and the rest goes
// on.
Async<Result<model::Emulation>> HeadlessHost::apply_viewport(std::shared_ptr<HostTab> tab,
                                                             model::ViewportSpec viewport) {
  using model::EmulationState;
  const CdpSession session = session_handle(*tab);
  model::Emulation emulation;

  // Set ahead of the command and taken back below if the engine refuses the override.
  if (viewport.userAgent) emulation.userAgent = EmulationState::emulated;
  auto sized = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setDeviceMetricsOverride",
                                       cdp::device_metrics_params(viewport)));
  if (!sized) {
    // A rendering engine that knows the command but rejects it is a real failure. An engine
    // without the command, or one that renders nothing, goes on with size and DPR marked as not
    // emulated.
    if (renders_pages_ && !engine::is_unknown_method_error(sized.error()))
      co_return fail(sized.error());
    emulation.size = EmulationState::notEmulated;
    emulation.dpr = EmulationState::notEmulated;
    emulation.notes.push_back("this engine did not emulate the size and DPR (" + sized.error() +
                              ")");
  }

  {
    // Stored after the size step, so a call that failed there leaves the earlier record untouched.
    // The result kept from the tab's opening is dropped, because it may describe another viewport.
    // The lock ends with this block: it must not be held across a co_await, where the coroutine
    // may resume on another thread.
    std::lock_guard lock(tab->user_agent_mutex);
    tab->emulated_viewport = viewport;
    tab->opening_emulation.reset();
  }

  auto touched = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setTouchEmulationEnabled",
                                       cdp::touch_emulation_params(viewport.touch)));
  if (!touched) {
    emulation.touch = EmulationState::notEmulated;
    emulation.notes.push_back("this engine did not emulate touch (" + touched.error() + ")");
  }

  if (viewport.userAgent) {
    // The engine's own user agent has to be read before the first override, since afterwards the
    // page reports the emulated one. Once stored it is not asked for again, so a second viewport
    // cannot replace it with the first one's agent.
    bool known = false;
    {
      std::lock_guard lock(tab->user_agent_mutex);
      known = tab->engine_user_agent.has_value();
    }
    if (!known) {
      auto own = co_await util::with_page_timeout(
          kEmulationLimit, call_in_agent_world(tab, cdp::kUserAgentQuery, {}));
      // Three things can be missing: the answer within the limit, a value in it, and text in that
      // value. None of them stops the override.
      if (own && *own && !(*own)->empty()) {
        std::lock_guard lock(tab->user_agent_mutex);
        // Checked again because the lock was free during the query and another call may have
        // stored a value; the first one stays.
        if (!tab->engine_user_agent) tab->engine_user_agent = std::move(**own);
      }
    }
    json params = {{"userAgent", *viewport.userAgent}};
    auto agent = co_await util::with_page_timeout(
        kEmulationLimit,
        session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
    if (agent) {
      std::lock_guard lock(tab->user_agent_mutex);
      // A later reset reads this flag to decide whether there is a user agent to put back.
      tab->user_agent_emulated = true;
    } else {
      emulation.userAgent = EmulationState::notEmulated;
      emulation.notes.push_back("this engine did not emulate the user agent (" + agent.error() +
                                ")");
    }
  }

  co_return emulation;
}

// Without a viewport this resets the tab; with one it applies the viewport, or takes over the
// result from the tab's opening, and then measures the page.
Async<Result<model::Emulation>> HeadlessHost::emulate_viewport(
    std::string tab_id, std::optional<model::ViewportSpec> viewport) {
  auto found = find_tab(tab_id);
  if (!found) co_return fail(found.error());
  // The shared pointer keeps the tab alive through the awaits below, even if the host lets go of
  // it meanwhile.
  const std::shared_ptr<HostTab> tab = std::move(*found);
  const CdpSession session = session_handle(*tab);
  model::Emulation emulation;

  if (!viewport) {
    // A reset is best effort: whatever the engine answers, the tab is meant to be back.
    (void)co_await util::with_page_timeout(
        kEmulationLimit,
        session_command(session, "Emulation.clearDeviceMetricsOverride", json::object()));
    (void)co_await util::with_page_timeout(
        kEmulationLimit, session_command(session, "Emulation.setTouchEmulationEnabled",
                                         cdp::touch_emulation_params(false)));
    // Clearing the size leaves an emulated user agent in force; put the engine's own back,
    // still announcing the language a locale set (the override replaces both at once).
    std::optional<std::string> own_agent;
    std::optional<std::string> language;
    {
      std::lock_guard lock(tab->user_agent_mutex);
      // Copied under the lock and sent after it is released. Since the flag is cleared here, a
      // second reset in a row sends no user agent.
      if (tab->user_agent_emulated) own_agent = tab->engine_user_agent;
      tab->user_agent_emulated = false;
      language = tab->announced_language;
    }
    if (own_agent) {
      json params = {{"userAgent", *own_agent}};
      // Left out when no locale was set, so the override then names the user agent alone.
      if (language) params["acceptLanguage"] = cdp::accept_language_for(language);
      (void)co_await util::with_page_timeout(
          kEmulationLimit,
          session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
    }
    {
      // With both records cleared, emulated_viewport reports none, and the next viewport is
      // applied in full.
      std::lock_guard lock(tab->user_agent_mutex);
      tab->emulated_viewport.reset();
      tab->opening_emulation.reset();
    }
    emulation.notes.push_back(kResetNote);
    co_return emulation;
  }

  // A tab opened at this viewport has it in force already: only the measurement is new.
  std::optional<model::Emulation> applied;
  {
    std::lock_guard lock(tab->user_agent_mutex);
    // The opening's result serves once: the exchange empties it, so asking again for the same
    // viewport sends the commands again. A viewport that differs from the tab's also takes the
    // full path.
    if (tab->opening_emulation && tab->emulated_viewport == viewport)
      applied = std::exchange(tab->opening_emulation, std::nullopt);
  }
  if (!applied) {
    auto sent = co_await apply_viewport(tab, *viewport);
    if (!sent) co_return fail(sent.error());
    applied = std::move(*sent);
  }
  emulation = std::move(*applied);

  auto measured = co_await util::with_page_timeout(
      kEmulationLimit, call_in_agent_world(tab, cdp::kViewportMeasurement, {}));
  // Measuring is optional: on a timeout, an empty answer or text that is not JSON, the measured
  // size stays unset and the call still succeeds.
  if (measured && *measured) {
    if (const auto value = velkor::json::parse(**measured))
      emulation.measured = cdp::parse_viewport_size(*value);
  }
  co_return emulation;
}

// Stores the setting and touches no open tab; an empty value clears it. It is guarded by
// context_mutex_, not by a tab's own mutex.
void HeadlessHost::open_tabs_at_viewport(std::optional<model::ViewportSpec> viewport) {
  std::lock_guard lock(context_mutex_);
  opening_viewport_ = std::move(viewport);
}

// An unknown tab and a tab without emulation both give an empty result. The value is copied while
// the lock is held, so the caller can use it freely.
std::optional<model::ViewportSpec> HeadlessHost::emulated_viewport(std::string_view tab_id) const {
  auto tab = find_tab(tab_id);
  if (!tab) return std::nullopt;
  std::lock_guard lock((*tab)->user_agent_mutex);
  return (*tab)->emulated_viewport;
}

// Sets the locale first and then the language announced to servers. The second command cannot go
// out without a user agent, so the current one is read before anything is changed.
Async<Result<Done>> HeadlessHost::set_locale(std::string tab_id,
                                             std::optional<std::string> language) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  // This gives the agent in force now, be it the engine's own or an emulated one.
  auto user_agent = co_await util::with_page_timeout(
      kEmulationLimit, call_in_agent_world(*tab, cdp::kUserAgentQuery, {}));
  if (!user_agent) co_return fail(user_agent.error());
  // Stopping here leaves the tab's locale as it was.
  if (!*user_agent || (*user_agent)->empty()) co_return fail(kNoUserAgent);

  const CdpSession session = session_handle(**tab);
  auto located = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setLocaleOverride",
                                       cdp::locale_override_params(language)));
  if (!located) co_return fail(located.error());
  // The user agent goes out unchanged so that an emulated one stays in force.
  json params = {{"userAgent", **user_agent},
                 {"acceptLanguage", cdp::accept_language_for(language)}};
  auto announced = co_await util::with_page_timeout(
      kEmulationLimit,
      session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
  if (!announced) co_return fail(announced.error());
  {
    // Recorded once both commands have succeeded; a viewport reset reads it so that restoring the
    // user agent keeps the language.
    std::lock_guard lock((*tab)->user_agent_mutex);
    (*tab)->announced_language = std::move(language);
  }
  co_return Done{};
}

// One limit covers the whole input, however many events it is made of.
Async<Result<Done>> HeadlessHost::dispatch_trusted_input(std::string tab_id,
                                                         host::TrustedInput input) {
  auto tab = find_tab(tab_id);
  if (!tab) co_return fail(tab.error());
  co_return co_await util::with_page_timeout(
      kInputLimit, trusted_input(session_handle(**tab), std::move(input)));
}

}  // namespace velkor::headless
