// JSON-LD blocks to entities, the main-entity choice, and the readers of schema.org values.
#include "orvik/json_ld.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/json_ld_values.hpp"

namespace velkor::orvik {
namespace {

using nlohmann::json;

// Parsed JSON-LD text is flattened into a list of typed items, from which one main entity is
// chosen; the tests follow that path and then try the readers that turn loosely shaped values into
// texts, addresses, persons, prices and tags. walk() starts at depth 0 and types_of() reduces its
// result to type names, so one comparison checks both the number and the order of items. Readers
// answer with an empty result for input they can't use, and most cases probe where that line runs.
std::vector<JsonLdItem> walk(const std::string& text) {
  std::vector<JsonLdItem> items;
  walk_json_ld(json::parse(text), items, 0);
  return items;
}

// An item without types gives an empty inner list, not a gap, so untyped wrappers stay visible in
// comparisons.
std::vector<std::vector<std::string>> types_of(const std::vector<JsonLdItem>& items) {
  std::vector<std::vector<std::string>> out;
  for (const auto& item : items) out.push_back(item.types);
  return out;
}

using Types = std::vector<std::vector<std::string>>;

TEST(JsonLd, FlattensArraysGraphsAndMainEntities) {
  EXPECT_EQ(types_of(walk(R"([{"@type":"A"},{"@type":"B"}])")), (Types{{"A"}, {"B"}}));
  // A wrapper with more than its graph is collected first, without types and without "@graph".
  const auto wrapped = walk(R"({"@context":"x","@graph":[{"@type":"A"},{"@type":"B"}]})");
  // The "@context" beside the graph is what makes the wrapper an item of its own; with "@graph" as
  // its only key, as in the case below, it adds nothing.
  EXPECT_EQ(types_of(wrapped), (Types{{}, {"A"}, {"B"}}));
  EXPECT_FALSE(wrapped[0].object.contains("@graph"));
  EXPECT_EQ(types_of(walk(R"({"@graph":[{"@type":"A"}]})")), (Types{{"A"}}));
  // Graphs are followed at any depth.
  EXPECT_EQ(types_of(walk(R"({"@graph":[{"@graph":[{"@graph":{"@type":"Deep"}}]}]})")),
            (Types{{"Deep"}}));
  // Main entities are followed from depths 0 and 1 only, and never as an array.
  const auto chain = walk(R"({"@type":"WebPage","mainEntity":{"@type":"Article",
      "mainEntity":{"@type":"Two","mainEntity":{"@type":"Three"}}}})");
  // WebPage at depth 0 leads to Article at depth 1 and that to Two at depth 2, where following
  // stops, so Three is never collected.
  EXPECT_EQ(types_of(chain), (Types{{"WebPage"}, {"Article"}, {"Two"}}));
  // Unlike "@graph", a followed main entity also stays in its parent's object.
  EXPECT_TRUE(chain[0].object.contains("mainEntity"));
  EXPECT_EQ(types_of(walk(R"({"@type":"WebPage","mainEntity":[{"@type":"Article"}]})")),
            (Types{{"WebPage"}}));
}

TEST(JsonLd, ReadsTypeNames) {
  EXPECT_EQ(schema_type_name(" https://schema.org/NewsArticle"), "NewsArticle");
  // The schema.org prefix is removed as often as it repeats, whereas "schema:" comes off once and
  // what follows is left as it is.
  EXPECT_EQ(schema_type_name("http://schema.org/http://schema.org/X"), "X");
  EXPECT_EQ(schema_type_name("schema:Product"), "Product");
  EXPECT_EQ(schema_type_name("schema:https://schema.org/X"), "https://schema.org/X");
  EXPECT_FALSE(schema_type_name("  "));
  // A blank type leaves the item in the list with no types; it doesn't drop the item.
  EXPECT_EQ(types_of(walk(R"({"@type":"  ","name":"x"})")), (Types{{}}));
  EXPECT_EQ(types_of(walk(R"({"@type":["WebPage",7,"Article",""]})")),
            (Types{{"WebPage", "Article"}}));
}

