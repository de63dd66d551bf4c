#include "streams/request.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "cdp/stream_fields.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value.hpp"
#include "util/text.hpp"

namespace velkor::streams {

namespace {

constexpr std::size_t kErrorChars = 500;
constexpr std::size_t kIdChars = 60;

Error request_error(const Error& error) {
  if (error.kind == Error::Kind::no_capture) return Error(error.kind, kCaptureNotRunning);
  return Error(error.kind, util::clip_text(error.text(), kErrorChars, false));
}

std::string dump(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

json::Value parse_or_discarded(std::string_view text) {
  auto parsed = velkor::json::parse(text);
  return parsed ? std::move(*parsed) : json::Value(json::Value::value_t::discarded);
}

const json::Value& array_member(const json::Value& object, const char* key) {
  static const json::Value kNone = json::Value::array();
  if (!object.is_object()) return kNone;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kNone;
}

// The list answer with the DevTools-only streams appended (a non-object answer stays as it is).
json::Value merged_list(const cdp::DevtoolsStreamRegistry* registry, json::Value answer) {
  if (!registry || !answer.is_object()) return answer;
  const auto ids = cdp::unmatched_devtools_streams(*registry, array_member(answer, "streams"));
  std::vector<json::Value> infos = cdp::devtools_stream_infos(*registry, ids);
  auto streams = answer.find("streams");
  if (streams == answer.end() || !streams->is_array()) {
    answer["streams"] = json::Value::array();
    streams = answer.find("streams");
  }
  for (json::Value& info : infos) streams->push_back(std::move(info));
  return answer;
}

// The since of one stream in a read of all streams: the non-negative integer under its id when
// `since` is an object, else 0.
std::uint64_t since_of(const json::Value& request, const std::string& id) {
  if (!request.is_object()) return 0;
  const auto since = request.find("since");
  if (since == request.end() || !since->is_object()) return 0;
  const auto it = since->find(id);
  return it == since->end() ? 0 : cdp::non_negative_integer(*it).value_or(0);
}

json::Value merged_messages(const cdp::DevtoolsStreamRegistry* registry, json::Value answer,
                            const json::Value& request, const json::Value& list_entries) {
  const std::uint64_t limit = cdp::read_limit(request);
  json::Value messages = array_member(answer, "messages");
  json::Value cursors = json::Value::object();
  bool more = false;
  if (answer.is_object()) {
    if (const auto it = answer.find("cursors"); it != answer.end() && it->is_object())
      cursors = *it;
    if (const auto it = answer.find("more"); it != answer.end() && it->is_boolean())
      more = it->get<bool>();
  }

  if (registry) {
    const auto ids = cdp::unmatched_devtools_streams(*registry, list_entries);
    std::lock_guard lock(registry->mutex);
    for (const cdp::DevtoolsStream& stream : registry->streams) {
      if (std::find(ids.begin(), ids.end(), stream.id) == ids.end()) continue;
      cdp::SelectedMessages selected =
          cdp::select_stream_messages(stream, request, since_of(request, stream.id));
      for (json::Value& message : selected.messages) messages.push_back(std::move(message));
      cursors[stream.id] = selected.cursor;
      more = more || selected.more;
    }
  }

  std::stable_sort(messages.begin(), messages.end(), cdp::message_order);
  if (messages.size() > limit) {
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(limit), messages.end());
    // A cut never moves a cursor past a message that was not shown.
    for (auto& [id, cursor] : cursors.items()) {
      std::optional<std::uint64_t> highest;
      for (const json::Value& message : messages) {
        if (cdp::text_member(message, "stream") != id) continue;
        const auto n = message.find("n");
        if (n == message.end()) continue;
        if (const auto value = cdp::non_negative_integer(*n);
            value && (!highest || *value > *highest))
          highest = value;
      }
      cursor = highest ? *highest : since_of(request, id);
    }
    more = true;
  }

  if (!answer.is_object()) return answer;
  answer["messages"] = std::move(messages);
  answer["cursors"] = std::move(cursors);
  answer["more"] = more;
  return answer;
}

Result<json::Value> devtools_messages_value(const cdp::DevtoolsStreamRegistry* registry,
                                            const json::Value& request) {
  const std::string id = cdp::text_member(request, "id");
  std::uint64_t since = 0;
  if (request.is_object())
    if (const auto it = request.find("since"); it != request.end())
      since = cdp::non_negative_integer(*it).value_or(0);
  std::optional<cdp::SelectedMessages> selected;
  if (registry) selected = cdp::select_devtools_stream(*registry, id, request, since);
  if (!selected) return fail("no such stream: " + util::clip_text(id, kIdChars, false));
  json::Value answer = json::Value::object();
  answer["cursors"] = json::Value::object({{id, selected->cursor}});
  answer["messages"] = std::move(selected->messages);
  answer["more"] = selected->more;
  return answer;
}

// The final answer: shorter than the limit and JSON.
Result<json::Value> accepted_text(std::string_view text) {
  if (text.size() > kMaxStreamAnswerBytes)
    return fail("the page returned more stream data than Velkor accepts");
  json::Value answer = parse_or_discarded(text);
  if (answer.is_discarded()) return fail("the page returned a malformed stream answer");
  return answer;
}

Result<json::Value> accepted_value(json::Value answer) {
  if (dump(answer).size() > kMaxStreamAnswerBytes)
    return fail("the page returned more stream data than Velkor accepts");
  return answer;
}

Async<Result<std::string>> ask_page(host::PageHost& host, const std::string& tab_id,
                                    const json::Value& request) {
  auto answer = co_await host.capture_streams(tab_id, request, kStreamRequestLimit);
  if (!answer) co_return fail(answer.error());
  co_return std::move(*answer);
}

Async<Result<json::Value>> answer_request(host::PageHost& host, std::string tab_id,
                                          json::Value request) {
  auto found = host.devtools_streams(tab_id);
  if (!found) co_return fail(found.error());
  const cdp::DevtoolsStreamRegistry* registry = found->get();
  const std::string id = cdp::text_member(request, "id");
  const std::string op = cdp::text_member(request, "op");

  if (id.starts_with("nws")) {
    if (op != "messages") co_return fail(kDevtoolsOnlyStream);
    auto answer = devtools_messages_value(registry, request);
    if (!answer) co_return fail(answer.error());
    co_return accepted_value(std::move(*answer));
  }

  auto page = co_await ask_page(host, tab_id, request);
  if (!page) co_return fail(page.error());
  // An answer past the limit is refused before it is parsed.
  if (page->size() > kMaxStreamAnswerBytes)
    co_return fail("the page returned more stream data than Velkor accepts");

  if (op == "list") {
    json::Value answer = parse_or_discarded(*page);
    if (answer.is_discarded()) co_return fail("the page returned a malformed stream list");
    co_return accepted_value(merged_list(registry, std::move(answer)));
  }
  if (op == "messages" && id.empty()) {
    json::Value answer = parse_or_discarded(*page);
    if (answer.is_discarded()) co_return fail("the page returned a malformed message list");
    json::Value list_request = json::Value::object();
    list_request["op"] = "list";
    auto list = co_await ask_page(host, tab_id, list_request);
    if (!list) co_return fail(list.error());
    json::Value listed = parse_or_discarded(*list);
    if (listed.is_discarded()) co_return fail("the page returned a malformed stream list");
    co_return accepted_value(
        merged_messages(registry, std::move(answer), request, array_member(listed, "streams")));
  }
  co_return accepted_text(*page);
}

}  // namespace

Async<Result<json::Value>> stream_request(host::PageHost& host, std::string tab_id,
                                          json::Value request) {
  auto answer = co_await answer_request(host, std::move(tab_id), std::move(request));
  if (!answer) co_return fail(request_error(answer.error()));
  co_return std::move(*answer);
}

}  // namespace velkor::streams
