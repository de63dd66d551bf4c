/*
 * Sends viewport, touch, user agent and locale overrides to a tab and records in its HostTab what
 * is in force. The recorded state links the operations: applying a viewport remembers the engine's
 * own user agent, a reset restores it, and the language stored by a locale change is announced
 * again by that reset. A first request for the viewport a tab was opened at is answered from the
 * stored opening result. The mutex is held only in short scopes that end before the next co_await,
 * because a coroutine may resume on another thread, which must not unlock it.
 */
#include "headless/tab_emulation.hpp"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "cdp/emulation.hpp"
#include "engine/cdp_reply.hpp"
#include "headless/headless_host.hpp"
#include "json/value.hpp"
#include "util/time_limit.hpp"

namespace velkor::headless {

namespace {

// Counts per command, so waits add up: applying a viewport with a user agent can make four of
// them, up to 20 s, and measuring it adds a fifth.
constexpr auto kEmulationLimit = std::chrono::seconds(5);

constexpr const char* kNoUserAgent = "the page did not tell its user agent";
constexpr const char* kResetNote = "reset to the engine's own viewport";

}  // namespace

Async<Result<model::Emulation>> apply_viewport(HeadlessHost& host, std::shared_ptr<HostTab> tab,
                                               model::ViewportSpec viewport) {
  using model::EmulationState;
  const CdpSession session = host.session_handle(*tab);
  model::Emulation emulation;

  // Set in advance and turned to notEmulated below if the override is refused; a viewport without
  // a user agent leaves the field at its default.
  if (viewport.userAgent) emulation.userAgent = EmulationState::emulated;
  auto sized = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setDeviceMetricsOverride",
                                       cdp::device_metrics_params(viewport)));
  if (!sized) {
    // This return comes before anything is stored, so after a refused size the tab still records
    // the previous viewport. An engine that renders no pages, or does not know the command, goes
    // on with notes instead.
    if (host.renders_pages() && sized.error().kind != Error::Kind::unsupported)
      co_return fail(sized.error());
    emulation.size = EmulationState::notEmulated;
    emulation.dpr = EmulationState::notEmulated;
    emulation.notes.push_back("this engine did not emulate the size and DPR (" +
                              sized.error().text() + ")");
  }

  {
    // Recorded even when the size was only noted as not emulated. A stored opening result
    // describes an earlier request and is dropped here.
    std::lock_guard lock(tab->user_agent_mutex);
    tab->emulated_viewport = viewport;
    tab->opening_emulation.reset();
  }

  auto touched = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setTouchEmulationEnabled",
                                       cdp::touch_emulation_params(viewport.touch)));
  if (!touched) {
    emulation.touch = EmulationState::notEmulated;
    emulation.notes.push_back("this engine did not emulate touch (" + touched.error().text() + ")");
  }

  if (viewport.userAgent) {
    // The engine's own user agent has to be read before the override below goes out, since
    // afterwards the page would report the emulated one. Failing to read it does not stop the
    // emulation.
    bool known = false;
    {
      std::lock_guard lock(tab->user_agent_mutex);
      known = tab->engine_user_agent.has_value();
    }
    if (!known) {
      auto own = co_await util::with_page_timeout(
          kEmulationLimit, host.call_in_library_world(tab, cdp::kUserAgentQuery, {}));
      if (own && *own && !(*own)->empty()) {
        std::lock_guard lock(tab->user_agent_mutex);
        // Looked at again because the lock was released during the query and another call may have
        // stored a value meanwhile; the first one stays.
        if (!tab->engine_user_agent) tab->engine_user_agent = std::move(**own);
      }
    }
    json::Value params = {{"userAgent", *viewport.userAgent}};
    auto agent = co_await util::with_page_timeout(
        kEmulationLimit,
        session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
    if (agent) {
      // Set only once the override was accepted, so that a reset does not replace a user agent
      // that was never changed.
      std::lock_guard lock(tab->user_agent_mutex);
      tab->user_agent_emulated = true;
    } else {
      emulation.userAgent = EmulationState::notEmulated;
      emulation.notes.push_back("this engine did not emulate the user agent (" +
                                agent.error().text() + ")");
    }
  }

  co_return emulation;
}

