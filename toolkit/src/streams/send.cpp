#include "streams/send.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cdp/stream_fields.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "server/agent_sent.hpp"
#include "server/state.hpp"
#include "streams/listing.hpp"
#include "streams/messages.hpp"
#include "streams/request.hpp"
#include "tools/args.hpp"
#include "tools/protected_env.hpp"
#include "tools/tabs.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::streams {

namespace {

constexpr const char* kUnreadableConfig =
    "refused: the .velkor/config.json of a project this session knows could not be read, so a "
    "protected env cannot be ruled out; stream_send is refused until it is fixed";
constexpr const char* kNext =
    "read the answer with stream_wait or stream_messages; the message is listed there with "
    "initiator agent and the person sees it on the tab's panel";
// A DevTools socket opened this close to the page's entry may be that entry's own socket.
constexpr std::int64_t kSendTwinWindowMs = 3000;

// The origin of an http(s) page address, serialised as the page's `location.origin` is (a
// host's trailing dot stays), since the page compares the two; nothing for any other address.
std::optional<std::string> http_origin(std::string_view address) {
  auto url = util::parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->has_host())
    return std::nullopt;
  return util::ascii_origin(*url);
}

// The socket URLs to check for the entry: its listed URL, and the URLs DevTools saw for every
// socket opened near it, since the page's script can alter what its listing says.
std::vector<std::string> socket_urls(host::PageHost& host, const std::string& tab_id,
                                     const json::Value& entry) {
  std::vector<std::string> urls{cdp::text_member(entry, "url")};
  const json::Value* opened = cdp::member(entry, "openedAt");
  const bool known = opened && opened->is_number_integer();
  const std::int64_t opened_at = known ? opened->get<std::int64_t>() : 0;
  auto registry = host.devtools_streams(tab_id);
  if (!registry || !*registry) return urls;
  std::lock_guard lock((*registry)->mutex);
  for (const cdp::DevtoolsStream& stream : (*registry)->streams) {
    if (stream.url.empty() || stream.url == urls.front()) continue;
    if (!known || std::llabs(stream.opened_at - opened_at) <= kSendTwinWindowMs)
      urls.push_back(stream.url);
  }
  return urls;
}

struct SendFacts {
  std::string origin;
  std::string stream;
  std::string url;
  bool binary = false;
  std::uint64_t size = 0;
  std::string data;
};

void audit_stream_send(const tools::ToolCall& call, const SendFacts& facts,
                       std::optional<std::string> error) {
  json::Value detail = json::Value::object();
  detail["kind"] = facts.binary ? "binary" : "text";
  detail["origin"] = util::clip_text(facts.origin, 200, false);
  detail["preview"] =
      facts.binary ? json::Value(nullptr) : json::Value(redact::redact_body(facts.data, 200).text);
  detail["size"] = facts.size;
  detail["stream"] = facts.stream;
  detail["url"] = facts.url;
  call.state().record_audit_entry(call.context.session_id, "stream_send_message", call.tab_id,
                                  std::move(error), std::nullopt, std::move(detail));
}

}  // namespace

std::optional<std::string> ws_url_to_http(std::string_view text) {
  auto url = util::parse_url(text);
  if (!url || !url->has_host()) return std::nullopt;
  std::string scheme;
  if (url->scheme == "ws" || url->scheme == "http")
    scheme = "http";
  else if (url->scheme == "wss" || url->scheme == "https")
    scheme = "https";
  else
    return std::nullopt;
  const std::string& href = url->href;
  const auto colon = href.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return scheme + href.substr(colon);
}

