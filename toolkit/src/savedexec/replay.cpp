#include "savedexec/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "guide/loading.hpp"
#include "guide/strings.hpp"
#include "json/value_fwd.hpp"
#include "saved/project_info.hpp"
#include "script/run.hpp"
#include "script/serve_tools.hpp"
#include "server/readers.hpp"
#include "testexec/guard.hpp"
#include "testexec/ops.hpp"
#include "testexec/protection.hpp"
#include "tools/gate.hpp"
#include "tools/projects.hpp"
#include "util/diagnostic.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace velkor::savedexec {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxSlowMoMs = 5000;

// Runs `work` on the blocking pool; the pool's own failure becomes the answer.
template <class T, class Work>
Async<Result<T>> on_blocking_pool(const tools::ToolContext& context, Work work) {
  std::optional<Result<T>> out;
  auto ran = co_await context.server().run_blocking([&] { out.emplace(work()); });
  if (!ran) co_return fail(ran.error());
  if (!out) co_return fail("the background task gave no answer");
  co_return std::move(*out);
}

// Outside the coroutines: g++ 12 cannot build a braced field list inside one.
void log_failure(std::string_view message, const std::string& error) {
  util::emit_diagnostic(util::DiagnosticLevel::debug, message, {{"error", error}});
}

// Whether this build has a handler for the tool.
bool tool_is_built(std::string_view name) {
  const catalog::ToolSpec* spec = catalog::find_tool_spec(name);
  return spec != nullptr && tools::tool_registry().find(*spec) != nullptr;
}

// A reload through the page host itself, for a build without the reload tool: it waits until
// the new document reports itself complete (at most 15 s), so the script starts on it.
Async<Result<Done>> reload_with_host(tools::ToolContext context, std::string tab) {
  auto started = co_await context.host().navigate_tab(tab, host::NavAction());
  if (!started) co_return fail(started.error());
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The old document may still answer at first; a loading state, or a quiet second, tells
  // that the navigation has taken over.
  bool seen_loading = false;
  const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = co_await context.host().page_state(tab);
    if (state && state->loading) seen_loading = true;
    if (state && !state->loading &&
        (seen_loading || std::chrono::steady_clock::now() > quiet_until))
      co_return Done{};
    timer.expires_after(std::chrono::milliseconds(25));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return fail("the page did not finish loading within 15 s");
}

// The page reload after an override, made only in a tab the preparation opened itself; a
// failed reload is only told to the diagnostic log, the replay runs on the page as it is.
Async<void> reload_opened_tab(tools::ToolContext context, std::string replay_id, std::string tab,
                              std::string diagnostic) {
  if (!tool_is_built("reload")) {
    auto reloaded = co_await reload_with_host(context, tab);
    if (!reloaded) log_failure(diagnostic, reloaded.error().text());
    co_return;
  }
  json::Value args = json::Value::object();
  args["tabId"] = tab;
  std::string name = "reload";
  auto answer = co_await script::call_tool_from_script(std::move(name), std::move(args), context,
                                                       std::move(replay_id), std::nullopt, nullptr);
  if (!answer) log_failure(diagnostic, answer.error().text());
}

// The texts of a refused preparation, built outside the coroutine (g++ 12 cannot take a
// format string's literal into a coroutine frame).
Error missing_tab_error(std::string_view tab_id) {
  return tools::tab_gone_error(util::clip_text(tab_id, 80, false));
}

std::string viewport_failed_text(const model::ViewportSpec& viewport, std::string_view error) {
  return fmt::format("could not set viewport {}: {}", layout::viewport_label(viewport), error);
}

std::string locale_note_text(std::string_view error, guide::Lang lang) {
  return fmt::format(
      "locale not applied on this engine ({}): the app under test renders in its own "
      "language, only the guide's texts are in {}",
      error, guide::guide_strings(lang).language_name);
}

