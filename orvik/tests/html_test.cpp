// The main pass: which route reads a page, with which fields, signals and provenance.
#include "orvik/html.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velkor::orvik {
namespace {

using nlohmann::json;

// Small pages built in place go through derive_page, and chosen values of the resulting JSON
// record are checked. Each test hands run() a table of cases, which derives every page once and
// looks up its JSON pointers; meta(), ld() and paragraphs() write the repeated markup. Declared
// JSON-LD, Open Graph tags and plain page structure each have their own tests, followed by the
// fields that complete a record and by oversized or malformed input. The time given to every
// derivation is the constant below, so a record that falls back to it has a known ts.
constexpr std::int64_t kNow = 1700000000;

// The address must parse, because the result is dereferenced on the next line. The check is an
// EXPECT since GoogleTest's ASSERT macros return without a value and can't be used in a function
// that returns one.
json derive(const std::string& url, const std::string& html) {
  const auto parsed = ada::parse<ada::url_aggregator>(url, nullptr);
  EXPECT_TRUE(parsed) << url;
  return page_structure_to_json(derive_page({}, PageInput{*parsed, html, kNow}));
}

// A JSON pointer into the record and the value it must hold; kAbsent: the key must be missing.
const json kAbsent = "<absent>";
struct Check {
  std::string pointer;
  json expected;
};
// The address comes last and has a default, so a case gives it only when the host, path or
// fragment matters to what it checks.
struct PageCase {
  std::string name;
  std::string html;
  std::vector<Check> checks;
  std::string url = "https://news.example/a";
};

// A failed ASSERT leaves this function, so the remaining checks and cases of the same table are
// skipped while the calling test goes on. Tests that call run() once per row therefore still try
// their other rows.
void run(const std::vector<PageCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json j = derive(c.url, c.html);
    for (const auto& check : c.checks) {
      // Numbers in a pointer index arrays, and an index past the end counts as missing. That is
      // how the cases below prove a list's upper bound: the last allowed index holds a value and
      // the next one is kAbsent.
      const json::json_pointer ptr(check.pointer);
      // The marker is an ordinary JSON string, so no case can expect a field to hold that very
      // text.
      if (check.expected == kAbsent) {
        EXPECT_FALSE(j.contains(ptr)) << check.pointer << " in " << j.dump();
      } else {
        // The lookup on a const json below needs the key to exist, so presence is asserted first.
        ASSERT_TRUE(j.contains(ptr)) << check.pointer << " in " << j.dump();
        // JSON numbers compare by value across integer and floating types, so 15.0 also matches a
        // stored 15.
        EXPECT_EQ(j[ptr], check.expected) << check.pointer;
      }
    }
  }
}

// Both texts go in unescaped, so neither may hold a double quote. The key is written as a property
// attribute; cases that need a name attribute spell the tag out.
std::string meta(const std::string& key, const std::string& content) {
  return "<meta property=\"" + key + "\" content=\"" + content + "\">";
}

// The text is passed through as it is, which lets a case supply comment wrappers, a stray
// semicolon or a blank block. It must not contain a closing script tag, as that would end the
// element early.
std::string ld(const std::string& json_text) {
  return "<script type=\"application/ld+json\">" + json_text + "</script>";
}

// The paragraph text totals count times chars, which the length cases rely on: 3 paragraphs of 166
// give 498 characters. Each paragraph is one unbroken word, so collapsing whitespace can't change
// its length.
std::string paragraphs(int count, int chars) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<p>" + std::string(static_cast<std::size_t>(chars), 'x') + "</p>";
  return out;
}

