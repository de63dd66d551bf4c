// collections_list and collection_run: a project's collections, and running one of them.
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <map>
#include <mutex>
#include <unordered_map>

#include "collections/run.hpp"
#include "collections/tools.hpp"
#include "guide/loading.hpp"
#include "json/value_fwd.hpp"
#include "saved/store.hpp"
#include "savedexec/replay.hpp"
#include "server/readers.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::collections {
namespace fs = std::filesystem;
namespace {

// The bound is inclusive: 5000 is accepted and 5001 is refused with an error, not lowered to the
// bound.
constexpr std::uint64_t kMaxSlowMoMs = 5000;

constexpr std::string_view kListLabel =
    "the project's test collections (.velkor/config.json, written by people and agents)";
constexpr std::string_view kListNote =
    "collection_run({id, env}) runs one in order in a visible tab and returns a pass/fail "
    "summary with each test's report. On a protected env only readOnly tests run; the others "
    "are skipped.";

// Running collections by their run id, so that one can be found (and stopped) while it runs.
class RunningCollections {
 public:
  // The id is read out before the move, because `handle` is null afterwards. The map then shares
  // ownership, and a handle already stored under the same id is replaced.
  void insert(std::shared_ptr<CollectionRunHandle> handle) {
    std::lock_guard lock(mutex_);
    const std::string id = handle->id();
    map_[id] = std::move(handle);
  }
  // Drops only the map's share: the handle lives on for as long as a run or a caller still holds
  // it. An id that is not in the map is ignored.
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    map_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CollectionRunHandle>> map_;
};

// One registry for the whole process, built on the first call; the language makes that first
// construction thread-safe.
RunningCollections& running_collections() {
  static RunningCollections registry;
  return registry;
}

struct CollectionsListing {
  project::ProjectConfig config;
  // What the check of the test references found. It travels beside the listing instead of failing
  // it, so that the collections can still be shown with the error below them.
  std::optional<std::string> error;
  /// Every test a collection names, by id: its header, or none when it does not load.
  std::map<std::string, std::optional<saved::Meta>, std::less<>> tests;
};

// Reads files, so it belongs on a blocking thread. Only a config that cannot be loaded is a
// failure; a project without one yields an empty listing.
Result<CollectionsListing> load_collections_listing(const fs::path& root) {
  auto config = project::load_project_config(root);
  if (!config) return fail(config.error());
  CollectionsListing listing;
  // The outer result says whether loading worked, the inner optional whether there is a config at
  // all.
  if (*config) listing.config = std::move(**config);
  listing.error = saved::check_config_test_refs(listing.config, root);
  // Each named test is looked up by itself: a listing of the folder is capped, and a test
  // beyond the cap exists all the same.
  const fs::path dir = saved::saved_tests_dir(root);
  for (const auto& [id, collection] : listing.config.collections) {
    for (const std::string& test_id : collection.tests) {
      // A test shared by several collections is loaded once: with a = [login, pay] and b =
      // [login], two files are read, not three.
      if (listing.tests.contains(test_id)) continue;
      auto loaded = saved::load_saved_test(dir, test_id);
      // Every load failure, be it an absent file or one that does not parse, is kept as an empty
      // optional, which the list tool prints as [missing].
      listing.tests.emplace(
          test_id, loaded ? std::optional<saved::Meta>(std::move(loaded->meta)) : std::nullopt);
    }
  }
  return listing;
}

// The test's own flag is not enough: the replay code must also count it as approved. A test that
// claims readOnly without that is listed as an ordinary one.
bool approved_read_only(const saved::Meta& meta) {
  return meta.read_only && savedexec::counts_as_read_only_approved(meta);
}

// Plans the run on a blocking thread, since it reads the config and the tests. `root`, `id` and
// `env` are taken by value so that they live in the coroutine frame, where the lambda's references
// stay valid across the suspension; `context` is a reference, so the caller must keep it alive
// until the result is there.
Async<Result<CollectionPlan>> plan_collection_run_async(const tools::ToolContext& context,
                                                        fs::path root, std::string id,
                                                        std::optional<std::string> env) {
  // A placeholder that each branch of the lambda overwrites. Its empty error is never returned,
  // because a lambda that did not run is reported through `ran` below.
  Result<CollectionPlan> plan = fail("");
  auto ran = co_await context.server().run_blocking([&] {
    auto config = project::load_project_config(root);
    if (!config) {
      plan = fail(config.error());
    } else if (!*config) {
      plan = fail("this project has no .velkor/config.json, so no collections");
    } else {
      plan = plan_collection_run(root, **config, id, env);
    }
  });
  if (!ran) co_return fail(ran.error());
  co_return plan;
}

// The first test's skip reason (an empty reason is the empty text), or none.
std::optional<std::string> first_skip_reason(const std::vector<PlannedTest>& tests) {
  for (const auto& t : tests) {
    if (t.skip_reason) return *t.skip_reason;
  }
  return std::nullopt;
}

// Loads the source of each test that will run and asks whether its guide texts are ready in all of
// `langs`. Skipped tests are left out, so a text missing from one of them does not hold up the
// run. The first test that does not load ends the check with its error. `plan` and `langs` are
// references and must outlive the await.
Async<Result<Done>> check_collection_guide_texts(const tools::ToolContext& context, fs::path root,
                                                 const CollectionPlan& plan,
                                                 const std::vector<guide::Lang>& langs) {
  Result<Done> ready = Done{};
  auto ran = co_await context.server().run_blocking([&] {
    std::vector<saved::SavedTest> loaded;
    for (const auto& test : plan.tests) {
      if (test.skip_reason) continue;
      auto found = saved::load_saved_test(saved::saved_tests_dir(root), test.id);
      if (!found) {
        ready = fail(found.error());
        return;
      }
      loaded.push_back(std::move(*found));
    }
    std::vector<guide::GuideTestSource> sources;
    for (const auto& t : loaded) sources.push_back({t.path, t.source});
    if (auto refusal = guide::guide_texts_not_ready(sources, langs)) ready = fail(*refusal);
  });
  if (!ran) co_return fail(ran.error());
  co_return ready;
}

}  // namespace

