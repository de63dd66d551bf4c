#include "streams/messages.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "cdp/stream_fields.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "server/agent_sent.hpp"
#include "streams/request.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::streams {

namespace {

constexpr std::size_t kMaxHexDigits = 128;
constexpr std::size_t kLineDataChars = 300;
constexpr std::size_t kLineHexDigits = 64;

constexpr const char* kNoMessages = "(no messages after that cursor)";
constexpr const char* kLinesLegend =
    " Lines: n time dir type size data (meta = open, close, error). Credentials are redacted.";

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (text == option) return true;
  return false;
}

std::uint64_t number_or_zero(const json::Value& raw, const char* key, std::uint64_t cap) {
  const json::Value* value = cdp::member(raw, key);
  return value ? cdp::whole_number(*value, cap).value_or(0) : 0;
}

void keep_clipped(json::Value& out, const json::Value& raw, const char* key,
                  std::size_t max_chars) {
  const std::string* text = cdp::string_member(raw, key);
  if (!text) return;
  std::string kept = util::clip_text(*text, max_chars, false);
  if (!kept.empty()) out[key] = std::move(kept);
}

std::string hex_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= kMaxHexDigits) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
    if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first characters of a text with every control character shown as a space.
std::string line_data(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < kLineDataChars; ++count) {
    const char32_t c = util::next_scalar(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out += ' ';
    else
      util::append_scalar(out, c);
  }
  return out;
}

std::string time_of_day(std::uint64_t ts) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ts / 3600000 % 24, ts / 60000 % 60, ts / 1000 % 60,
                     ts % 1000);
}

}  // namespace

Result<std::optional<std::string>> stream_id_arg(const json::Value& args, bool required) {
  const std::string* id = cdp::string_member(args, "streamId");
  if (!id) {
    if (required) return fail("missing string argument `streamId` (an id from streams_list)");
    return std::optional<std::string>();
  }
  if (!cdp::is_stream_id(*id))
    return fail("streamId is not a stream id: take one from streams_list");
  return std::optional<std::string>(*id);
}

Result<Direction> direction_arg(const json::Value& args, Direction fallback) {
  const std::string* text = cdp::string_member(args, "direction");
  if (!text) return fallback;
  if (*text == "in") return Direction::in;
  if (*text == "out") return Direction::out;
  if (*text == "any") return Direction::any;
  return fail("direction must be in, out or any");
}

json::Value direction_value(Direction direction) {
  switch (direction) {
    case Direction::in:
      return "in";
    case Direction::out:
      return "out";
    case Direction::any:
      break;
  }
  return nullptr;
}

std::optional<json::Value> clean_stream_message(const server::AgentSentMessages& sent,
                                                std::string_view tab_id, const json::Value& raw) {
  if (!raw.is_object()) return std::nullopt;
  const std::string dir = cdp::text_member(raw, "dir");
  const std::string type = cdp::text_member(raw, "type");
  if (!one_of(dir, {"in", "out", "meta"})) return std::nullopt;
  if (!one_of(type, {"text", "binary", "event", "chunk", "open", "close", "error"}))
    return std::nullopt;
  const std::string* raw_stream = cdp::string_member(raw, "stream");
  if (!raw_stream) return std::nullopt;
  std::string stream = util::clip_text(*raw_stream, 40, false);
  if (!cdp::is_stream_id(stream)) return std::nullopt;

  json::Value out = json::Value::object();
  const std::uint64_t n = number_or_zero(raw, "n", cdp::kMaxRecordedNumber);
  out["n"] = n;
  out["ts"] = number_or_zero(raw, "ts", cdp::kMaxRecordedNumber);
  out["dir"] = dir;
  out["type"] = type;
  out["size"] = number_or_zero(raw, "size", cdp::kMaxRecordedCount);
  if (dir == "out")
    out["initiator"] = server::sent_by_agent(sent, tab_id, stream, n) ? "agent" : "page";
  keep_clipped(out, raw, "event", 100);
  keep_clipped(out, raw, "id", 200);
  if (const json::Value* code = cdp::member(raw, "code"))
    if (const auto value = cdp::whole_number(*code, 65535)) out["code"] = *value;
  if (const std::string* reason = cdp::string_member(raw, "reason")) {
    const std::string cut = util::clip_text(*reason, 200, false);
    if (!cut.empty()) out["reason"] = redact::redact_values(cut);
  }
  if (const json::Value* r = cdp::member(raw, "reconnecting");
      r && r->is_boolean() && r->get<bool>())
    out["reconnecting"] = true;
  bool truncated = false;
  if (const json::Value* t = cdp::member(raw, "truncated"); t && t->is_boolean() && t->get<bool>())
    truncated = true;
  if (const std::string* data = cdp::string_member(raw, "data")) {
    auto kept = redact::redact_body(*data, cdp::kMessageDataChars);
    truncated = truncated || kept.truncated;
    out["data"] = std::move(kept.text);
  }
  if (truncated) out["truncated"] = true;
  if (const std::string* hex = cdp::string_member(raw, "hex")) {
    std::string digits = hex_digits(*hex);
    if (!digits.empty()) out["hex"] = std::move(digits);
  }
  keep_clipped(out, raw, "note", 100);
  out["stream"] = std::move(stream);
  return out;
}