// None of these pages carries JSON-LD, so the record's type comes from og:type. A type alone isn't
// enough for a media item: without og:title the video page becomes a web page and takes its title
// from the document. An author address is likewise kept only when a byline supplies a display name
// to go with it, and an og:url without a scheme is passed over in favour of the page's own
// address.
TEST(DerivePage, OpenGraphRoutes) {
  // Amounts show how separators are read: "1,299.00" gives 1299 because the comma groups
  // thousands, while "12,50" gives 12.5 because the comma marks the decimals. The label prints a
  // whole amount without decimals (1299 EUR) and a fraction with two (19.50 EUR). An amount
  // without a currency yields no price, no og:price signal and a label of just the title. An
  // article that falls back to the reading time lists $.ts as synthesized, whereas a product with
  // the same ts doesn't.
  run({
      {"og type is lower-cased",
       meta("og:type", "Article") + meta("og:title", "T"),
       {{"/zuvo_type", "zuvo:article"},
        {"/derived/signals/0", "og:article"},
        {"/title", "T"},
        {"/derived/synthesized", json::array({"$.ts"})},
        {"/ts", kNow}}},
      {"video with title",
       meta("og:type", "video.movie") + meta("og:title", "Film") +
           meta("og:video", "https://v.example/f.mp4") + meta("og:video:duration", "+90"),
       {{"/zuvo_type", "zuvo:media_item"},
        {"/embed_url", "https://v.example/f.mp4"},
        {"/duration_s", 90},
        {"/derived/signals", json::array({"og:video.movie", "og:video"})}}},
      {"video without title is no media item",
       meta("og:type", "video.movie") + "<title>Doc</title>",
       {{"/zuvo_type", "zuvo:web_page"}, {"/derived/signals/0", "html:title"}, {"/title", "Doc"}}},
      {"product with thousands separator",
       meta("og:type", "product") + meta("og:title", "Lamp") +
           meta("product:price:amount", "1,299.00") + meta("product:price:currency", "eur"),
       {{"/price", json::parse(R"({"value":1299.0,"currency":"EUR"})")},
        {"/label", "Lamp — 1299 EUR"},
        {"/derived/signals", json::array({"og:product", "og:price"})},
        {"/derived/method", "declared"},
        {"/ts", kNow},
        {"/derived/synthesized", kAbsent}}},
      {"product with a fraction",
       meta("og:type", "product") + meta("og:title", "Lamp") + meta("og:price:amount", "19.5") +
           meta("og:price:currency", "EUR"),
       {{"/label", "Lamp — 19.50 EUR"}}},
      {"product with a decimal comma",
       meta("og:type", "product") + meta("og:title", "Lamp") +
           meta("product:price:amount", "12,50") + meta("product:price:currency", "EUR"),
       {{"/price/value", 12.5}, {"/label", "Lamp — 12.50 EUR"}}},
      {"amount without currency",
       meta("og:type", "product") + meta("og:title", "Lamp") + meta("product:price:amount", "5"),
       {{"/price", kAbsent},
        {"/label", "Lamp"},
        {"/derived/signals", json::array({"og:product"})}}},
      {"article author address and byline",
       meta("og:type", "article") + meta("og:title", "T") +
           meta("article:author", "https://news.example/staff") +
           "<article><p>Body</p><a rel=author>Staff  Reporter</a></article>",
       {{"/author",
         json::parse(R"({"id":"https://news.example/staff","display_name":"Staff Reporter"})")},
        {"/body_md", "Body"},
        {"/read_time_s", 1}}},
      {"article author address alone is no author",
       meta("og:type", "article") + meta("og:title", "T") +
           meta("article:author", "https://x.example/a"),
       {{"/author", kAbsent}}},
      {"og url that is not absolute is dropped",
       meta("og:type", "website") + meta("og:url", "//news.example/b"),
       {{"/id", "https://news.example/a"}}},
  });
}

// Both tables mix accepted and refused texts: a refused one must leave its field out of the
// record, not set it to false or zero. Availability from meta tags ignores case, spaces and
// underscores, so "In Stock", "in_stock" and "InStock" agree. The reader for JSON-LD values is
// stricter and refuses "In Stock".
TEST(DerivePage, AvailabilityAndDurationTables) {
  const std::vector<std::pair<std::string, json>> availability = {{"In Stock", true},
                                                                  {"in_stock", true},
                                                                  {"InStock", true},
                                                                  {"out of stock", false},
                                                                  {"limited", kAbsent}};
  for (const auto& [text, stock] : availability) {
    // The dotted subtype product.item must still be read as a product, or in_stock would be
    // missing from every row.
    run({{"availability " + text,
          meta("og:type", "product.item") + meta("og:title", "L") +
              meta("product:availability", text),
          {{"/in_stock", stock}}}});
  }
  // Plain digits count seconds, with an optional plus sign, and PT1M30S is 60 + 30 = 90. A
  // negative length is refused, and so is the twenty-digit number, which is larger than a 64-bit
  // integer can hold.
  const std::vector<std::pair<std::string, json>> durations = {
      {"90", 90}, {"+90", 90}, {"PT1M30S", 90}, {"-5", kAbsent}, {"99999999999999999999", kAbsent}};
  for (const auto& [text, seconds] : durations) {
    // The title is needed: without it the page would be no media item, and the kAbsent rows would
    // pass without the duration ever being refused.
    run({{"duration " + text,
          meta("og:type", "video") + meta("og:title", "V") + meta("og:video:duration", text),
          {{"/duration_s", seconds}}}});
  }
}

// With neither JSON-LD nor Open Graph tags, an article is recognised from layout alone. It takes
// an h1, at least three paragraphs and at least 500 characters of paragraph text inside an article
// or main element; if one of these is lacking, the page stays a web page. The h1 inside the chosen
// element wins over one before it, so the title is "Inside".
TEST(DerivePage, PageStructureRoute) {
  const std::string head = "<meta name=description content=\"About\">";
  // The length limit is tried from both sides: 3 × 166 = 498, so a fourth paragraph of two
  // characters reaches 500 and passes, while one character makes 499 and fails. Between candidates
  // the amount of text decides, not the number of paragraphs: 3 × 200 = 600 beats 5 × 80 = 400.
  // The hidden articles hold 5 × 300 = 1500 characters, so they would win if hiding were ignored.
  // An empty rel=author link ends the byline search in the body, which leaves the author to the
  // meta tag and not to the later itemprop.
  run({
      {"article from structure",
       head + "<h1>Outside</h1><main><h1>Inside</h1>" + paragraphs(3, 200) +
           "<time datetime=\"2024-03-05\">x</time><span itemprop=author><b "
           "itemprop=name>Ann</b></span></main>",
       {{"/zuvo_type", "zuvo:article"},
        {"/title", "Inside"},
        {"/summary", "About"},
        {"/derived/method", "structure"},
        {"/derived/signals/0", "html:main"},
        {"/published_ts", 1709596800},
        {"/author/display_name", "Ann"},
        {"/author/id", "name:ann"}}},
      {"two paragraphs are not enough",
       "<h1>H</h1><article>" + paragraphs(2, 500) + "</article>",
       {{"/zuvo_type", "zuvo:web_page"}, {"/title", "H"}}},
      {"500 characters are enough",
       "<h1>H</h1><article>" + paragraphs(3, 166) + "<p>xx</p></article>",
       {{"/zuvo_type", "zuvo:article"}}},
      {"499 characters are not",
       "<h1>H</h1><article>" + paragraphs(3, 166) + "<p>x</p></article>",
       {{"/zuvo_type", "zuvo:web_page"}}},
      {"no h1", "<article>" + paragraphs(5, 200) + "</article>", {{"/zuvo_type", "zuvo:web_page"}}},
      {"the article with the most paragraph text wins",
       "<h1>H</h1><article>" + paragraphs(3, 200) + "</article><article>" + paragraphs(5, 80) +
           "</article>",
       {{"/body_md",
         std::string(200, 'x') + "\n\n" + std::string(200, 'x') + "\n\n" + std::string(200, 'x')}}},
      {"an article without paragraphs leaves the choice to main",
       "<h1>H</h1><article><li>x</li></article><main>" + paragraphs(3, 200) + "</main>",
       {{"/derived/signals/0", "html:main"}}},
      // Hidden content never supplies the body, whether the candidate itself or an element
      // around it is hidden; the visible article around a hidden one keeps its own text.
      {"a hidden article nested in a visible one",
       "<h1>H</h1><article>" + paragraphs(3, 200) + "<article hidden>" + paragraphs(5, 300) +
           "</article></article>",
       {{"/zuvo_type", "zuvo:article"},
        {"/body_md",
         std::string(200, 'x') + "\n\n" + std::string(200, 'x') + "\n\n" + std::string(200, 'x')}}},
      {"an article inside a hidden block",
       "<h1>H</h1><div aria-hidden=\"true\"><article>" + paragraphs(5, 300) +
           "</article></div><main>" + paragraphs(3, 200) + "</main>",
       {{"/derived/signals/0", "html:main"}}},
      {"only hidden articles",
       "<h1>H</h1><article hidden>" + paragraphs(5, 300) + "</article>",
       {{"/zuvo_type", "zuvo:web_page"}}},
      {"an empty rel author stops the byline search",
       "<meta name=author content=\"Meta Name\"><h1>H</h1><article>" + paragraphs(3, 200) +
           "<a rel=author></a><span itemprop=author>Other</span></article>",
       {{"/author/display_name", "Meta Name"}}},
  });
}

// JSON-LD is consulted before Open Graph, and what it holds decides whether the tags still choose
// the type. Items such as WebSite and Organization leave the choice to og:type. A type that maps
// to no record kind makes a declared web page, and an article without any title also ends as a web
// page, although og:type says article.
TEST(DerivePage, JsonLdRoutesAndSignals) {
  std::string many;
  // Inserting at the front of the number builds one object per turn, for example {"@type":"Type0"}
  // followed by a comma.
  for (int i = 0; i < 30; ++i) many += std::to_string(i).insert(0, R"({"@type":"Type)") + R"("},)";
  // The closing Article supplies the element that the last comma needs, since the block must be
  // strict JSON. Standing last, it also shows that the chosen type is listed first wherever it
  // occurs.
  many = "[" + many + R"({"@type":"Article","headline":"H"}])";
  // In the first case a comment or CDATA wrapper is stripped, the trailing semicolon makes its
  // block unparseable, and the blank block adds no signal at all. In the last, the chosen Article
  // takes index 0 and 24 of the collected types follow, Type0 at index 1 to Type23 at index 24, so
  // index 25 must be absent.
  run({
      {"wrapped blocks parse, a trailing semicolon does not",
       ld("<!-- {\"@type\":\"NewsArticle\",\"headline\":\"H\"} -->") +
           ld("//<![CDATA[\n{\"@type\":\"Organization\"}\n//]]>") + ld("{\"@type\":\"Thing\"};") +
           ld("  "),
       {{"/derived/signals",
         json::array({"json-ld:NewsArticle", "json-ld:Organization", "json-ld:unparseable"})},
        {"/title", "H"}}},
      {"only furniture goes on to open graph",
       ld(R"([{"@type":"WebSite"},{"@type":"Organization"}])") + meta("og:type", "article") +
           meta("og:title", "O"),
       {{"/zuvo_type", "zuvo:article"}, {"/derived/signals/0", "og:article"}}},
      {"fallback type makes a web page",
       ld(R"({"@type":["WebPage","Recipe"],"name":"Soup"})") + "<title>Soup</title>",
       {{"/zuvo_type", "zuvo:web_page"},
        {"/derived/signals/0", "json-ld:WebPage"},
        {"/derived/method", "declared"}}},
      {"an article without any title makes a web page",
       ld(R"({"@type":"Article"})") + meta("og:type", "article"),
       {{"/zuvo_type", "zuvo:web_page"},
        {"/derived/signals/0", "json-ld:Article"},
        {"/label", "news.example"}}},
      {"24 signals at most",
       ld(many) + meta("og:type", "article"),
       {{"/derived/signals/0", "json-ld:Article"},
        {"/derived/signals/24", "json-ld:Type23"},
        {"/derived/signals/25", kAbsent}}},
  });
}

// Values in the chosen entity win and meta tags fill what it lacks: the title comes from og:title,
// yet dateModified beats og:updated_time. Tags from both sources are merged without regard to case
// and keep the first spelling, so "news" disappears behind "News". In the media item, "4:13" is no
// readable duration and the tag's 60 is used. An unreadable uploadDate doesn't give way to
// datePublished; the release date is left out and ts falls back to the reading time. The rating
// "4,5" is read as 4.5.
TEST(DerivePage, JsonLdMapping) {
  // For posts, blank paragraphs are dropped, the rest are joined by an empty line in the body and
  // by a space in the label. Text without any paragraph element is taken whole. The interaction
  // type may be an address, a bare name or an object with a type. Two like counters give 9 here,
  // and 3.5 shares is no count, so reposts is absent. A ReplyAction count of 2 beats commentCount
  // 7, which serves only when no such counter exists.
  run({
      {"article title chain and thumbnail",
       ld(R"({"@type":"Article","thumbnailUrl":"https://i.example/t.png","keywords":["News","tech"],
              "inLanguage":"pl_pl","dateModified":"2024-01-01"})") +
           meta("og:title", "OG") + meta("article:tag", "news, Extra") +
           meta("og:updated_time", "2020-01-01"),
       {{"/title", "OG"},
        {"/image_url", "https://i.example/t.png"},
        {"/tags", json::array({"News", "tech", "Extra"})},
        {"/lang", "pl-PL"},
        {"/updated_ts", 1704067200},
        {"/published_ts", kAbsent}}},
      {"article body wins over the page's text",
       ld(R"({"@type":"BlogPosting","headline":"H","articleBody":"one two three"})") +
           "<article><p>page</p></article>",
       {{"/body_md", "one two three"}, {"/read_time_s", 1}}},
      {"media item",
       ld(R"({"@type":["Thing","VideoObject"],"name":"Clip","uploadDate":"yesterday",
                           "datePublished":"2024-03-05","duration":"4:13","aggregateRating":{"ratingValue":"4,5"}})") +
           meta("og:video:duration", "60") +
           ld(R"({"@type":"Organization","aggregateRating":{"ratingValue":1}})"),
       {{"/derived/signals/0", "json-ld:VideoObject"},
        {"/release_ts", kAbsent},
        {"/ts", kNow},
        {"/duration_s", 60},
        {"/rating", 4.5},
        {"/derived/synthesized", json::array({"$.ts"})}}},
      {"post with html text and counts",
       ld(R"({"@type":"SocialMediaPosting","text":"<p>One</p><p> </p><p>Two</p>","commentCount":7,
              "author":{"name":"Jo","alternateName":"@jo"},
              "interactionStatistic":[
                {"interactionType":"https://schema.org/LikeAction","userInteractionCount":"1,204"},
                {"interactionType":{"@type":"ShareAction"},"userInteractionCount":3.5},
                {"interactionType":"LikeAction","userInteractionCount":9}]})"),
       {{"/body", "One\n\nTwo"},
        {"/likes", 9},
        {"/reposts", kAbsent},
        {"/replies_count", 7},
        {"/author/handle", "@jo"},
        {"/label", "One Two"}}},
      {"post without paragraphs takes all its text",
       ld(R"({"@type":"DiscussionForumPosting","text":"<b>Hi</b> there","interactionStatistic":
              {"interactionType":"ReplyAction","userInteractionCount":2},"commentCount":7})"),
       {{"/body", "Hi there"}, {"/replies_count", 2}}},
      {"post of only an image yields nothing",
       ld(R"({"@type":"SocialMediaPosting","text":"<img src=x>"})") + "<title>T</title>",
       {{"/zuvo_type", "zuvo:web_page"}, {"/derived/signals/0", "json-ld:SocialMediaPosting"}}},
  });
}

