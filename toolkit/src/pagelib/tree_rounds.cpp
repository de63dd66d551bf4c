#include "pagelib/tree_rounds.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/page_result.hpp"
#include "pagelib/pagelib.hpp"
#include "util/time_limit.hpp"
#include "util/unicode.hpp"

namespace velkor::pagelib {

namespace {

// The properties of an accessibility node the library reads states from.
constexpr std::string_view kTreeStateProps[] = {"checked",  "pressed",  "selected",
                                                "expanded", "disabled", "required",
                                                "readonly", "invalid",  "level"};
// Names and values are page text: as long as the library's own longest reads, and no longer.
constexpr std::size_t kTreeTextChars = 1000;
// The rounds of one call: the library bounds its own; this bounds one that does not, and the
// last run may not ask again.
constexpr int kMaxTreeRounds = 400;
// One reading of the tree is the program's own work, bounded apart from the op's limit: a page
// of thousands of components takes a second or more on a busy machine, whatever a check gives.
constexpr std::chrono::milliseconds kTreeReadingLimit{30000};

std::string tree_text(const json::Value* value) {
  if (!value) return {};
  if (value->is_string())
    return std::string(util::first_scalars(value->get_ref<const std::string&>(), kTreeTextChars));
  if (value->is_number()) return value->dump();
  return {};
}

// The glyphs a browser draws a hidden field's characters with (disc, black circle, white
// circle, square), one a character.
std::size_t hidden_glyph_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (const std::string_view glyph :
       {"\xE2\x80\xA2", "\xE2\x97\x8F", "\xE2\x97\xA6", "\xE2\x96\xA0"})
    if (rest.starts_with(glyph)) return glyph.size();
  return 0;
}

// The name with each run of two or more such glyphs as the six-bullet mask: a component
// labelled by a password field's label is named with the field's bullets, one a character,
// and the length of what was typed shows nowhere. A lone bullet is a page's own separator.
std::string name_with_hidden_runs_masked(std::string name) {
  constexpr std::string_view kMask =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t end = i;
    int glyphs = 0;
    for (std::size_t w; end < name.size() && (w = hidden_glyph_at(name, end)) != 0; end += w)
      ++glyphs;
    if (glyphs >= 2) {
      out += kMask;
      changed = true;
      i = end;
    } else if (glyphs == 1) {
      out.append(name, i, end - i);
      i = end;
    } else {
      out += name[i++];
    }
  }
  return changed ? out : name;
}

// The `value` member of one of the engine's AXValue objects ({type, value}).
const json::Value* ax_value(const json::Value& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return nullptr;
  const auto v = it->find("value");
  return v == it->end() ? nullptr : &*v;
}

json::Value library_node(const json::Value& node) {
  if (!node.is_object()) return nullptr;
  json::Value out = json::Value::object();
  const auto ignored = node.find("ignored");
  out["ignored"] = ignored != node.end() && ignored->is_boolean() && ignored->get<bool>();
  out["role"] = tree_text(ax_value(node, "role"));
  const auto role = node.find("role");
  const bool internal = role != node.end() && role->is_object() && role->contains("type") &&
                        (*role)["type"] == "internalRole";
  out["internal"] = internal;
  out["name"] = name_with_hidden_runs_masked(tree_text(ax_value(node, "name")));
  out["value"] = tree_text(ax_value(node, "value"));
  json::Value props = json::Value::object();
  const auto list = node.find("properties");
  if (list != node.end() && list->is_array()) {
    for (const json::Value& p : *list) {
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
      const std::string& name = p["name"].get_ref<const std::string&>();
      bool wanted = false;
      for (const std::string_view k : kTreeStateProps) wanted = wanted || name == k;
      const json::Value* v = ax_value(p, "value");
      if (!wanted || !v) continue;
      if (v->is_boolean() || v->is_number_integer())
        props[name] = *v;
      else if (v->is_string())
        props[name] = std::string(util::first_scalars(v->get_ref<const std::string&>(), 40));
    }
  }
  out["props"] = std::move(props);
  return out;
}

// One run of the op within what is left of the page's time; a run cut off says the whole limit.
Async<Result<std::string>> timed_page_call(host::PageHost& host, const std::string& tab_id,
                                           const std::string& op, const std::string& args,
                                           std::chrono::milliseconds limit,
                                           std::chrono::milliseconds& page_time) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds left = limit - page_time;
  if (left <= std::chrono::milliseconds::zero())
    co_return fail(Error::Kind::unanswered, util::page_time_limit_text(limit));
  const auto start = Clock::now();
  auto bounded = util::within_time_limit(left, host.call_page_library(tab_id, op, args, limit));
  auto text = co_await std::move(bounded);
  page_time += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (!text) co_return fail(Error::Kind::unanswered, util::page_time_limit_text(limit));
  co_return std::move(*text);
}

// The op's runs share the page's limit; the readings of the tree between them are the program's
// own work and do not count against it (each has a bound of its own), so a page of thousands of
// components keeps the time a check gives it.
Async<Result<PageCallAnswer>> agent_call_rounds(host::PageHost& host, std::string tab_id,
                                                std::string op, json::Value args,
                                                std::chrono::milliseconds limit) {
  std::chrono::milliseconds page_time{0};
  // The first run carries the word that the caller can answer; the arguments every later run
  // starts from are the caller's own, so the word is taken off them again.
  args["axAsk"] = true;
  std::string sent = page_op_args_text(args);
  args.erase("axAsk");
  for (int round = 1;; ++round) {
    auto call = timed_page_call(host, tab_id, op, sent, limit, page_time);
    auto text = co_await std::move(call);
    if (!text) co_return fail(text.error());
    PageCallAnswer answer = read_page_call_answer(*text);
    if (answer.tree_round == 0 || round > kMaxTreeRounds) co_return answer;
    auto nodes = co_await host.accessibility_nodes(tab_id, answer.tree_round,
                                                   std::max(limit, kTreeReadingLimit));
    json::Value next = args;
    if (round < kMaxTreeRounds) next["axAsk"] = true;
    next["axRound"] = answer.tree_round;
    if (nodes)
      next["axNodes"] = tree_nodes_for_library(*nodes);
    else if (nodes.error().kind == Error::Kind::unsupported)
      next["axOff"] = true;
    sent = page_op_args_text(next);
  }
}

}  // namespace

json::Value tree_nodes_for_library(const json::Value& nodes) {
  json::Value out = json::Value::array();
  if (!nodes.is_array()) return out;
  for (const json::Value& node : nodes) out.push_back(library_node(node));
  return out;
}

Async<Result<PageCallAnswer>> call_library_with_rounds(host::PageHost& host, std::string tab_id,
                                                       std::string op, json::Value args,
                                                       std::chrono::milliseconds limit) {
  if (is_reader_op(op)) {
    auto text = co_await host.call_page_library(std::move(tab_id), std::move(op),
                                                page_op_args_text(args), limit);
    if (!text) co_return fail(std::move(text.error()));
    co_return read_page_call_answer(*text);
  }
  if (!args.is_object()) {
    std::chrono::milliseconds page_time{0};
    const std::string sent = page_op_args_text(args);
    auto once = timed_page_call(host, tab_id, op, sent, limit, page_time);
    auto text = co_await std::move(once);
    if (!text) co_return fail(std::move(text.error()));
    co_return read_page_call_answer(*text);
  }
  co_return co_await agent_call_rounds(host, std::move(tab_id), std::move(op), std::move(args),
                                       limit);
}

}  // namespace velkor::pagelib
