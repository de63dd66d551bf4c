#include "tools/read_page.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "orvik/html.hpp"
#include "orvik/page_structure.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/args.hpp"
#include "tools/page_compare.hpp"

namespace velkor::tools {
namespace {

constexpr std::chrono::milliseconds kPageCallLimit{10000};
constexpr std::uint64_t kArticleChars = 12000;

bool is_typed(const json::Value& record) {
  const auto kind = record.find("zuvo_type");
  return kind != record.end() && kind->is_string() && *kind != "zuvo:web_page";
}

std::string answer_label(std::string_view tab, bool typed, bool has_article) {
  if (!typed)
    return fmt::format(
        "the content of tab {}: Orvik's structured object first, then the page's article text "
        "(when it has one), readable text, headings and links",
        tab);
  if (has_article)
    return fmt::format(
        "the structured content of tab {}, derived by Orvik, with the page's article text in "
        "`article`, its readable text, headings and links in `readable`",
        tab);
  return fmt::format(
      "the structured content of tab {}, derived by Orvik, with the page's readable text, "
      "headings and links in `readable`",
      tab);
}

std::string pretty_json_or_empty(const json::Value& value) {
  try {
    return json::dump(value, json::Style::pretty);
  } catch (const std::exception&) {
    return "{}";
  }
}

Async<ToolResult> read_page_tool(const ToolCall& call) {
  auto page = co_await run_page_op(call.context, call.tab_id, "html", json::Value::object(),
                                   kPageCallLimit);
  if (!page) co_return fail(std::move(page.error()));
  std::string html = text_field_or_empty(*page, "html");
  page = json::Value();
  // The address the host listed when the call began; the page's own answer could say anything.
  std::string url = call.tab ? call.tab->url : std::string();

  Result<json::Value> record = fail(std::string());
  auto derived = co_await call.state().run_blocking(
      [&record, &url, &html] { record = read_page_structure(url, std::move(html)); });
  if (!derived) co_return fail("read_page failed: " + derived.error().text());
  if (!record) co_return fail(std::move(record.error()));
  const bool typed = is_typed(*record);

  std::optional<json::Value> article;
  json::Value reader_args = json::Value::object();
  reader_args["maxChars"] = kArticleChars;
  auto reader = co_await run_page_op(call.context, call.tab_id, "readerText",
                                     std::move(reader_args), kPageCallLimit);
  if (reader && reader->is_object()) {
    if (auto it = reader->find("article"); it != reader->end() && !it->is_null())
      article = std::move(*it);
  }

  auto readable = co_await run_page_op(call.context, call.tab_id, "readable", json::Value::object(),
                                       kPageCallLimit);
  json::Value readable_member = json::Value::object();
  if (readable)
    readable_member = std::move(*readable);
  else
    readable_member["error"] = std::move(readable.error()).text();

  const bool has_article = article.has_value();
  json::Value answer = json::Value::object();
  if (typed) {
    answer = std::move(*record);
  } else {
    answer["orvik"] = std::move(*record);
  }
  if (article) answer["article"] = std::move(*article);
  answer["readable"] = std::move(readable_member);
  co_return LabelledText{answer_label(call.tab_id, typed, has_article),
                         pretty_json_or_empty(answer), std::string()};
}

}  // namespace

Result<json::Value> read_page_structure(std::string_view url, std::string html,
                                        std::int64_t now_s) {
  auto parsed = ada::parse<ada::url_aggregator>(url);
  if (!parsed || (parsed->get_protocol() != "http:" && parsed->get_protocol() != "https:") ||
      !parsed->has_hostname() || parsed->get_hostname().empty())
    return fail(fmt::format("not an absolute http(s) URL: {}", url));
  orvik::PageInput input{std::move(*parsed), std::move(html), now_s};
  orvik::DeriveOptions options;
  options.by_gateway = false;
  return orvik::page_structure_to_json(orvik::derive_page(options, input));
}

Result<json::Value> read_page_structure(std::string_view url, std::string html) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t now_s = since_epoch.count() > 0 ? since_epoch.count() : 0;
  return read_page_structure(url, std::move(html), now_s);
}

void register_read_page_tool(ToolRegistry& registry) {
  registry.add("read_page", read_page_tool);
}

}  // namespace velkor::tools
