#include "tools/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "server/tab_snapshots.hpp"
#include "tools/args.hpp"
#include "tools/page_compare.hpp"
#include "tools/snapdiff.hpp"
#include "tools/targets.hpp"

namespace velkor::tools {
namespace {

constexpr std::chrono::milliseconds kSnapshotLimit{10000};
constexpr std::size_t kMaxDiffLines = 200;

constexpr std::string_view kFirstSnapshotNote =
    "\nNo earlier snapshot of this tab in this session, so this is a full one; the next "
    "snapshot_diff will be a diff.";
constexpr std::string_view kNewDocumentNote =
    "\nThe tab shows a new document since your last snapshot (it navigated or reloaded): this is "
    "a full snapshot and earlier refs are stale.";
constexpr std::string_view kTruncatedDiffNote =
    "The snapshot behind this diff was truncated: changes past the cut are not seen.";

std::string snapshot_label(std::string_view tab) {
  return fmt::format("an accessibility snapshot of tab {}", tab);
}

// The op's arguments from the tool's, with the snapshot defaults filled in.
Result<json::Value> snapshot_options(const json::Value& args) {
  json::Value options = json::Value::object();
  if (auto ref = arg_str(args, "ref")) {
    auto checked = parse_ref(*ref);
    if (!checked) return fail(std::move(checked.error()));
    options["ref"] = std::move(*checked);
  }
  const auto compact = args.is_object() ? args.find("compact") : args.end();
  options["compact"] = compact != args.end() && compact->is_boolean() ? compact->get<bool>() : true;
  options["interactive"] = arg_bool(args, "interactive");
  if (const auto depth = arg_u64(args, "depth"))
    options["depth"] = std::clamp<std::uint64_t>(*depth, 1, 100);
  if (const auto max_chars = arg_u64(args, "maxChars"))
    options["maxChars"] = std::clamp<std::uint64_t>(*max_chars, 1000, 200000);
  return options;
}

// The mode of a snapshot taken with these options: compact unless it says false, interactive
// only when it says true.
std::pair<bool, bool> snapshot_mode(const json::Value& options) {
  if (!options.is_object()) return {true, false};
  const auto compact = options.find("compact");
  const bool is_compact =
      !(compact != options.end() && compact->is_boolean() && !compact->get<bool>());
  return {is_compact, arg_bool(options, "interactive")};
}

std::string diff_text(const tools::SnapshotDiff& diff) {
  if (diff.added.empty() && diff.removed.empty() && diff.changed.empty())
    return "no changes since your last snapshot of this tab";
  const auto added = std::count_if(diff.added.begin(), diff.added.end(),
                                   [](const std::string& line) { return line.starts_with("+ "); });
  std::string text = fmt::format("{} added, {} removed, {} changed", added, diff.removed.size(),
                                 diff.changed.size());
  std::size_t shown = 0;
  std::size_t left_out = 0;
  for (const auto* list : {&diff.changed, &diff.removed, &diff.added}) {
    for (const std::string& line : *list) {
      if (shown == kMaxDiffLines) {
        ++left_out;
        continue;
      }
      text += '\n';
      text += line;
      ++shown;
    }
  }
  if (left_out > 0)
    text += fmt::format("\n\u2026 {} more change lines: take a full snapshot", left_out);
  return text;
}

Async<ToolResult> snapshot_diff_tool(const ToolCall& call) {
  const std::uint64_t session = call.context.session_id;
  auto previous = call.state().tab_snapshot(session, call.tab_id);
  if (!previous) {
    auto full = co_await snapshot_tool(call.context, call.tab_id, json::Value::object());
    if (full) {
      if (auto* text = std::get_if<LabelledText>(&full->shape)) text->note += kFirstSnapshotNote;
    }
    co_return full;
  }
  auto answer = co_await run_page_op(call.context, call.tab_id, "snapshot", previous->options,
                                     kSnapshotLimit);
  if (!answer) co_return fail(std::move(answer.error()));
  std::string tree = text_field_or_empty(*answer, "tree");
  const std::string doc = text_field_or_empty(*answer, "doc");
  call.state().store_tab_snapshot(session, call.tab_id,
                                  server::TabSnapshot(doc, tree, previous->options));
  const auto [compact, interactive] = snapshot_mode(previous->options);
  if (!previous->doc.empty() && previous->doc != doc) {
    std::string note = format_snapshot_head(*answer, compact, interactive);
    note += kNewDocumentNote;
    co_return LabelledText{snapshot_label(call.tab_id), std::move(tree), std::move(note)};
  }
  std::string note = arg_bool(*answer, "truncated") ? std::string(kTruncatedDiffNote) : "";
  co_return LabelledText{
      fmt::format("the changes in tab {} since your last snapshot of it", call.tab_id),
      diff_text(tools::snapshot_diff_text(previous->tree, tree)), std::move(note)};
}

Async<ToolResult> snapshot_tool_handler(const ToolCall& call) {
  co_return co_await snapshot_tool(call.context, call.tab_id, call.args);
}

}  // namespace

Async<ToolResult> snapshot_tool(const ToolContext& context, std::string tab_id, json::Value args) {
  auto options = snapshot_options(args);
  if (!options) co_return fail(std::move(options.error()));
  auto answer = co_await run_page_op(context, tab_id, "snapshot", *options, kSnapshotLimit);
  if (!answer) co_return fail(std::move(answer.error()));
  std::string tree = text_field_or_empty(*answer, "tree");
  const auto [compact, interactive] = snapshot_mode(*options);
  std::string head = format_snapshot_head(*answer, compact, interactive);
  // A subtree is never what a later diff compares with.
  if (!options->contains("ref")) {
    context.server().store_tab_snapshot(
        context.session_id, tab_id,
        server::TabSnapshot(text_field_or_empty(*answer, "doc"), tree, std::move(*options)));
  }
  co_return LabelledText{snapshot_label(tab_id), std::move(tree), std::move(head)};
}

void register_snapshot_tools(ToolRegistry& registry) {
  registry.add("snapshot", snapshot_tool_handler);
  registry.add("snapshot_diff", snapshot_diff_tool);
}

}  // namespace velkor::tools