// A product needs a name, or the page falls back to a web page. If its own offer has no readable
// price, a variant's price can stand in, and when the JSON-LD has none the product meta tags
// supply it. Stock works alike: the product's own OutOfStock beats a variant in stock, but without
// a statement of its own, one variant in stock is enough even if another is sold out.
TEST(DerivePage, JsonLdProducts) {
  // Sixty empty variants exceed the limit of 50, so index 49 must exist and index 50 must not.
  // Being empty, they also show that a variant without fields is kept as an empty object.
  std::string variants;
  for (int i = 0; i < 60; ++i) variants += i ? ",{}" : "{}";
  // Entries of the wrong shape are skipped: the text "x" among the offers and the relative image
  // address. A reviewCount of 4.5 is different: it is refused, and ratingCount 7 does not replace
  // it. The rating and count of another item are used only where the product has none of its own.
  // The category "lamp" adds no tag because "Lamp" is already there.
  run({
      {"product without a name yields nothing",
       ld(R"({"@type":"Product","offers":{"price":1,"priceCurrency":"EUR"}})"),
       {{"/zuvo_type", "zuvo:web_page"}, {"/derived/signals/0", "json-ld:Product"}}},
      {"offer array, seller and label",
       ld(R"({"@type":"Product","name":"Desk Lamp","offers":["x",{"price":"24.5","priceCurrency":"eur",
              "availability":"https://schema.org/OutOfStock","seller":{"name":"ACME Store"}}],
              "hasVariant":[{"offers":{"availability":"InStock"}}],"keywords":"Lamp, desk","category":"lamp"})"),
       {{"/label", "Desk Lamp — 24.50 EUR"},
        {"/in_stock", false},
        {"/seller/id", "name:acme-store"},
        {"/tags", json::array({"Lamp", "desk"})},
        {"/variants", json::parse(R"([{"in_stock":true}])")}}},
      {"price from the second variant, stock from variants",
       ld(R"({"@type":"Product","name":"P","offers":{"price":"call"},"hasVariant":[
              {"name":"a","offers":{"availability":"SoldOut"}},
              {"name":"b","offers":{"price":15,"priceCurrency":"EUR","availability":"InStock"}}]})"),
       {{"/price/value", 15.0}, {"/in_stock", true}}},
      {"meta price and rating from another item, 50 variants",
       ld(R"({"@type":"Product","name":"P","hasVariant":[)" + variants + "]}") +
           ld(R"({"@type":"Organization","aggregateRating":{"ratingValue":4,"ratingCount":7}})") +
           meta("product:price:amount", "9") + meta("product:price:currency", "usd") +
           meta("og:image", "https://i.example/1"),
       {{"/price/value", 9.0},
        {"/rating", 4.0},
        {"/review_count", 7},
        {"/variants/49", json::object()},
        {"/variants/50", kAbsent},
        {"/images", json::array({"https://i.example/1"})},
        {"/in_stock", kAbsent}}},
      {"a review count that is no count leaves it out",
       ld(R"({"@type":"Product","name":"P","aggregateRating":{"reviewCount":4.5,"ratingCount":7},
              "image":[{"url":"https://i.example/a"},"rel/b","https://i.example/c"]})"),
       {{"/review_count", kAbsent},
        {"/rating", kAbsent},
        {"/images", json::array({"https://i.example/a", "https://i.example/c"})}}},
  });
}

