/*
 * Sends the DevTools commands that open a tab, attach a session to it and prepare it for a test.
 * create_attached_tab works on the browser connection and yields the target and session ids; the
 * setup functions then work on a session. Setup can go out as one concurrent group through
 * send_tab_setup, or in steps through enable_network_capture and install_page_scripts. Both ways
 * build their parameters with the same helpers, so network limits and script wrapping stay alike.
 */
#include "headless/browser_commands.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cdp/json_access.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/ws.hpp"
#include "json/value_fwd.hpp"
#include "toolkit_assets.hpp"
#include "util/own_strand.hpp"

namespace velkor::headless {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The browser runs an installed script in every frame, so the test on window.top keeps the body
// out of iframes. The newline before the closing brace matters: without it, a script ending in a
// line comment would swallow the brace.
std::string wrap_top_frame_only(std::string_view script) {
  std::string out = "if (window === window.top) {\n";
  out.append(script);
  out += "\n}";
  return out;
}

// The library's world of a frame holds only the frames' guard: the library reads and acts on the
// top document, reaching same-origin frames from there.
std::string with_frames_guard(std::string_view script) {
  // The else added below joins onto the closing brace that ends this text, so the wrapper must
  // keep ending in that brace.
  std::string out = wrap_top_frame_only(script);
  out += " else {\n";
  out.append(assets::frame_guard_js());
  out += "\n}";
  return out;
}

json::Value add_script_params(std::string_view script, std::optional<std::string_view> world) {
  // The library's world is told by its name; a script for another world, or for none, does nothing
  // in child frames.
  const bool agent = world && *world == cdp::kLibraryWorldName;
  json::Value params = {
      {"source", agent ? with_frames_guard(script) : wrap_top_frame_only(script)}};
  // Without worldName the browser runs the script in the page's own world.
  if (world) params["worldName"] = std::string(*world);
  return params;
}

// Sizes are in bytes: the total holds ten bodies of the largest size allowed.
json::Value network_capture_params() {
  return {
      {"maxTotalBufferSize", 1000000}, {"maxResourceBufferSize", 100000}, {"maxPostDataSize", 0}};
}

// Dedicated and shared workers only; each waits until its network reporting is on.
json::Value worker_attach_params() {
  // Filter entries are tried in order and the first match decides, so the exclude entry without a
  // type must stay last; placed first, it would shut out the workers too. A worker held at its
  // start runs once its session gets Runtime.runIfWaitingForDebugger.
  return {
      {"autoAttach", true},
      {"waitForDebuggerOnStart", true},
      {"flatten", true},
      {"filter", json::Value::array(
                     {{{"type", "worker"}}, {{"type", "shared_worker"}}, {{"exclude", true}}})}};
}

}  // namespace

// Races the command against a timer: whichever ends first cancels the other. The arguments are
// taken by value because the coroutine owns them while it is suspended.
asio::awaitable<void> send_ignored(std::shared_ptr<engine::CdpConnection> connection,
                                   std::string method, json::Value params,
                                   std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = util::on_own_strand(
      engine::send_cdp_command(std::move(connection), std::move(method), std::move(params)) ||
      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  (void)co_await std::move(raced);
}

asio::awaitable<Result<Done>> enable_network_capture(CdpSession& session) {
  // A failure here returns at once, and worker attachment is then not sent.
  auto enabled = co_await cdp::cdp_command(session, "Network.enable", network_capture_params());
  if (!enabled) co_return fail(enabled.error());
  (void)co_await cdp::cdp_command(session, "Target.setAutoAttach", worker_attach_params());
  co_return Done{};
}

// Scripts installed before a failing one stay installed.
asio::awaitable<Result<Done>> install_page_scripts(CdpSession& session,
                                                   std::vector<ScriptToInstall> scripts) {
  for (const auto& script : scripts) {
    auto installed = co_await cdp::cdp_command(session, "Page.addScriptToEvaluateOnNewDocument",
                                               add_script_params(script.text, script.world));
    if (!installed) co_return fail(installed.error());
  }
  co_return Done{};
}

asio::awaitable<TabSetupResults> send_tab_setup(CdpSession session, std::string capture,
                                                std::string_view page_library) {
  // Each concurrent command gets a session object of its own, held in this frame until the whole
  // group is done.
  CdpSession network_session = session;
  CdpSession attach_session = session;
  CdpSession scripts_session = session;
  CdpSession agent_session = session;
  auto setup = util::on_own_strand(
      cdp::cdp_command(session, "Page.enable", json::Value::object()) &&
      cdp::cdp_command(network_session, "Network.enable", network_capture_params()) &&
      cdp::cdp_command(attach_session, "Target.setAutoAttach", worker_attach_params()) &&
      cdp::cdp_command(scripts_session, "Page.addScriptToEvaluateOnNewDocument",
                       add_script_params(capture, std::nullopt)) &&
      cdp::cdp_command(agent_session, "Page.addScriptToEvaluateOnNewDocument",
                       add_script_params(page_library, cdp::kLibraryWorldName)));
  // The results come in the order of the operands above. A browser error arrives as a value and
  // not as an exception, so one failed command does not cancel the others.
  auto [enabled, network_enabled, attached, installed_capture, installed_agent] =
      co_await std::move(setup);
  (void)attached;
  TabSetupResults out;
  out.page = std::move(enabled);
  if (!network_enabled) out.network = fail(std::move(network_enabled.error()));
  // When both scripts fail, the capture script's error is the one reported.
  if (!installed_capture) {
    out.installed = fail(std::move(installed_capture.error()));
  } else if (!installed_agent) {
    out.installed = fail(std::move(installed_agent.error()));
  }
  co_return out;
}

// The target must exist before it can be attached to. A flat session shares the browser's
// connection, and its commands are told apart by the session id.
asio::awaitable<Result<MadeTab>> create_attached_tab(
    std::shared_ptr<engine::CdpConnection> connection, json::Value create) {
  auto created =
      co_await engine::send_cdp_command(connection, "Target.createTarget", std::move(create));
  if (!created) co_return fail(Error::Kind::engine, std::move(created.error()).text());
  const std::string* target = cdp::json_string(*created, "targetId");
  if (!target) co_return fail(Error::Kind::engine, "the browser opened no tab");
  MadeTab tab;
  tab.target_id = *target;
  json::Value attach = {{"targetId", tab.target_id}, {"flatten", true}};
  auto attached =
      co_await engine::send_cdp_command(connection, "Target.attachToTarget", std::move(attach));
  if (!attached) co_return fail(Error::Kind::engine, std::move(attached.error()).text());
  const std::string* session = cdp::json_string(*attached, "sessionId");
  if (!session) co_return fail(Error::Kind::engine, "the browser did not attach to the new tab");
  tab.session_id = *session;
  co_return tab;
}

}  // namespace velkor::headless
