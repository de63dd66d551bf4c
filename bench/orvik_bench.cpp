// The page deriver on large article pages: a generated 2 MB page (long body, many meta tags, a
// large JSON-LD graph) and one at the 5 MiB that the page library hands over. Goal: the 2 MB
// page in under 100 ms on one core and under 3x the time lexbor alone takes to parse it
// (BM_LexborParse on the same page).
#include <benchmark/benchmark.h>
#include <lexbor/html/html.h>

#include <string>

#include "orvik/html.hpp"

namespace {

// Generates article pages of a fixed size and times two ways through them: derive_page, and a bare
// lexbor parse as the yardstick. Both benchmarks take their text from page(), so for one size they
// work on the very same string and their times can be compared. The head is the costly part to
// interpret, with thousands of meta tags and one big JSON-LD block, about 0.4 MB in all;
// paragraphs fill the rest up to the requested size.
std::string article_page(std::size_t size) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>A very long article | Bench Times</title>"
      "<meta property=\"og:type\" content=\"article\">"
      "<meta property=\"og:title\" content=\"A very long article\">"
      "<link rel=\"canonical\" href=\"https://bench.example/long\">";
  for (int i = 0; i < 2000; ++i) {
    html += "<meta name=\"custom:key" + std::to_string(i) + "\" content=\"value number " +
            std::to_string(i) + " with some words\">";
    // Only 50 different tags, each repeated 40 times, unlike the custom keys, which are all
    // distinct.
    html += "<meta property=\"article:tag\" content=\"tag" + std::to_string(i % 50) + "\">";
  }
  html += "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[";
  for (int i = 0; i < 1500; ++i) {
    // Each item ends in a comma, which keeps the JSON valid only because the NewsArticle object
    // follows as the last element of the graph.
    html += "{\"@type\":\"ListItem\",\"position\":" + std::to_string(i) + ",\"name\":\"Crumb " +
            std::to_string(i) + "\",\"item\":\"https://bench.example/c/" + std::to_string(i) +
            "\"},";
  }
  html +=
      "{\"@type\":\"NewsArticle\",\"headline\":\"A very long article\","
      "\"datePublished\":\"2024-03-05T10:20:30Z\",\"author\":{\"name\":\"Bench Writer\"},"
      "\"keywords\":\"bench, long, article\"}]}</script></head><body>"
      "<header><nav><ul><li><a href=\"/\">Home</a></li></ul></nav></header>"
      "<main><article><h1>A very long article</h1>"
      "<p class=\"byline\">By <a rel=\"author\" href=\"/w\">Bench Writer</a></p>";
  const std::string tail = "</article></main><footer><p>Footer</p></footer></body></html>";
  for (int i = 0; html.size() + tail.size() < size; ++i) {
    // The periods 12, 17 and 23 share no factor, so headings, lists and figures fall in shifting
    // combinations between the paragraphs.
    if (i % 12 == 0) html += "<h2>Section " + std::to_string(i / 12) + "</h2>";
    if (i % 17 == 0) html += "<ul><li>First point</li><li>Second <b>point</b></li></ul>";
    if (i % 23 == 0)
      html += "<figure><img src=\"/i.png\"><figcaption>Caption</figcaption></figure>";
    html +=
        "<p>Paragraph " + std::to_string(i) +
        " of the body, with <a href=\"/x\">a link</a>, <em>some emphasis</em> and enough "
        "plain words to look like real prose that somebody would actually read to the end.</p>\n";
  }
  // Cuts the overshoot of the last round so that the tail still fits: for 2,000,000 bytes the
  // 61-byte tail leaves 1,999,939, and the result is exactly the size asked for. The cut may fall
  // inside a paragraph or a tag. The size must exceed head and tail together.
  html.resize(std::min(html.size(), size - tail.size()));
  return html + tail;
}

const std::string& page(std::size_t size) {
  static const std::string two_mb = article_page(2'000'000);
  static const std::string cap = article_page(5'242'880);
  // Any size but 2,000,000 gets the 5 MiB page, so a new Arg needs its own string here.
  return size == 2'000'000 ? two_mb : cap;
}

void BM_DerivePage(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  const velkor::orvik::PageInput input{
      *ada::parse<ada::url_aggregator>("https://bench.example/long"), html, 1700000000};
  for (auto _ : state) benchmark::DoNotOptimize(velkor::orvik::derive_page({}, input));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_DerivePage)->Arg(2'000'000)->Arg(5'242'880)->Unit(benchmark::kMillisecond);

// The floor: lexbor parsing the same page into a document and nothing else.
void BM_LexborParse(benchmark::State& state) {
  const std::string& html = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Creating and freeing the document belong to the measured time; without the destroy, each
    // iteration would leave a whole parsed page in memory.
    lxb_html_document_t* doc = lxb_html_document_create();
    lxb_html_document_parse(doc, reinterpret_cast<const lxb_char_t*>(html.data()), html.size());
    benchmark::DoNotOptimize(doc);
    lxb_html_document_destroy(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_LexborParse)->Arg(2'000'000)->Arg(5'242'880)->Unit(benchmark::kMillisecond);

}  // namespace