Async<Result<model::Emulation>> emulate_tab_viewport(HeadlessHost& host,
                                                     std::shared_ptr<HostTab> tab,
                                                     std::optional<model::ViewportSpec> viewport) {
  const CdpSession session = host.session_handle(*tab);
  model::Emulation emulation;

  if (!viewport) {
    // A reset is best effort: whatever the engine answers, the tab is meant to be back.
    (void)co_await util::with_page_timeout(
        kEmulationLimit,
        session_command(session, "Emulation.clearDeviceMetricsOverride", json::Value::object()));
    (void)co_await util::with_page_timeout(
        kEmulationLimit, session_command(session, "Emulation.setTouchEmulationEnabled",
                                         cdp::touch_emulation_params(false)));
    // Clearing the size leaves an emulated user agent in force; put the engine's own back,
    // still announcing the language a locale set (the override replaces both at once).
    std::optional<std::string> own_agent;
    std::optional<std::string> language;
    {
      std::lock_guard lock(tab->user_agent_mutex);
      // Stays empty when no user agent was emulated or the engine's own was never learned; then no
      // override is sent below. The flag and the language are handled under the same lock so that
      // they belong together.
      if (tab->user_agent_emulated) own_agent = tab->engine_user_agent;
      tab->user_agent_emulated = false;
      language = tab->announced_language;
    }
    if (own_agent) {
      json::Value params = {{"userAgent", *own_agent}};
      if (language) params["acceptLanguage"] = cdp::accept_language_for(language);
      (void)co_await util::with_page_timeout(
          kEmulationLimit,
          session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
    }
    {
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
    // Taken out as it is used: a second request for the same viewport finds nothing stored and
    // sends the commands again.
    if (tab->opening_emulation && tab->emulated_viewport == viewport)
      applied = std::exchange(tab->opening_emulation, std::nullopt);
  }
  if (!applied) {
    auto sent = co_await apply_viewport(host, tab, *viewport);
    if (!sent) co_return fail(sent.error());
    applied = std::move(*sent);
  }
  emulation = std::move(*applied);

  auto measured = co_await util::with_page_timeout(
      kEmulationLimit, host.call_in_library_world(tab, cdp::kViewportMeasurement, {}));
  // A failed, empty or unparsable measurement is not an error; the answer then simply carries no
  // measured size.
  if (measured && *measured) {
    if (const auto value = velkor::json::parse(**measured))
      emulation.measured = cdp::parse_viewport_size(*value);
  }
  co_return emulation;
}

Async<Result<Done>> set_tab_locale(HeadlessHost& host, std::shared_ptr<HostTab> tab,
                                   std::optional<std::string> language) {
  // Asked first because the user agent override cannot be sent without a user agent, and so that a
  // silent page fails the call before any override has changed.
  auto user_agent = co_await util::with_page_timeout(
      kEmulationLimit, host.call_in_library_world(tab, cdp::kUserAgentQuery, {}));
  if (!user_agent) co_return fail(user_agent.error());
  if (!*user_agent || (*user_agent)->empty()) co_return fail(kNoUserAgent);

  const CdpSession session = host.session_handle(*tab);
  auto located = co_await util::with_page_timeout(
      kEmulationLimit, session_command(session, "Emulation.setLocaleOverride",
                                       cdp::locale_override_params(language)));
  if (!located) co_return fail(located.error());
  // The user agent goes out unchanged so that an emulated one stays in force.
  json::Value params = {{"userAgent", **user_agent},
                        {"acceptLanguage", cdp::accept_language_for(language)}};
  auto announced = co_await util::with_page_timeout(
      kEmulationLimit,
      session_command(session, "Emulation.setUserAgentOverride", std::move(params)));
  if (!announced) co_return fail(announced.error());
  {
    // Reached only after both commands succeeded; an empty language clears the stored one, and a
    // later reset then announces none.
    std::lock_guard lock(tab->user_agent_mutex);
    tab->announced_language = std::move(language);
  }
  co_return Done{};
}

}  // namespace velkor::headless