std::string stream_message_line(const json::Value& message) {
  const std::uint64_t n = number_or_zero(message, "n", cdp::kMaxRecordedNumber);
  const std::uint64_t ts = number_or_zero(message, "ts", cdp::kMaxRecordedNumber);
  const std::string* dir = cdp::string_member(message, "dir");
  const std::string* type = cdp::string_member(message, "type");
  const bool agent = cdp::text_member(message, "initiator") == "agent";
  std::string line = fmt::format("{} {} {}{} {}", n, time_of_day(ts), dir ? *dir : "?",
                                 agent ? "(agent)" : "", type ? *type : "?");
  if (!dir || *dir != "meta")
    line += fmt::format(" {}B", number_or_zero(message, "size", cdp::kMaxRecordedCount));
  if (const std::string* event = cdp::string_member(message, "event"); event && *event != "message")
    line += " event=" + *event;
  if (const json::Value* code = cdp::member(message, "code"))
    if (const auto value = cdp::non_negative_integer(*code))
      line += fmt::format(" code={}", *value);
  if (const std::string* reason = cdp::string_member(message, "reason"))
    line.append(" ").append(util::quote_name(*reason));
  if (const std::string* data = cdp::string_member(message, "data")) {
    line.append(" ").append(line_data(*data));
  } else if (const std::string* hex = cdp::string_member(message, "hex")) {
    line.append(" 0x").append(std::string_view(*hex).substr(0, kLineHexDigits));
  }
  return line;
}

Async<tools::ToolResult> stream_messages_tool(const tools::ToolCall& call) {
  auto id_arg = stream_id_arg(call.args, true);
  if (!id_arg) co_return fail(id_arg.error());
  const std::string stream_id = **id_arg;
  auto direction = direction_arg(call.args, Direction::any);
  if (!direction) co_return fail(direction.error());
  std::uint64_t since = 0;
  if (const json::Value* value = cdp::member(call.args, "since"))
    since = cdp::non_negative_integer(*value).value_or(0);
  json::Value limit_arg = json::Value::object();
  if (const json::Value* value = cdp::member(call.args, "limit")) limit_arg["limit"] = *value;
  const std::uint64_t limit = cdp::read_limit(limit_arg);

  json::Value request = json::Value::object();
  request["op"] = "messages";
  request["id"] = stream_id;
  request["since"] = since;
  request["dir"] = direction_value(*direction);
  request["limit"] = limit;
  auto answer = co_await stream_request(call.host(), call.tab_id, std::move(request));
  if (!answer) co_return fail(answer.error());

  const server::AgentSentMessages& sent = call.state().agent_sent_messages();
  json::Value messages = json::Value::array();
  std::string body;
  if (const json::Value* raw = cdp::member(*answer, "messages"); raw && raw->is_array()) {
    for (const json::Value& message : *raw) {
      if (messages.size() >= cdp::kRingMessages) break;
      auto cleaned = clean_stream_message(sent, call.tab_id, message);
      if (!cleaned) continue;
      if (!body.empty()) body += '\n';
      body += stream_message_line(*cleaned);
      messages.push_back(std::move(*cleaned));
    }
  }
  std::uint64_t next_since = since;
  if (const json::Value* cursors = cdp::member(*answer, "cursors"); cursors && cursors->is_object())
    if (const json::Value* cursor = cdp::member(*cursors, stream_id.c_str()))
      next_since = cdp::non_negative_integer(*cursor).value_or(since);
  bool more = false;
  if (const json::Value* value = cdp::member(*answer, "more"); value && value->is_boolean())
    more = value->get<bool>();

  const std::size_t count = messages.size();
  std::string note =
      fmt::format("{} shown · nextSince={} (pass since={} for only newer messages){}.", count,
                  next_since, next_since, more ? " · more are buffered: call again" : "");
  if (count != 0) note += kLinesLegend;
  json::Value value = json::Value::object();
  value["messages"] = std::move(messages);
  value["more"] = more;
  value["nextSince"] = next_since;
  co_return tools::LabelledTextValue{
      fmt::format("messages of stream {} in tab {}", stream_id, call.tab_id),
      count == 0 ? std::string(kNoMessages) : std::move(body), std::move(note), std::move(value)};
}

}  // namespace velkor::streams
