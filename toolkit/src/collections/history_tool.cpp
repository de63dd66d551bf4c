// test_history: the runs of one saved test on this machine, newest first.
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "collections/tools.hpp"
#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "saved/store.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/time.hpp"

namespace velkor::collections {
namespace fs = std::filesystem;
namespace {

// Also used when `limit` is given but is not a usable number.
constexpr std::size_t kDefaultLimit = 20;

constexpr std::string_view kLabel = "the saved test's run history (kept on this machine only)";

// A non-negative integer clamped to 1..200; anything else is the default.
std::size_t limit_arg(const json::Value& args) {
  const auto it = args.find("limit");
  if (it == args.end()) return kDefaultLimit;
  // Clamped while still 64 bits wide: 0 becomes 1 and 500 becomes 200.
  if (it->is_number_unsigned()) {
    return std::clamp<std::size_t>(it->get<std::uint64_t>(), 1, runs::kHistoryQueryLimit);
  }
  // Covers non-negative numbers that the JSON value stores as signed. Negative ones and fractions
  // such as 2.5 fall through to the default.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::clamp<std::size_t>(static_cast<std::size_t>(it->get<std::int64_t>()), 1,
                                   runs::kHistoryQueryLimit);
  }
  return kDefaultLimit;
}

}  // namespace

// Checks the id, finds the project and the state folder, then queries the log on a blocking thread
// and builds text and JSON from the same entries.
Async<tools::ToolResult> test_history_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto id = tools::arg_str(args, "id");
  if (!id) co_return fail("missing string argument `id`");
  if (!saved::is_saved_test_id(*id)) {
    co_return fail(
        "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists "
        "them)");
  }
  std::optional<fs::path> root;
  auto project = co_await tools::resolve_project(call.context, tools::project_arg(args));
  if (!project) co_return fail(project.error());
  // Having no project is not an error here: `root` stays empty, and runs of this test id from
  // every project are shown.
  if (*project) root = (*project)->path;
  const std::optional<std::string> env = tools::arg_str(args, "env");
  const std::size_t limit = limit_arg(args);
  const auto state_dir = call.state().host_session().state_dir();
  // An absent result means that no history is kept at all, whereas a present one may still carry
  // an error, so both levels are checked before the path is used.
  if (!state_dir) co_return fail("this Velkor keeps no run history");
  if (!*state_dir) co_return fail(state_dir->error());
  const fs::path path = runs::test_history_file(**state_dir);

  std::vector<runs::HistoryEntry> entries;
  auto ran = co_await call.state().run_blocking(
      [&] { entries = runs::test_history_for_test(path, *id, env, root, limit); });
  if (!ran) co_return fail(ran.error());

  std::string text;
  std::size_t passed = 0;
  json::Value runs = json::Value::array();
  for (const runs::HistoryEntry& entry : entries) {
    if (!text.empty()) text += '\n';
    text += format_history_line(entry);
    // Counts only the entries shown, so with a limit of 20 the note speaks of those 20 and not of
    // the whole history.
    if (entry.status == "passed") ++passed;
    runs.push_back(history_entry_value(entry));
  }
  if (entries.empty()) text = "(no runs recorded yet)";
  std::string note =
      fmt::format("{} runs shown, {} passed, newest first. test_run_get(<run>) opens one.",
                  entries.size(), passed);
  co_return tools::LabelledTextValue{std::string(kLabel), std::move(text), std::move(note),
                                     json::Value{{"runs", std::move(runs)}}};
}

// After the time, a line reads like: passed env - 1200ms r7. The dash stands for a run without an
// env. The last word is the report id if there is one, else the run id, and is what the note
// suggests passing to test_run_get.
std::string format_history_line(const runs::HistoryEntry& entry) {
  std::string line =
      fmt::format("{} {} env {} {}ms {}", util::format_utc_time(entry.at), entry.status,
                  entry.env.value_or("-"), entry.durationMs, entry.reportId.value_or(entry.runId));
  if (entry.collectionRunId) line += fmt::format(" (collection {})", *entry.collectionRunId);
  return line;
}

// Goes through the same record as the stored lines, so renaming a key there also changes this
// tool's answer.
json::Value history_entry_value(const runs::HistoryEntry& entry) {
  return json::to_value(entry);
}

}  // namespace velkor::collections