// These fields are filled after the route has been chosen: id, domain, label, language and the
// embed address. An embed address is built from the page's address for a media item only, and is
// then listed as synthesized.
TEST(DerivePage, RecordCompletion) {
  const std::string video = ld(R"({"@type":"VideoObject","name":"V"})");
  run({
      {"media item on a watch page gets its embed address",
       video,
       {{"/embed_url", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"},
        {"/derived/synthesized", json::array({"$.embed_url", "$.ts"})},
        {"/derived/signals", json::array({"json-ld:VideoObject", "url:youtube"})}},
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"a web page on a watch page gets none",
       "<title>T</title>",
       {{"/embed_url", kAbsent}, {"/derived/synthesized", kAbsent}},
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"canonical on the same host stays as written",
       "<link rel=canonical href=\"https://news.example/a?p=1#c\">",
       {{"/id", "https://news.example/a?p=1#c"}, {"/links/0/href", "https://news.example/a?p=1#c"}},
       "https://news.example/a#frag"},
      {"canonical on another host is ignored",
       "<link rel=canonical href=\"https://www.news.example/a\">" +
           meta("og:url", "https://news.example/og"),
       {{"/id", "https://news.example/a"}, {"/derived/from", "https://news.example/a#frag"}},
       "https://news.example/a#frag"},
      {"og url on the same host",
       meta("og:url", "https://news.example/og"),
       {{"/id", "https://news.example/og"}}},
      {"label is cut at 120 characters",
       "<title>" + std::string(118, 'a') + "  bc</title>",
       {{"/label", std::string(118, 'a') + "…"}}},
      {"label of 120 characters stays",
       "<title>" + std::string(120, 'a') + "</title>",
       {{"/label", std::string(120, 'a')}}},
      {"domain loses every www",
       "",
       {{"/domain", "news.example"}, {"/label", "news.example"}},
       "https://www.www.News.example/"},
      {"language from the document, then og locale",
       "<html lang=english>" + meta("og:locale", "en_GB"),
       {{"/lang", "en-GB"}}},
  });
}

// Every page yields a record, even an empty one. The html:title signal is present without a title
// element, and the label then falls back to the domain.
TEST(DerivePage, BarePagesYieldWebPages) {
  run({
      {"empty text",
       "",
       {{"/zuvo_type", "zuvo:web_page"},
        {"/derived/signals", json::array({"html:title"})},
        {"/label", "news.example"},
        {"/url", "https://news.example/a"}}},
      {"only an h1",
       "<h1>Head</h1>",
       {{"/title", "Head"}, {"/derived/signals", json::array({"html:title", "html:h1"})}}},
  });
}

// Each page strains one limit, and the expected values show that the rest of the record still
// comes out.
TEST(DerivePage, HostilePagesStillYieldRecords) {
  std::string deep_html;
  for (int i = 0; i < 100000; ++i) deep_html += "<div>";
  // The block starts like a usable article so that a reader keeping what it had seen before the
  // nesting would give itself away: the record must show the block as unparseable and no Article
  // signal.
  std::string deep_json = "{\"@type\":\"Article\",\"headline\":\"H\",\"x\":";
  for (int i = 0; i < 100000; ++i) deep_json += "[";
  // The og:title stands after all 5000 tags, so the title is found only if none of them ends the
  // reading early.
  std::string many_meta;
  for (int i = 0; i < 5000; ++i) many_meta += "<meta name=k" + std::to_string(i) + " content=v>";
  // In the invalid text, 0xC3 announces a second byte that the space isn't, and 0xFF never occurs
  // in UTF-8. Each becomes one U+FFFD and the space between them survives. This matters beyond the
  // title, because dumping a json value that holds invalid UTF-8 throws by default.
  run({
      {"100,000 nested elements", deep_html + "<h1>Deep</h1>", {{"/zuvo_type", "zuvo:web_page"}}},
      {"100,000 nested arrays in JSON-LD",
       ld(deep_json),
       {{"/derived/signals/0", "html:title"}, {"/derived/signals/1", "json-ld:unparseable"}}},
      {"invalid UTF-8",
       "<title>caf\xC3 \xFF</title>",
       {{"/title", "caf\xEF\xBF\xBD \xEF\xBF\xBD"}}},
      {"a huge attribute",
       "<title>t</title><div class=\"" + std::string(1 << 20, 'a') + "\"></div>",
       {{"/title", "t"}}},
      {"thousands of meta tags", many_meta + meta("og:title", "Last"), {{"/title", "Last"}}},
  });
}

}  // namespace
}  // namespace velkor::orvik