// Loads everything in one blocking step, then builds the readable text and the JSON value side by
// side from the same loops, so a change to one form usually needs the same change in the other.
Async<tools::ToolResult> collections_list_tool(const tools::ToolCall& call) {
  auto project = co_await tools::resolve_project(call.context, tools::project_arg(call.args));
  if (!project) co_return fail(project.error());
  if (!*project) {
    co_return fail(
        "no project: collections live in a project's .velkor/config.json (your client's root, "
        "or a folder the user added in Velkor)");
  }
  const fs::path root = (*project)->path;
  Result<CollectionsListing> listing = fail("");
  // The lambda refers to locals of this coroutine, which is sound because the coroutine stays
  // suspended here until the work has ended.
  auto ran = co_await call.state().run_blocking([&] { listing = load_collections_listing(root); });
  if (!ran) co_return fail(ran.error());
  if (!listing) co_return fail(listing.error());
  const project::ProjectConfig& config = listing->config;

  std::string text;
  json::Value collections = json::Value::array();
  for (const auto& [id, collection] : config.collections) {
    std::string tests_text;
    json::Value tests = json::Value::array();
    for (const std::string& test_id : collection.tests) {
      const saved::Meta* found = nullptr;
      // Two things must hold: the id is in the map, and its header was loaded. An id with an empty
      // optional leaves `found` null.
      if (auto it = listing->tests.find(test_id); it != listing->tests.end() && it->second)
        found = &*it->second;
      if (!tests_text.empty()) tests_text += " → ";
      json::Value entry = {{"id", test_id}, {"exists", found != nullptr}};
      if (!found) {
        tests_text += test_id + " [missing]";
        // Null means that nothing is known about the test, as opposed to false for a test that
        // exists but is not approved as read-only.
        entry["readOnly"] = nullptr;
      } else {
        const bool read_only = approved_read_only(*found);
        tests_text += test_id + (read_only ? " [readOnly]" : "");
        entry["readOnly"] = read_only;
      }
      tests.push_back(std::move(entry));
    }
    if (tests_text.empty()) tests_text = "(empty)";
    // Gives a line such as: smoke «Smoke»: login [readOnly] → pay [missing]
    text += fmt::format("{} «{}»: {}\n", id, collection.name, tests_text);
    collections.push_back({{"id", id}, {"name", collection.name}, {"tests", std::move(tests)}});
  }
  json::Value envs = json::Value::array();
  for (const auto& [name, env] : config.envs) {
    text +=
        fmt::format("env {}{}: {}\n", name,
                    env.is_protected ? " (protected: readOnly tests only)" : "", env.base_url.href);
    envs.push_back(
        {{"name", name}, {"baseUrl", env.base_url.href}, {"protected", env.is_protected}});
  }
  if (listing->error) text += fmt::format("error: {}\n", *listing->error);
  if (config.collections.empty()) {
    text +=
        "(no collections: add {\"collections\": {\"<id>\": {\"name\": \"…\", \"tests\": [\"<test "
        "id>\", …]}}} to .velkor/config.json)";
  }
  // Each line above ends with a line break, so the last one is cut off here.
  text = std::string(util::trim_end_white_space(text));
  // All five keys are present in every answer; `defaultEnv` and `error` are null when there is
  // nothing to tell.
  json::Value value = {
      {"collections", std::move(collections)},
      {"defaultEnv", config.default_env ? json::Value(*config.default_env) : nullptr},
      {"envs", std::move(envs)},
      {"error", listing->error ? json::Value(*listing->error) : nullptr},
      {"projectRoot", util::utf8_lossy(root.native())}};
  co_return tools::LabelledTextValue{std::string(kListLabel), std::move(text),
                                     std::string(kListNote), std::move(value)};
}