std::string undeclared_credential_text(std::string_view name) {
  return fmt::format(
      "the test uses credential {}, which the project's .velkor/config.json does not declare",
      name);
}

// The tab open_tab answered with.
std::optional<std::string> opened_tab_id(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("tabId");
  if (id == answer.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A saved test as found, and its project's configuration (empty outside a project).
struct LoadedTest {
  LoadedTest() = default;  // no aggregate: g++ 12 miscompiles aggregates in coroutines
  saved::FoundTest found;
  project::ProjectConfig config;
};

// How far the header lets a readOnly test go, as every protection check reads it. The header
// is trusted here as the repository's reviewed code: a human author or an explicit approval is
// what lets a readOnly test onto a protected env.
struct ReadOnlyStanding {
  ReadOnlyStanding() = default;  // no aggregate, as above
  bool approved = false;
  project::ReadOnlyState state = project::ReadOnlyState::not_read_only;
};

ReadOnlyStanding read_only_standing(const saved::Meta& meta) {
  ReadOnlyStanding standing;
  standing.approved = counts_as_read_only_approved(meta);
  standing.state = meta.read_only ? project::ReadOnlyState::header_not_approved
                                  : project::ReadOnlyState::not_read_only;
  return standing;
}

// What the request and the test settle about the run itself.
struct ReplayOptions {
  ReplayOptions() = default;  // no aggregate, as above
  std::optional<model::RecordMode> record;
  std::optional<model::ViewportSpec> viewport;
  bool layout_check = false;
};

// The tab the replay runs in, and whether the preparation opened it.
struct ReplayTab {
  ReplayTab() = default;  // no aggregate, as above
  std::string id;
  bool opened = false;
};

// Finds the test and reads its project's configuration, both on the blocking pool.
Async<Result<LoadedTest>> find_test_and_config(const tools::ToolContext& context,
                                               const ReplayRequest& request) {
  const auto known = co_await tools::known_projects(context);
  auto found = co_await on_blocking_pool<saved::FoundTest>(
      context, [&] { return saved::find_saved_test(request.id, request.project, known); });
  if (!found) co_return fail(found.error());
  LoadedTest loaded;
  loaded.found = std::move(*found);
  if (loaded.found.root) {
    const fs::path root = *loaded.found.root;
    auto config = co_await on_blocking_pool<std::optional<project::ProjectConfig>>(
        context, [&] { return project::load_project_config(root); });
    if (!config) co_return fail(config.error());
    if (*config) loaded.config = std::move(**config);
  }
  co_return loaded;
}

std::string joined_problems(const guide::GuideTextsFailed& failed) {
  std::string joined;
  for (const auto& problem : failed.problems) joined += (joined.empty() ? "" : "\n") + problem;
  return joined;
}

// The guide texts of a replay as a guide in `lang` (none without a language, or when the test
// has no texts file), refused when they do not read or the env may not show their names.
Async<Result<std::optional<guide::GuideLangTexts>>> replay_guide_texts(
    const tools::ToolContext& context, const LoadedTest& loaded,
    const std::optional<project::EnvConfig>& env, std::optional<guide::Lang> lang) {
  std::optional<guide::GuideLangTexts> guide_texts;
  if (!lang) co_return guide_texts;
  const saved::SavedTest& test = loaded.found.test;
  const guide::Lang chosen = *lang;
  auto texts = co_await on_blocking_pool<guide::GuideTextsLoad>(
      context, [&] { return guide::load_guide_texts(test.path, test.source, {chosen}); });
  if (!texts) co_return fail(texts.error());
  if (auto* failed = std::get_if<guide::GuideTextsFailed>(&*texts))
    co_return fail(joined_problems(*failed));
  if (auto* found = std::get_if<guide::GuideTexts>(&*texts)) {
    guide_texts = guide::guide_texts_for_lang(*found, chosen);
    if (env) {
      if (auto refusal = testexec::guide_names_refusal(loaded.config, *env, test.meta.id,
                                                       guide_texts->names.size(), chosen))
        co_return fail(*refusal);
    }
  }
  co_return guide_texts;
}

std::size_t guide_name_count(const std::optional<guide::GuideLangTexts>& guide_texts) {
  return guide_texts ? guide_texts->names.size() : 0;
}

// A protected env the test may not run on, or a credential its script uses that the project
// does not declare.
std::optional<std::string> env_or_credentials_refusal(const LoadedTest& loaded,
                                                      const std::optional<project::EnvConfig>& env,
                                                      const ReadOnlyStanding& standing) {
  const saved::SavedTest& test = loaded.found.test;
  if (auto refusal = project::protected_env_refusal(loaded.config, env, test.meta.id,
                                                    standing.approved, standing.state))
    return refusal;
  for (const auto& name : saved::script_credential_refs(test.source)) {
    if (!loaded.config.credentials.contains(name)) return undeclared_credential_text(name);
  }
  return std::nullopt;
}

// The record mode the request overrides, and the viewport and layout check of the run: the
// request's, else the test's first viewport and its own setting.
Result<ReplayOptions> replay_options(const LoadedTest& loaded, const ReplayRequest& request) {
  ReplayOptions options;
  if (request.record) {
    options.record = server::parse_record_mode(*request.record);
    if (!options.record) return fail("record must be 'off', 'steps', 'actions' or 'video'");
  }
  auto viewports = layout::resolve_test_viewports(loaded.config, loaded.found.test.meta, nullptr);
  if (!viewports) return fail(viewports.error());
  options.viewport = request.viewport;
  if (!options.viewport && !viewports->viewports.empty())
    options.viewport = viewports->viewports.front();
  options.layout_check = request.layout_check.value_or(viewports->layout_check);
  return options;
}

bool tests_are_on(const catalog::ToolSwitches& switches) {
  return catalog::developer_mode_on(switches) &&
         catalog::group_is_on(switches, catalog::ToolGroup::tests);
}

std::string tests_off_text() {
  return "tests are off: turn on Developer mode, scripts and tests in Velkor → Settings → "
         "Developer";
}

// The tab the request names, refused when it is not listed in the tab scope, another session
// claimed it, or the test may not act on its page.
Async<Result<ReplayTab>> requested_tab(const tools::ToolContext& context, const std::string& tab_id,
                                       const LoadedTest& loaded, const ReadOnlyStanding& standing,
                                       catalog::TabScope tab_scope, std::size_t guide_names,
                                       std::optional<guide::Lang> guide_lang) {
  const auto tabs = co_await context.host().enumerate_tabs();
  const auto listed = std::find_if(tabs.begin(), tabs.end(),
                                   [&](const host::TabInfo& info) { return info.id == tab_id; });
  if (listed == tabs.end() || !tools::tab_in_scope(tab_scope, *listed))
    co_return fail(missing_tab_error(tab_id));
  if (auto refusal = context.server().check_tab_claim(context.session_id, "test_run", listed->id))
    co_return fail(*refusal);
  if (auto refusal = testexec::check_tab_protection(loaded.config, listed->url,
                                                    loaded.found.test.meta.id, standing.approved,
                                                    standing.state, guide_names, guide_lang))
    co_return fail(*refusal);
  ReplayTab tab;
  tab.id = listed->id;
  co_return tab;
}

// A new tab at the env's own address, where velkor.url() leads too: a folder's (…/app opens
// …/app/, so that the page's relative links stay inside it) or the page a file base names.
// Joining "/" would give a file base's site root instead.
Async<Result<ReplayTab>> open_env_tab(const tools::ToolContext& context,
                                      const project::EnvConfig& env, const std::string& replay_id) {
  const std::string url = join_base_url(env.base_url.href, "");
  json::Value args = json::Value::object();
  args["url"] = url;
  std::string tool = "open_tab";
  auto answer = co_await script::call_tool_from_script(std::move(tool), std::move(args), context,
                                                       replay_id, std::nullopt, nullptr);
  if (!answer) co_return fail(answer.error());
  auto id = opened_tab_id(*answer);
  if (!id) co_return fail("Velkor did not open a tab");
  ReplayTab tab;
  tab.id = std::move(*id);
  tab.opened = true;
  co_return tab;
}

// The requested tab, else a new one at the env's base URL; a test without either is refused.
Async<Result<ReplayTab>> replay_tab(const tools::ToolContext& context, const ReplayRequest& request,
                                    const LoadedTest& loaded,
                                    const std::optional<project::EnvConfig>& env,
                                    const ReadOnlyStanding& standing, catalog::TabScope tab_scope,
                                    std::size_t guide_names, std::optional<guide::Lang> guide_lang,
                                    const std::string& replay_id) {
  if (request.tab_id)
    co_return co_await requested_tab(context, *request.tab_id, loaded, standing, tab_scope,
                                     guide_names, guide_lang);
  if (env) co_return co_await open_env_tab(context, *env, replay_id);
  co_return fail(
      "this test has no env or base URL to open: pass tabId, or env (a name from "
      ".velkor/config.json or a URL)");
}

// Emulates the viewport in the tab. A host that opened the tab at this viewport loaded the page
// at it already; any other tab the preparation opened loads again to see the size, touch and
// user agent from the page's start.
Async<Result<model::ViewportRun>> apply_viewport(const tools::ToolContext& context,
                                                 const std::string& replay_id, const ReplayTab& tab,
                                                 const model::ViewportSpec& viewport) {
  const bool loaded_at_viewport =
      tab.opened && context.host().emulated_viewport(tab.id) == viewport;
  auto emulation = co_await context.host().emulate_viewport(tab.id, viewport);
  if (!emulation)
    co_return fail(
        Error(emulation.error().kind, viewport_failed_text(viewport, emulation.error().text())));
  if (tab.opened && !loaded_at_viewport)
    co_await reload_opened_tab(context, replay_id, tab.id,
                               std::string("vadidu: reload after setting the viewport"));
  co_return model::ViewportRun{viewport, std::move(*emulation)};
}

// Sets the tab's language to the guide's, reloading a tab the preparation opened; an engine
// that cannot leaves a note instead, and the replay runs in the app's own language.
Async<std::optional<std::string>> apply_locale(const tools::ToolContext& context,
                                               const std::string& replay_id, const ReplayTab& tab,
                                               guide::Lang lang) {
  auto set =
      co_await context.host().set_locale(tab.id, std::string(guide::guide_strings(lang).code));
  if (!set) co_return locale_note_text(set.error().text(), lang);
  if (tab.opened)
    co_await reload_opened_tab(context, replay_id, tab.id,
                               "vadidu: reload after setting the locale");
  co_return std::nullopt;
}

// What the test, its project and its env give the run: the script, the guard, the test's ids
// and the project context.
void set_test_fields(PreparedRun& prepared, LoadedTest loaded,
                     std::optional<project::EnvConfig> env, const ReadOnlyStanding& standing,
                     const ReplayOptions& options) {
  const saved::Meta& meta = loaded.found.test.meta;
  SavedTestScript script = saved_test_script(loaded.found.test, options.record);
  prepared.script = std::move(script.text);
  prepared.origin = std::move(script.origin);
  prepared.guard = std::make_shared<testexec::RunGuard>(loaded.config, meta.id, standing.approved,
                                                        standing.state);
  prepared.test_id = meta.id;
  prepared.ticket = meta.ticket;
  if (env) prepared.env = env->name;
  prepared.layout_check = options.layout_check;
  prepared.record = options.record;
  prepared.project.config = std::move(loaded.config);
  prepared.project.root = std::move(loaded.found.root);
  prepared.project.env = std::move(env);
}

// An env's base address cut into the pieces a join keeps or drops: "scheme://authority" and
// the path (together the text up to "?" or "#"), "?query" and "#fragment", each possibly empty.
struct BaseUrlParts {
  std::string_view origin;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
};

// Joins by the text alone, as the sandbox's velkor.url does: both take the address the URL
// parser wrote, and resolving with the parser here would let the two disagree (a ".." kept
// there, folded here).
std::optional<BaseUrlParts> split_base_url(std::string_view base) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto colon = base.find(':');
  if (colon == std::string_view::npos || colon == 0 || !letter(base.front())) return std::nullopt;
  for (const char c : base.substr(0, colon))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-')
      return std::nullopt;
  if (!base.substr(colon + 1).starts_with("//")) return std::nullopt;
  const std::size_t path_at = std::min(base.find_first_of("/?#", colon + 3), base.size());
  const std::size_t query_at = std::min(base.find_first_of("?#", path_at), base.size());
  const std::size_t fragment_at = std::min(base.find('#', query_at), base.size());
  return BaseUrlParts{base.substr(0, path_at), base.substr(path_at, query_at - path_at),
                      base.substr(query_at, fragment_at - query_at), base.substr(fragment_at)};
}

bool is_http_address(std::string_view path) {
  const std::string head = util::ascii_lower(path.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Most people write a folder without its final "/" (…/app): only a last segment with a dot in
// it (index.html, app.php) is taken for a page.
bool names_a_file(std::string_view path) {
  return path.substr(path.rfind('/') + 1).find('.') != std::string_view::npos;
}

// A fragment that is a route ("#/…", "#!/…") is where a hash-routed app keeps its paths.
bool is_route(std::string_view fragment) {
  return fragment.starts_with("#/") || fragment.starts_with("#!/");
}

// A path inside the base's route, as text: the route without its final slashes, one slash and
// the path without its leading ones; the empty path is the route as the base writes it.
std::string join_in_route(std::string_view route, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return std::string(route);
  while (route.ends_with('/')) route.remove_suffix(1);
  return fmt::format("{}/{}", route, path);
}

// Below the folder, the path's leading slashes dropped, or inside the base's route; the
// folder's own address keeps the base's query and fragment.
std::string join_in_folder(const BaseUrlParts& base, std::string_view path) {
  std::string_view folder = base.path;
  while (folder.ends_with('/')) folder.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out = fmt::format("{}{}/", base.origin, folder);
  if (path.empty()) return fmt::format("{}{}{}", out, base.query, base.fragment);
  if (path.starts_with('#')) return fmt::format("{}{}{}", out, base.query, path);
  if (is_route(base.fragment))
    return fmt::format("{}{}{}", out, base.query, join_in_route(base.fragment, path));
  return out + std::string(path);
}

// As a link on the page resolves: "/x" from the site's root, "x" beside the page, "?q" and "#h"
// on the page itself; the empty path is the page as the env writes it. A page whose fragment is
// a route takes every path but a fragment inside that route.
std::string join_on_page(const BaseUrlParts& base, std::string_view path) {
  const std::string page = fmt::format("{}{}", base.origin, base.path);
  if (path.empty()) return fmt::format("{}{}{}", page, base.query, base.fragment);
  if (is_route(base.fragment) && !path.starts_with('#'))
    return fmt::format("{}{}{}", page, base.query, join_in_route(base.fragment, path));
  if (path.starts_with("//"))
    return std::string(base.origin.substr(0, base.origin.find(':') + 1)) + std::string(path);
  if (path.starts_with('/')) return std::string(base.origin) + std::string(path);
  if (path.starts_with('?')) return page + std::string(path);
  if (path.starts_with('#')) return page + std::string(base.query) + std::string(path);
  return fmt::format("{}{}{}", base.origin, base.path.substr(0, base.path.rfind('/') + 1), path);
}

}  // namespace

std::string new_replay_id() {
  return "play-" + util::hex_lower(util::random_bytes(6));
}

std::shared_ptr<server::ReplayControl> new_replay_control(std::string replay_id,
                                                          std::string test_id,
                                                          std::uint64_t slow_mo_ms) {
  auto control = std::make_shared<server::ReplayControl>();
  control->replay_id = std::move(replay_id);
  control->test_id = std::move(test_id);
  control->flags->slow_motion_ms.store(
      static_cast<std::uint32_t>(std::min(slow_mo_ms, kMaxSlowMoMs)));
  return control;
}

std::string join_base_url(std::string_view base, std::string_view path) {
  if (is_http_address(path)) return std::string(path);
  const auto parts = split_base_url(base);
  if (!parts) return join_in_folder({"", base, "", ""}, path);
  if (names_a_file(parts->path)) return join_on_page(*parts, path);
  return join_in_folder(*parts, path);
}

Result<std::optional<project::EnvConfig>> prepare_env_lookup(const project::ProjectConfig& config,
                                                             const std::optional<std::string>& env,
                                                             const saved::Meta& meta) {
  const std::optional<std::string>& name = env ? env : meta.env;
  if (name) {
    if (auto from_url = project::env_from_url(*name)) return from_url;
    return project::select_env(config, name);
  }
  if (meta.base_url) {
    if (auto from_url = project::env_from_url(*meta.base_url)) return from_url;
  }
  return project::select_env(config, std::nullopt);
}

bool counts_as_read_only_approved(const saved::Meta& meta) {
  return meta.read_only && (meta.author == saved::TestAuthor::human || meta.read_only_approved);
}

SavedTestScript saved_test_script(const saved::SavedTest& test,
                                  std::optional<model::RecordMode> record) {
  const saved::Meta& meta = test.meta;
  const std::string_view source = test.source;
  std::string opening;
  std::string closing;
  if (source.find("velkor.test(") == std::string_view::npos) {
    // The header's name is JSON text, so the opening holds no line break.
    nlohmann::ordered_json options;
    options["name"] = meta.name;
    options["record"] = std::string(model::record_mode_name(record.value_or(meta.record)));
    opening = "const __velkorSaved = ";
    opening += options.dump(-1, ' ', false, json::Value::error_handler_t::replace);
    opening +=
        "; let __velkorValue; await velkor.test(__velkorSaved.name, async () => { __velkorValue "
        "= await (async () => {";
    closing = "\n})(); }, __velkorSaved); return __velkorValue;";
  }
  SavedTestScript script;
  script.origin.file_name = test.path.filename().string();
  script.text = std::move(opening);
  if (test.start.line > 1) {
    // The opening, and the sandbox's own, stand on the line before the source.
    script.text += '\n';
    script.text.append(test.start.column - 1, ' ');
    script.origin.first_line = test.start.line - 1;
  }
  script.text += source;
  script.text += closing;
  return script;
}

Async<Result<PreparedRun>> prepare_saved_test_run(
    sandbox::TimeLimit time_limit, tools::ToolContext context, ReplayRequest request,
    std::shared_ptr<const server::ReplayControl> control) {
  auto loaded = co_await find_test_and_config(context, request);
  if (!loaded) co_return fail(loaded.error());
  const saved::Meta& meta = loaded->found.test.meta;

  auto env = prepare_env_lookup(loaded->config, request.env, meta);
  if (!env) co_return fail(env.error());
  auto guide_texts = co_await replay_guide_texts(context, *loaded, *env, request.lang);
  if (!guide_texts) co_return fail(guide_texts.error());
  const ReadOnlyStanding standing = read_only_standing(meta);
  if (auto refusal = env_or_credentials_refusal(*loaded, *env, standing)) co_return fail(*refusal);
  auto options = replay_options(*loaded, request);
  if (!options) co_return fail(options.error());
  const catalog::ToolSwitches switches = context.server().switches();
  if (!tests_are_on(switches)) co_return fail(tests_off_text());

  const std::string replay_id = control ? control->replay_id : std::string();
  const std::optional<guide::Lang> guide_lang = *guide_texts ? request.lang : std::nullopt;
  auto tab = co_await replay_tab(context, request, *loaded, *env, standing, switches.tab_scope,
                                 guide_name_count(*guide_texts), guide_lang, replay_id);
  if (!tab) co_return fail(tab.error());

  PreparedRun prepared;
  if (options->viewport) {
    auto viewport = co_await apply_viewport(context, replay_id, *tab, *options->viewport);
    if (!viewport) co_return fail(viewport.error());
    prepared.viewport = std::move(*viewport);
  }
  if (request.lang)
    prepared.locale_note = co_await apply_locale(context, replay_id, *tab, *request.lang);

  set_test_fields(prepared, std::move(*loaded), std::move(*env), standing, *options);
  prepared.control = std::move(control);
  prepared.guide = std::move(*guide_texts);
  prepared.lang = request.lang;
  prepared.tab_id = std::move(tab->id);
  prepared.time_limit = std::move(time_limit);
  co_return prepared;
}

Async<Result<script::ScriptRunOutput>> run_prepared_test(PreparedRun prepared,
                                                         tools::ToolContext context,
                                                         testexec::ProgressSink progress) {
  const bool reset_viewport = prepared.viewport.has_value();
  const bool reset_locale = prepared.lang && !prepared.locale_note;
  const std::string tab = prepared.tab_id;

  auto replay = std::make_shared<testexec::ReplayContext>();
  replay->control = prepared.control;
  replay->guard = prepared.guard;
  replay->viewport = prepared.viewport;
  replay->guide_texts = prepared.guide;
  replay->guide_lang = prepared.lang;
  replay->record_override = prepared.record;
  replay->layout_check_at_end = prepared.layout_check;
  replay->test_id = prepared.test_id;
  replay->ticket = prepared.ticket;
  replay->env = prepared.env;
  replay->collection_run_id = prepared.collection_run_id;
  replay->note = prepared.locale_note;

  auto state = std::make_shared<testexec::ScriptRunState>();
  state->replay = replay;
  state->script_run_id = replay->replay_id();
  state->default_tab = tab;
  state->progress = std::move(progress);
  state->project = prepared.project;
  // The replay's secrets are its controller's: what the controller shows hides them too, and a
  // controller that runs several tests (the command line) masks each with all of them.
  if (prepared.control && prepared.control->secrets) state->secrets = prepared.control->secrets;

  script::ScriptRunRequest request;
  request.source = std::move(prepared.script);
  request.origin = std::move(prepared.origin);
  request.run_id = state->script_run_id;
  request.time_limit = std::move(prepared.time_limit);
  request.stop_flag = std::make_shared<sandbox::StopFlag>();
  // Stopping the replay (the person, Ctrl-C) stops the script wherever it is, a busy loop or a
  // sleep included, not only at its next action.
  if (prepared.control && prepared.control->flags) {
    const auto& flags = prepared.control->flags;
    request.stop_flag->outer = std::shared_ptr<const std::atomic<bool>>(flags, &flags->stop);
    request.stop_flag->outer_signal =
        std::shared_ptr<const std::atomic<int>>(flags, &flags->stop_signal);
  }
  request.run_context =
      prepared.project.config
          ? saved::credential_summaries(*prepared.project.config, prepared.project.env)
          : json::Value();
  request.switches = context.server().switches();
  request.services = testexec::test_executor_services(context, state);
  auto out = co_await script::run_script_in_sandbox(std::move(request));

  if (reset_locale) {
    auto reset = co_await context.host().set_locale(tab, std::nullopt);
    if (!reset) log_failure("vadidu: resetting the locale", reset.error().text());
  }
  if (reset_viewport) {
    auto reset = co_await context.host().emulate_viewport(tab, std::nullopt);
    if (!reset) log_failure("vadidu: resetting the viewport", reset.error().text());
  }
  co_return out;
}

}  // namespace velkor::savedexec