// The kinds are tried in a fixed order over the whole type list, so Product standing before
// NewsArticle still gives an article. Names must match in case too.
TEST(JsonLd, ClassifiesByFamilyNotPosition) {
  EXPECT_EQ(entity_kind({"WebPage", "Article"}), EntityKind::article);
  EXPECT_EQ(entity_kind({"Product", "NewsArticle"}), EntityKind::article);
  EXPECT_EQ(entity_kind({"ImageObject", "VideoObject"}), EntityKind::media_item);
  EXPECT_EQ(entity_kind({"SocialMediaPosting"}), EntityKind::post);
  EXPECT_FALSE(entity_kind({"Recipe"}));
  EXPECT_FALSE(entity_kind({"article"}));
  EXPECT_FALSE(entity_kind({}));
}

struct SelectCase {
  std::string name;
  std::string block;
  std::string expected;  // first type of the chosen item, "fallback:<name>", or "none"
};

// Three rules apply in turn: an item whose address matches the page wins, then the kind order
// decides, then the earlier item. An item of no known kind can only become the fallback, and site
// furniture or an untyped item not even that.
TEST(JsonLd, SelectsTheMainEntity) {
  const std::string page = "https://shop.example/lamp";
  const std::vector<SelectCase> cases = {
      {"kind order", R"([{"@type":"Product","name":"p"},{"@type":"Article"}])", "Article"},
      {"url match beats kind",
       R"([{"@type":"Article"},{"@type":"Product","url":" HTTPS://Shop.example/lamp/#top"}])",
       "Product"},
      {"mainEntityOfPage id",
       R"([{"@type":"Article"},{"@type":"Product","mainEntityOfPage":{"@id":"https://shop.example/lamp/"}}])",
       "Product"},
      {"collection order among equals",
       R"([{"@type":"BlogPosting","name":"1"},{"@type":"NewsArticle"}])", "BlogPosting"},
      {"only furniture", R"([{"@type":"WebSite"},{"@type":"BreadcrumbList"}])", "none"},
      {"fallback", R"([{"@type":"WebSite"},{"@type":"Recipe"}])", "fallback:Recipe"},
      {"fallback keeps the first name", R"([{"@type":["WebPage","Recipe"]}])", "fallback:WebPage"},
      {"untyped", R"({"name":"x"})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = walk(c.block);
    const auto choice = select_main_entity(items, page);
    std::string got = "none";
    // front() needs at least one type, which holds here because an item without types has no kind.
    if (const auto* main = std::get_if<MainEntity>(&choice)) got = main->item->types.front();
    if (const auto* fallback = std::get_if<FallbackType>(&choice))
      got = "fallback:" + fallback->name;
    EXPECT_EQ(got, c.expected);
  }
  // Outer spaces, the fragment and all trailing slashes go, and the path is lower-cased along with
  // the host. This is what lets the address ending in "/lamp/#top" match the page above.
  EXPECT_EQ(comparable_url("  HTTP://A.example/Path///#x "), "http://a.example/path");
}

TEST(JsonLd, ReadersTakeTextsUrlsNamesAndKeywords) {
  // Each key holds one awkward shape: lists with blank entries, objects in place of texts,
  // addresses without a scheme, and entries of the wrong type.
  const json v = json::parse(R"({
    "t": ["", "  x  y "], "n": 12, "f": 4.5, "b": true,
    "u1": "example.com/x", "u2": {"url": "n/a", "@id": "https://a.example/1"},
    "u3": [{"contentUrl": ["https://a.example/2"]}],
    "name1": ["", {"name": "Obj"}], "name2": {"name": {"x": 1}},
    "k1": "a, b,,c ", "k2": ["a, b", {"name": "c"}, 3, "  "]
  })");
  // In a list the first usable text counts, so the empty entry is passed over, and inner
  // whitespace is collapsed.
  EXPECT_EQ(json_text(json_get(&v, "t")), "x y");
  EXPECT_EQ(json_text(json_get(&v, "n")), "12");
  EXPECT_EQ(json_text(json_get(&v, "f")), "4.5");
  EXPECT_FALSE(json_text(json_get(&v, "b")));
  EXPECT_FALSE(json_text(json_get(&v, "missing")));
  EXPECT_FALSE(json_url(json_get(&v, "u1")));
  // An unusable "url" doesn't end the search; "@id" is tried next.
  EXPECT_EQ(json_url(json_get(&v, "u2")), "https://a.example/1");
  EXPECT_EQ(json_url(json_get(&v, "u3")), "https://a.example/2");
  EXPECT_EQ(json_name(json_get(&v, "name1")), "Obj");
  EXPECT_FALSE(json_name(json_get(&v, "name2")));
  EXPECT_EQ(json_keywords(json_get(&v, "k1")), (std::vector<std::string>{"a", "b", "c"}));
  // Commas separate keywords in a plain string only. A list entry is kept whole, so "a, b" remains
  // one keyword, while the number and the blank are skipped.
  EXPECT_EQ(json_keywords(json_get(&v, "k2")), (std::vector<std::string>{"a, b", "c"}));
  EXPECT_EQ(json_objects(json_get(&v, "u3")).size(), 1u);
  EXPECT_TRUE(json_objects(json_get(&v, "t")).empty());
  EXPECT_EQ(paragraph_text("one\n\n  two   three \n"), "one\n\ntwo three");
  EXPECT_EQ(paragraph_text(" \n "), "");
}

