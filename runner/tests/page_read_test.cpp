// read_page on Chromium: the deriver's record of the page as the tab hands out its HTML, the
// reader's article, the readable text with its headings and links, and the refusal of pages
// that have no http(s) address.
#include <thread>

#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"
#include "orvik/html.hpp"
#include "orvik/page_structure.hpp"

namespace velkor {
namespace {

class PageToolsReadPage : public testing::PageToolsTest {
 protected:
  struct Read {
    std::string label;
    json::Value answer;
  };

  Read read(const std::string& tab) {
    auto got = call("read_page", {{"tabId", tab}});
    EXPECT_TRUE(got) << got.error().text();
    if (!got) return {};
    auto* text = std::get_if<tools::LabelledText>(&got->shape);
    EXPECT_TRUE(text);
    if (!text) return {};
    EXPECT_EQ(text->note, "");
    return {text->label, json::Value::parse(text->body)};
  }

  // The record the deriver gives for the HTML the tab hands out, at the same time stamp.
  json::Value derived(const std::string& tab, const std::string& path, std::int64_t now_s) {
    const std::string html = library(tab, "html")["html"];
    auto url = ada::parse<ada::url_aggregator>(server_.url(path));
    EXPECT_TRUE(url);
    orvik::PageInput input{std::move(*url), html, now_s};
    return orvik::page_structure_to_json(orvik::derive_page(orvik::DeriveOptions{}, input));
  }
};

TEST_F(PageToolsReadPage, ArticleIsTheDerivedRecordWithTheReadersArticle) {
  const std::string tab = open_page("/article.html");
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Read got = read(tab);
  json::Value answer = got.answer;
  EXPECT_EQ(got.label,
            "the structured content of tab " + tab +
                ", derived by Orvik, with the page's article text in `article`, its readable "
                "text, headings and links in `readable`");
  ASSERT_EQ(answer["zuvo_type"], "zuvo:article") << answer.dump(2);
  EXPECT_EQ(answer["derived"]["by"], "client");
  const std::int64_t stamp = answer["derived"]["ts"];
  EXPECT_GE(stamp, before);

  const json::Value article = answer["article"];
  EXPECT_EQ(article["url"], server_.url("/article.html"));
  EXPECT_EQ(article["truncated"], false);
  EXPECT_EQ(article["length"], std::string(article["text"]).size());
  EXPECT_NE(std::string(article["text"]).find("one hundred and twelve steps"), std::string::npos);
  EXPECT_TRUE(article.contains("byline") && article.contains("siteName"));

  const json::Value readable = answer["readable"];
  EXPECT_EQ(readable["title"], "Lighthouse keepers return to Skerry Point | The Coast Gazette");
  EXPECT_EQ(readable["headings"],
            json::Value::parse(R"([{"level":1,"text":"Lighthouse keepers return to Skerry Point"},
                            {"level":2,"text":"A season on the rock"}])"));
  EXPECT_FALSE(readable.contains("emptyBecause"));

  // Everything else is the deriver's own record of what the page handed out.
  answer.erase("article");
  answer.erase("readable");
  EXPECT_EQ(answer, derived(tab, "/article.html", stamp));

  // Secrets in the page never reach the deriver, and the page keeps them.
  const std::string html = library(tab, "html")["html"];
  for (const char* secret : {"k-8f2e19", "c-77aa", "hunter2"})
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
  EXPECT_EQ(value("evaluate", {{"tabId", tab},
                               {"expression",
                                "document.querySelector('[name=pw]').value + ' ' + "
                                "document.querySelector('meta[name=api-key]').content"}}),
            "hunter2 k-8f2e19");
}

TEST_F(PageToolsReadPage, TypedAndPlainPagesComposeTheirAnswers) {
  // A product keeps its kind at the top with readable beside its own members; the reader finds
  // no article on it.
  const std::string product = open_page("/product.html");
  Read got = read(product);
  EXPECT_EQ(got.label, "the structured content of tab " + product +
                           ", derived by Orvik, with the page's readable text, headings and "
                           "links in `readable`");
  EXPECT_EQ(got.answer["zuvo_type"], "zuvo:product") << got.answer.dump(2);
  EXPECT_EQ(got.answer["price"]["value"], 49.5);
  EXPECT_FALSE(got.answer.contains("article"));
  EXPECT_EQ(library(product, "readerDetect"), json::Value({{"readerable", false}}));
  EXPECT_EQ(got.answer["readable"]["title"], "Brass tide clock | Harbour Supplies");

  // A plain page: the record sits beside the readings. Links are listed once per text and
  // address, only http(s) ones count, and hidden headings are left out.
  const std::string links = open_page("/links.html");
  got = read(links);
  EXPECT_EQ(got.label, "the content of tab " + links +
                           ": Orvik's structured object first, then the page's article text "
                           "(when it has one), readable text, headings and links");
  std::vector<std::string> keys;
  for (const auto& [key, member] : got.answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"orvik", "readable"}));
  EXPECT_EQ(got.answer["orvik"]["zuvo_type"], "zuvo:web_page");
  const json::Value readable = got.answer["readable"];
  EXPECT_EQ(readable["linksTotal"], 2);
  EXPECT_EQ(readable["links"],
            json::Value::parse(R"([{"text":"More","href":")" + server_.url("/more") +
                               R"("},{"text":"Out","href":"https://example.com/x"}])"));
  EXPECT_EQ(readable["headings"],
            json::Value::parse(R"([{"level":1,"text":"Links"},{"level":4,"text":"Fourth"}])"));

  // An empty body says why its text is empty.
  server_.page("/empty.html", "<!doctype html><title>Empty</title><body></body>");
  const std::string empty = open_page("/empty.html");
  const json::Value nothing = read(empty).answer["readable"];
  EXPECT_EQ(nothing["text"], "");
  EXPECT_EQ(nothing["truncated"], false);
  EXPECT_EQ(
      nothing["emptyBecause"],
      json::Value::array({"nothing is rendered yet (the body has no elements): a script-built "
                          "page may still be starting, wait_for it and read again"}));
}

TEST_F(PageToolsReadPage, LongArticleTextIsCutAndPagesWithoutAnAddressAreRefused) {
  std::string text;
  for (int i = 0; i < 2400; ++i) text += "abcd ";
  text += "a";  // 12,001 characters
  server_.page("/long.html",
               "<!doctype html><html><head><title>Long</title></head><body><article><p>" + text +
                   "</p></article></body></html>");
  const std::string tab = open_page("/long.html");
  const json::Value article = read(tab).answer["article"];
  EXPECT_EQ(article["length"], 12001);
  EXPECT_EQ(article["truncated"], true);
  EXPECT_EQ(article["text"], text.substr(0, 11999) + "\u2026");
  EXPECT_EQ(library(tab, "readerDetect"), json::Value({{"readerable", true}}));

  auto blank = rt_.run(host_->open_new_tab("about:blank", std::nullopt, std::nullopt));
  ASSERT_TRUE(blank) << blank.error().text();
  // The refusal names the address the host lists, which a new tab only gets on its way.
  for (int i = 0; i < 400; ++i) {
    const auto tabs = rt_.run(host_->enumerate_tabs());
    const auto info = tools::find_tab_info(tabs, *blank);
    if (info && info->url == "about:blank") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(error("read_page", {{"tabId", *blank}}), "not an absolute http(s) URL: about:blank");
}

}  // namespace
}  // namespace velkor