// Checks arguments, switches, project, plan and guide texts in that order, before the first test
// starts, so that a refusal leaves nothing half run. Then it runs the collection once per
// language, one after the other, and shapes the answer by the number of runs.
Async<tools::ToolResult> collection_run_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto id = tools::arg_str(args, "id");
  if (!id) co_return fail("missing string argument `id`");
  const catalog::ToolSwitches switches = call.state().switches();
  // Both are required: the tests group being on does not help while Developer mode is off.
  if (!catalog::developer_mode_on(switches) ||
      !catalog::group_is_on(switches, catalog::ToolGroup::tests)) {
    co_return fail(
        "tests are off: turn on Developer mode, scripts and tests in Velkor → Settings → "
        "Developer");
  }
  auto project = co_await tools::resolve_project(call.context, tools::project_arg(args));
  if (!project) co_return fail(project.error());
  if (!*project) co_return fail("no project: collections live in a project's .velkor/config.json");
  const fs::path root = (*project)->path;

  std::uint64_t slow_mo = 0;
  if (auto given = tools::arg_u64(args, "slowMoMs")) {
    if (*given > kMaxSlowMoMs) {
      co_return fail(fmt::format("slowMoMs must be an integer from 0 to {}", kMaxSlowMoMs));
    }
    slow_mo = *given;
  }
  const std::optional<std::string> record = tools::arg_str(args, "record");
  // Parsed only to refuse unknown modes early; the run receives the text itself, not the parsed
  // mode.
  if (record && !server::parse_record_mode(*record)) {
    co_return fail("record must be 'off', 'steps', 'actions' or 'video'");
  }
  auto langs = guide::parse_lang_arg(args);
  if (!langs) co_return fail(langs.error());
  const std::optional<std::string> env = tools::arg_str(args, "env");

  auto plan = co_await plan_collection_run_async(call.context, root, *id, env);
  if (!plan) co_return fail(plan.error());
  // Starts as false for a collection without tests, so an empty one is not refused here. With two
  // tests of which one is skipped, the loop gives true, then false, and the run goes ahead with
  // the other one.
  bool all_skipped = !plan->tests.empty();
  for (const auto& t : plan->tests) all_skipped = all_skipped && t.skip_reason.has_value();
  if (all_skipped) {
    co_return fail(
        fmt::format("nothing to run: env {} is protected and no test of collection {} "
                    "is readOnly ({})",
                    plan->env.value_or(""), *id, first_skip_reason(plan->tests).value_or("")));
  }
  // All languages are checked before the first run, so a text missing in the second language is
  // found before the first has spent any time.
  if (!langs->empty()) {
    auto ready = co_await check_collection_guide_texts(call.context, root, *plan, *langs);
    if (!ready) co_return fail(ready.error());
  }

  std::vector<std::optional<guide::Lang>> runs;
  for (const auto lang : *langs) runs.emplace_back(lang);
  // Without a language there is still one run, with an empty `lang`; with two languages there are
  // two. The loop below therefore runs at least once, and `finished` is not empty after it.
  if (runs.empty()) runs.emplace_back(std::nullopt);
  std::vector<std::pair<CollectionRun, std::optional<guide::Lang>>> finished;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      // Each language reads the project afresh: it may have changed while the last one ran.
      plan = co_await plan_collection_run_async(call.context, root, *id, env);
      if (!plan) co_return fail(plan.error());
    }
    // Shared by this loop, the registry and the run's inputs. The loop keeps its own share because
    // `inputs` is moved away, and the id is needed afterwards to remove the entry.
    auto handle = std::make_shared<CollectionRunHandle>(new_collection_run_id());
    // Registered before the run starts and removed once it has returned, so the registry holds the
    // handle for the whole time the tests run.
    running_collections().insert(handle);
    CollectionRunInputs inputs;
    inputs.plan = *plan;
    inputs.project_root = root;
    inputs.record = record;
    inputs.slow_mo_ms = slow_mo;
    inputs.lang = runs[i];
    inputs.started_by = call.state().session_display_name(call.context.session_id);
    inputs.handle = handle;
    CollectionRun run = co_await run_collection_tests(call.context, std::move(inputs));
    running_collections().remove(handle->id());
    finished.emplace_back(std::move(run), runs[i]);
  }

  // The shape depends on the number of runs, not on whether a language was given: a single
  // language also gives the plain result, without a `lang` key. Two or more give an object with a
  // `languages` array in the order of the argument.
  if (finished.size() == 1) {
    const CollectionRun& run = finished.front().first;
    co_return tools::LabelledValue{
        fmt::format("the result of collection_run {} (test names and errors are written by "
                    "agents, people and pages)",
                    run.collectionRunId),
        collection_run_result(run)};
  }
  json::Value languages = json::Value::array();
  for (const auto& [run, lang] : finished) {
    json::Value value = collection_run_result(run);
    // `lang` holds a value here: the run without a language is only added when it is the sole one,
    // and that case has returned above.
    value["lang"] = std::string(guide::lang_code(*lang));
    languages.push_back(std::move(value));
  }
  co_return tools::LabelledValue{
      "the result of collection_run, one run per language (test names and errors are written by "
      "agents, people and pages)",
      json::Value{{"languages", std::move(languages)}}};
}

// The names are what clients call and must match the texts of the tools, which point to
// collection_run by name.
void register_collection_tools(tools::ToolRegistry& registry) {
  registry.add("test_history", test_history_tool);
  registry.add("collections_list", collections_list_tool);
  registry.add("collection_run", collection_run_tool);
}

}  // namespace velkor::collections