Async<tools::ToolResult> stream_send_tool(const tools::ToolCall& call) {
  if (call.tab && call.tab->kind == host::TabInfo::Kind::Streaming)
    co_return fail("stream_send is not available on streaming tabs");
  if (!call.tab || !call.tab->shared)
    co_return fail(fmt::format("tab {} is not shared with AI: stream_send only acts on shared tabs",
                               call.tab_id));
  auto id_arg = stream_id_arg(call.args, true);
  if (!id_arg) co_return fail(id_arg.error());
  SendFacts facts;
  facts.stream = **id_arg;
  const std::string* data = cdp::string_member(call.args, "data");
  if (!data) co_return fail("missing string argument `data`");
  facts.data = *data;
  facts.binary = tools::arg_bool(call.args, "binary");
  if (facts.binary) {
    auto bytes = util::base64_decode(util::trim_white_space(*data));
    if (!bytes)
      co_return fail("data is not valid base64 (binary: true sends the bytes it decodes to)");
    facts.size = bytes->size();
  } else {
    facts.size = util::scalar_count(*data);
  }
  if (facts.size > kMaxSendSize)
    co_return fail(fmt::format("at most {} {} per message, got {}", kMaxSendSize,
                               facts.binary ? "bytes" : "characters", facts.size));
  if (facts.stream.starts_with("nws")) co_return fail(kDevtoolsOnlyStream);

  auto address = co_await tools::tab_url(call.host(), call.tab_id);
  if (!address) co_return fail(address.error());
  auto origin = http_origin(*address);
  if (!origin) co_return fail("refused: stream_send needs a tab on an http(s) page");
  facts.origin = std::move(*origin);
  const auto page_check = co_await tools::protected_env_of_url(call.context, *address);
  if (page_check.is_protected)
    co_return fail(fmt::format(
        "refused: {} is a protected env in a project's .velkor/config.json, and stream_send never "
        "sends messages into a protected env's services",
        facts.origin));
  if (page_check.unreadable) co_return fail(kUnreadableConfig);

  auto listed = co_await list_streams(call.host(), call.tab_id);
  if (!listed) co_return fail(listed.error());
  const json::Value* entry = nullptr;
  for (const json::Value& candidate : *listed)
    if (cdp::text_member(candidate, "id") == facts.stream) {
      entry = &candidate;
      break;
    }
  if (!entry)
    co_return fail(
        fmt::format("no such stream {} in tab {}: streams_list shows what the page has open",
                    facts.stream, call.tab_id));
  if (const std::string* kind = cdp::string_member(*entry, "kind"); !kind || *kind != "websocket")
    co_return fail(fmt::format(
        "stream {} is {} and one-way: stream_send only works on a WebSocket the page opened (use "
        "page_fetch for an HTTP request)",
        facts.stream, kind ? *kind : "not a WebSocket"));
  if (const json::Value* can = cdp::member(*entry, "canSend");
      !can || !can->is_boolean() || !can->get<bool>()) {
    const std::string* state = cdp::string_member(*entry, "state");
    co_return fail(fmt::format("the WebSocket {} is not open (state {}): it cannot be sent on",
                               facts.stream, state ? *state : "unknown"));
  }
  facts.url = cdp::text_member(*entry, "url");
  for (const std::string& socket : socket_urls(call.host(), call.tab_id, *entry)) {
    auto http = ws_url_to_http(socket);
    if (!http)
      co_return fail("refused: the socket's URL is not a ws(s) URL, so its env cannot be checked");
    const auto check = co_await tools::protected_env_of_url(call.context, *http);
    if (check.is_protected)
      co_return fail(fmt::format(
          "refused: the socket {} is in a protected env in a project's .velkor/config.json, and "
          "stream_send never sends messages into a protected env's services",
          util::clip_text(redact::redact_url(*http), 200, false)));
    if (check.unreadable) co_return fail(kUnreadableConfig);
  }

  // From here on the message may reach the page: the audit log records the outcome, whatever
  // it is.
  auto again = co_await tools::tab_url(call.host(), call.tab_id);
  const auto still = again ? http_origin(*again) : std::nullopt;
  if (!still || *still != facts.origin) {
    std::string refusal =
        fmt::format("refused: the tab left {} before the message was sent", facts.origin);
    audit_stream_send(call, facts, refusal);
    co_return fail(std::move(refusal));
  }
  json::Value request = json::Value::object();
  request["binary"] = facts.binary;
  request["data"] = facts.data;
  request["expectOrigin"] = facts.origin;
  request["id"] = facts.stream;
  request["op"] = "send";
  auto answer = co_await stream_request(call.host(), call.tab_id, std::move(request));
  if (!answer) {
    audit_stream_send(call, facts, answer.error().text());
    co_return fail(answer.error());
  }
  bool sent = false;
  if (const json::Value* value = cdp::member(*answer, "sent"); value && value->is_boolean())
    sent = value->get<bool>();
  std::optional<std::uint64_t> n;
  if (const json::Value* value = cdp::member(*answer, "n")) n = cdp::non_negative_integer(*value);
  audit_stream_send(call, facts,
                    sent ? std::nullopt : std::optional<std::string>("the page did not send it"));
  if (n)
    server::note_sent_by_agent(call.state().agent_sent_messages(), call.tab_id, facts.stream, *n);

  json::Value value = json::Value::object();
  value["initiator"] = "agent";
  value["n"] = n ? json::Value(*n) : json::Value(nullptr);
  value["next"] = kNext;
  value["sent"] = sent;
  value["size"] = facts.size;
  value["stream"] = facts.stream;
  value["type"] = facts.binary ? "binary" : "text";
  co_return tools::LabelledValue{
      fmt::format("the result of stream_send on {} in tab {}", facts.stream, call.tab_id),
      std::move(value)};
}

}  // namespace velkor::streams
