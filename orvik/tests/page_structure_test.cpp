// The page record's JSON form: keys, omissions and number forms.
#include "orvik/page_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velkor::orvik {
namespace {

using nlohmann::json;

// The fixed values differ on purpose: a negative ts shows that times before 1970 survive, and
// derived.from carries a fragment that the canonical address lacks, so the two cannot be mixed up
// unnoticed.
PageStructure record_of(PageKind kind) {
  PageStructure p;
  p.kind = std::move(kind);
  p.id = p.canonical_url = "https://a.example/";
  p.ts = -5;
  p.label = "L";
  p.derived.from = "https://a.example/#x";
  p.derived.ts = 100;
  return p;
}

WebPageFields web_page() {
  WebPageFields f;
  f.url = "https://a.example/";
  return f;
}

// nlohmann::json keeps object keys sorted by default, so expected lists must be written in
// alphabetical order, not in the order the fields are set.
std::vector<std::string> keys(const json& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

TEST(PageStructureJson, WebPageWithOnlyItsAddress) {
  const json j = page_structure_to_json(record_of(web_page()));
  // The list is exact, so a new key that is written even when unset breaks this test. Only url
  // comes from WebPageFields.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"derived", "ext", "id", "label", "links", "ts",
                                               "url", "zuvo_type", "zuvo_version"}));
  EXPECT_EQ(j["zuvo_type"], "zuvo:web_page");
  EXPECT_EQ(j["zuvo_version"], "1.0");
  EXPECT_EQ(j["ext"], json::object());
  EXPECT_EQ(j["ts"], -5);
  EXPECT_EQ(j["links"], json::parse(R"([{"href":"https://a.example/","rel":"canonical"}])"));
  // The macro is joined to the raw strings around it at compile time, so it must expand to a
  // string literal. Comparing the whole object also proves that an empty synthesized list is left
  // out while empty signals stay as [].
  EXPECT_EQ(j["derived"], json::parse(R"({"by":"client","engine":"orvik/)" VELKOR_VERSION
                                      R"(","from":"https://a.example/#x","method":"declared",
                                      "signals":[],"ts":100})"));
}

TEST(PageStructureJson, KindsWriteTheirFieldsAtTheTopLevel) {
  const json media = page_structure_to_json(record_of(MediaItemFields()));
  EXPECT_EQ(media["type"], "video");
  EXPECT_EQ(media["zuvo_type"], "zuvo:media_item");

  PostFields post;
  post.body = "b";
  post.likes = 3;
  // The two unset members of the Person must vanish from the JSON instead of appearing as null.
  post.author = Person{"name:x", "X", std::nullopt, std::nullopt};
  auto record = record_of(post);
  record.lang = "en";
  record.derived.synthesized = {"$.ts"};
  record.derived.method = DeriveMethod::structure;
  record.derived.by = DerivedBy::gateway;
  const json j = page_structure_to_json(record);
  EXPECT_EQ(j["body"], "b");
  EXPECT_EQ(j["likes"], 3);
  EXPECT_EQ(j["lang"], "en");
  EXPECT_FALSE(j.contains("type"));
  EXPECT_EQ(j["author"], json::parse(R"({"display_name":"X","id":"name:x"})"));
  EXPECT_EQ(j["derived"]["synthesized"], json::array({"$.ts"}));
  EXPECT_EQ(j["derived"]["method"], "structure");
  EXPECT_EQ(j["derived"]["by"], "gateway");
}

TEST(PageStructureJson, ProductListsNumbersAndVariants) {
  ProductFields f;
  f.title = "Lamp";
  f.rating = 4;
  f.price = Price{INFINITY, "EUR"};
  f.variants = {ProductVariant{}};
  json j = page_structure_to_json(record_of(f));
  EXPECT_TRUE(j["rating"].is_number_float());
  // The json type treats 4 and 4.0 as equal, so only the type check and the dumped text can tell
  // that a whole rating is still written as a float.
  EXPECT_EQ(j["rating"].dump(), "4.0");
  EXPECT_TRUE(j["price"]["value"].is_null());
  // A variant with nothing set still counts as an entry and becomes {}. Only a list with no
  // entries loses its key, as the check after clear() shows.
  EXPECT_EQ(j["variants"], json::parse("[{}]"));
  EXPECT_FALSE(j.contains("tags"));
  EXPECT_FALSE(j.contains("images"));
  f.variants.clear();
  f.rating = std::nan("");
  j = page_structure_to_json(record_of(f));
  EXPECT_FALSE(j.contains("variants"));
  EXPECT_TRUE(j["rating"].is_null());
}

}  // namespace
}  // namespace velkor::orvik