TEST(JsonLd, BlocksReadStrictlyAndNestAtMost127Deep) {
  EXPECT_TRUE(parse_json_ld(R"({"a": [1, 2]})"));
  EXPECT_FALSE(parse_json_ld(R"({"a": 1};)"));
  EXPECT_FALSE(parse_json_ld(R"({"a": 1} // note)"));
  EXPECT_FALSE(parse_json_ld("{\"a\": \"\xFF\"}"));
  // These two lines fix the limit exactly: 127 open arrays pass and 128 fail, although both texts
  // are well-formed.
  EXPECT_TRUE(parse_json_ld(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(parse_json_ld(std::string(128, '[') + std::string(128, ']')));
  // A page's worth of nesting ends the read at the cap without a deep stack.
  EXPECT_FALSE(parse_json_ld(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(JsonLdValues, ReadsPersons) {
  // The parsed value dies when the lambda returns, so the person must own its texts and not refer
  // into the JSON.
  const auto person = [](const std::string& text, bool handles) {
    const json v = json::parse(text);
    return read_person(&v, handles);
  };
  auto p = person(R"("  Jane   Doe ")", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "name:jane-doe");
  EXPECT_EQ(p->display_name, "Jane Doe");
  EXPECT_EQ(person(R"({"name":"Jane","url":"https://j.example/"})", false)->id,
            "https://j.example/");
  // An address given as "url" or "@id" becomes the id; otherwise the id is "name:" and the
  // lower-cased name with hyphens for spaces. A person without a name is refused even when an
  // address is there.
  EXPECT_EQ(person(R"({"name":"Jane","@id":"https://j.example/#me"})", false)->id,
            "https://j.example/#me");
  EXPECT_EQ(person(R"({"name":"Jane"})", false)->id, "name:jane");
  EXPECT_FALSE(person(R"({"url":"https://j.example/"})", false));
  EXPECT_EQ(person(R"({"name":"Jane","alternateName":"@jane"})", true)->handle, "@jane");
  // Handles are read only when asked for, and a numeric identifier is taken as text.
  EXPECT_EQ(person(R"({"name":"Jane","identifier":42})", true)->handle, "42");
  EXPECT_FALSE(person(R"({"name":"Jane","alternateName":"@jane"})", false)->handle);
  EXPECT_EQ(person(R"([7, "Jane"])", false)->display_name, "Jane");
  EXPECT_EQ(person(R"({"name":"J","image":{"url":"https://j.example/a.png"}})", false)->avatar_url,
            "https://j.example/a.png");
  EXPECT_FALSE(person("7", false));
  EXPECT_FALSE(read_person(nullptr, false));
}

TEST(JsonLdValues, ReadsOfferPrices) {
  const std::vector<std::pair<std::string, std::optional<std::pair<double, std::string>>>> cases = {
      {R"({"price": "19.90", "priceCurrency": "eur"})", std::pair{19.9, "EUR"}},
      {R"({"lowPrice": 10, "priceCurrency": "USD"})", std::pair{10.0, "USD"}},
      {R"({"price": "call us", "lowPrice": 5, "priceCurrency": "USD"})", std::nullopt},
      {R"({"priceSpecification": {"price": 7, "priceCurrency": "GBP"}})", std::pair{7.0, "GBP"}},
      {R"({"price": "x", "priceSpecification": {"price": 7}, "priceCurrency": "gbp"})",
       std::pair{7.0, "GBP"}},
      {R"({"price": 7})", std::nullopt},
      {R"({"price": "1,299.00", "priceCurrency": "usd"})", std::pair{1299.0, "USD"}},
      {R"({"price": "12,50", "priceCurrency": "EUR"})", std::pair{12.5, "EUR"}},
      {R"({"price": "1.000,50", "priceCurrency": "z\u0142"})", std::pair{1000.5, "Z\u0142"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto price = read_offer_price(json::parse(text));
    ASSERT_EQ(price.has_value(), expected.has_value());
    if (!price) continue;
    EXPECT_EQ(price->value, expected->first);
    EXPECT_EQ(price->currency, expected->second);
  }
}

TEST(JsonLdValues, ReadsAvailability) {
  // Only the exact schema.org name counts, bare or behind the address prefix. Different case, a
  // space or a trailing slash makes the answer unknown, which is kept apart from false.
  const std::vector<std::pair<json, std::optional<bool>>> cases = {
      {"InStock", true},
      {"https://schema.org/PreOrder", true},
      {"http://schema.org/LimitedAvailability", true},
      {"OutOfStock", false},
      {json::array({"", "https://schema.org/Discontinued"}), false},
      {"instock", std::nullopt},
      {"In Stock", std::nullopt},
      {"https://schema.org/InStock/", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(read_availability(&value), expected) << value;
  EXPECT_FALSE(read_availability(nullptr));
}

TEST(JsonLdValues, DedupesTagsCaseInsensitively) {
  EXPECT_EQ(dedupe_tags({"News", "news", "NEWS", "Tech"}),
            (std::vector<std::string>{"News", "Tech"}));
  std::vector<std::string> many;
  // Thirty characters from 'A' run past 'Z' to '^' and stop before the lower-case letters, so no
  // two are equal when case is ignored. The limit of 20 alone shortens the list, and the twentieth
  // entry is "T".
  for (char c = 'A'; c < 'A' + 30; ++c) many.push_back(std::string(1, c));
  const auto kept = dedupe_tags(many);
  EXPECT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "T");
}

TEST(JsonLdValues, ReadsParagraphTextsOfAFragment) {
  Document doc{""};
  Node* root = doc.parse_fragment("<p>a<b>b</b></p><div><p>  c  d </p></div><p></p>");
  ASSERT_NE(root, nullptr);
  // Paragraphs are found at any depth, text split by inline elements is joined without a space,
  // and the empty paragraph gives no entry.
  EXPECT_EQ(paragraph_texts(doc, root, Selector::paragraph),
            (std::vector<std::string>{"ab", "c d"}));
}

}  // namespace
}  // namespace velkor::orvik
