/*
 * Reads the console tool's JSON arguments into a query, and turns a page of log entries into the
 * tool's answer. The two halves do not call each other: the caller runs the query in between and
 * hands the resulting page to console_answer. That function builds the JSON value and the body
 * text from the same entries in one pass, so both list them in the same order, and `verbose`
 * widens both. Nothing is kept between calls.
 */
#include "tools/console_messages.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "tools/args.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {

namespace {

constexpr const char* kLevelError =
    "level must be log, info, warn, error or debug (or an array of them)";

// The text up to its first line feed (a carriage return before it dropped), cut to 300
// characters, with "…" when anything was left out.
std::string first_line(std::string_view text, std::size_t max_chars) {
  // A feed that ends the text leaves nothing out, so "a\n" gives "a", while "a\r\nb" gives "a…".
  const std::size_t feed = text.find('\n');
  std::string_view line = text.substr(0, feed);
  bool more = feed != std::string_view::npos && feed + 1 < text.size();
  if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  // The cut counts characters but the test below compares bytes; a shorter result can only mean
  // that characters were dropped.
  std::string out(util::first_scalars(line, max_chars));
  if (out.size() < line.size()) more = true;
  if (more) out += "…";
  return out;
}

}  // namespace

Result<ConsoleQuery> console_query_args(const json::Value& args) {
  ConsoleQuery query;
  if (args.is_object()) {
    // An absent or null level leaves the filter's levels untouched, a single string becomes a list
    // of one, and one bad element refuses the whole array.
    if (const auto it = args.find("level"); it != args.end() && !it->is_null()) {
      std::vector<capture::ConsoleLevel> levels;
      if (it->is_string()) {
        auto level = capture::parse_console_level(it->get_ref<const std::string&>());
        if (!level) return fail(kLevelError);
        levels.push_back(*level);
      } else if (it->is_array()) {
        for (const json::Value& element : *it) {
          auto level = element.is_string()
                           ? capture::parse_console_level(element.get_ref<const std::string&>())
                           : std::nullopt;
          if (!level) return fail(kLevelError);
          levels.push_back(*level);
        }
      } else {
        return fail(kLevelError);
      }
      query.filter.levels = std::move(levels);
    }
    // A value that is not a boolean reads as false instead of failing the call.
    if (const auto it = args.find("verbose"); it != args.end())
      query.verbose = it->is_boolean() && it->get<bool>();
  }
  query.filter.since = arg_u64(args, "since").value_or(0);
  const auto limit = arg_u64(args, "limit");
  // No limit gives 100, 0 becomes 1 and 700 becomes 500. The minimum is taken in 64 bits before
  // the cast, so a huge number cannot wrap to a small one.
  query.filter.limit = !limit ? 100
                       : *limit == 0
                           ? 1
                           : static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, 500));
  query.filter.seq = arg_u64(args, "seq");
  return query;
}

json::Value console_level_to_value(capture::ConsoleLevel level) {
  return std::string(capture::console_level_name(level));
}

// Absent fields are left out, not written as null. The text is whole even without verbose; only
// the stack and the timestamp wait for it.
json::Value value_of_console_entry(const capture::ConsoleEntry& entry, bool verbose) {
  json::Value out = json::Value::object();
  if (entry.column) out["column"] = *entry.column;
  if (entry.kind) out["kind"] = *entry.kind;
  out["level"] = console_level_to_value(entry.level);
  if (entry.line) out["line"] = *entry.line;
  out["seq"] = entry.seq;
  if (entry.source) out["source"] = *entry.source;
  if (entry.stack && verbose) out["stack"] = *entry.stack;
  out["text"] = entry.text;
  if (verbose) out["ts"] = entry.ts;
  return out;
}

std::string format_console_line(const capture::ConsoleEntry& entry) {
  std::string out = fmt::format("{} {}", entry.seq, capture::console_level_name(entry.level));
  if (entry.kind) out.append("/").append(*entry.kind);
  out.append(" ").append(first_line(entry.text, 300));
  if (entry.source) {
    out.append(" @").append(*entry.source);
    // The column is nested under the line, since ":4" alone would read as a line number.
    if (entry.line) {
      out += fmt::format(":{}", *entry.line);
      if (entry.column) out += fmt::format(":{}", *entry.column);
    }
  }
  return out;
}

ConsoleAnswer console_answer(std::string_view tab_id,
                             const hub::LogPage<capture::ConsoleEntry>& page, bool verbose) {
  ConsoleAnswer answer;
  answer.label = fmt::format("console output of tab {}", tab_id);
  json::Value messages = json::Value::array();
  std::string body;
  for (const auto& entry : page.entries) {
    json::Value value = value_of_console_entry(entry, verbose);
    if (!body.empty()) body += "\n";
    if (verbose) {
      // The dump has to come before the value is moved into `messages`.
      body += ::velkor::json::dump(value);
    } else {
      body += format_console_line(entry);
    }
    messages.push_back(std::move(value));
  }
  const std::size_t n = page.entries.size();
  answer.body = n == 0 ? "(no matching console messages)" : body;
  // The cursor is given for an empty page too, so a poller can carry on from it.
  answer.note = fmt::format("{} shown · nextSince={}.", n, page.nextSince);
  if (n != 0 && !verbose)
    answer.note +=
        " Lines: seq level[/kind] first line of the text @source:line:col. "
        "verbose=true for full text and stacks.";
  answer.value = json::Value{{"messages", std::move(messages)}, {"nextSince", page.nextSince}};
  return answer;
}

}  // namespace velkor::tools
