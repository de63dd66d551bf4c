/*
 * Turns JSON-LD text into a JSON value, flattens that value into a list of typed entities and
 * picks the one that stands for the page. parse_json_ld yields the value, walk_json_ld takes it
 * apart into the caller's list, and select_main_entity classifies the items of that list through
 * entity_kind. The json_ readers take a pointer that may be null and give an absent or empty
 * result for a shape they do not accept, so their calls can be nested without checks. Pointers
 * handed back lead into the caller's data, which must stay alive and unmoved while they are used.
 */
#include "orvik/json_ld.hpp"

#include <algorithm>
#include <array>

#include "orvik/text.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

using nlohmann::json;

// Builds the value through nlohmann's own DOM builder and stops the parse when arrays and
// objects open deeper than the cap, so no later walk meets a deeper value.
class CappedSax {
 public:
  // Exceptions are switched off in the builder, so bad input ends in a false return and not in a
  // throw. The builder keeps a reference to `out`, which must outlive this object.
  explicit CappedSax(json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool end_object() { return close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() { return close() && dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    // A false return makes sax_parse report failure, which parse_json_ld turns into an absent
    // value.
    return false;
  }

 private:
  // Counts the container before testing it: with the cap at 127 the 127th nested start passes and
  // the 128th returns false. The && in the callers then skips the builder, and the parser stops at
  // once.
  bool open() { return ++depth_ <= kMaxJsonLdDepth; }
  bool close() {
    // The parser reports an end only for a container it has started, so the count cannot fall
    // below zero.
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  // Containers open at this moment, not containers seen so far: [[],[]] peaks at 2.
  std::size_t depth_ = 0;
};

// The declared size has to follow the list: too many names do not compile, while too few leave
// empty names at the end. The order of names within a table has no effect, because lookups only
// ask whether a name is present.
constexpr std::array<std::string_view, 16> kArticleTypes = {"Report",
                                                            "Article",
                                                            "NewsArticle",
                                                            "BlogPosting",
                                                            "TechArticle",
                                                            "LiveBlogPosting",
                                                            "ScholarlyArticle",
                                                            "SatiricalArticle",
                                                            "ReviewNewsArticle",
                                                            "OpinionNewsArticle",
                                                            "AnalysisNewsArticle",
                                                            "ReportageNewsArticle",
                                                            "AskPublicNewsArticle",
                                                            "BackgroundNewsArticle",
                                                            "MedicalScholarlyArticle",
                                                            "AdvertiserContentArticle"};
constexpr std::array<std::string_view, 7> kProductTypes = {
    "Car",          "Product",      "Vehicle",          "ProductGroup",
    "ProductModel", "SomeProducts", "IndividualProduct"};
constexpr std::array<std::string_view, 3> kMediaTypes = {"Clip", "VideoObject", "MusicVideoObject"};
constexpr std::array<std::string_view, 2> kPostTypes = {"DiscussionForumPosting",
                                                        "SocialMediaPosting"};

// Site, page and list containers, navigation, organisations, persons, images, actions, offers,
// ratings and addresses: types that say nothing about what the page is.
constexpr std::array<std::string_view, 29> kNonContentTypes = {"WebSite",
                                                               "WebPage",
                                                               "ItemPage",
                                                               "CollectionPage",
                                                               "SearchResultsPage",
                                                               "BreadcrumbList",
                                                               "ListItem",
                                                               "ItemList",
                                                               "SiteNavigationElement",
                                                               "WPHeader",
                                                               "WPFooter",
                                                               "WPSideBar",
                                                               "WPAdBlock",
                                                               "Organization",
                                                               "NewsMediaOrganization",
                                                               "Corporation",
                                                               "Brand",
                                                               "Person",
                                                               "ImageObject",
                                                               "SearchAction",
                                                               "ReadAction",
                                                               "EntryPoint",
                                                               "Offer",
                                                               "AggregateOffer",
                                                               "AggregateRating",
                                                               "Rating",
                                                               "PostalAddress",
                                                               "ContactPoint",
                                                               "Thing"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  // The match is exact and case-sensitive, so "article" is not found where "Article" is listed.
  return std::find(set.begin(), set.end(), name) != set.end();
}

template <std::size_t N>
bool any_in(const std::vector<std::string>& types, const std::array<std::string_view, N>& set) {
  return std::any_of(types.begin(), types.end(),
                     [&](const std::string& t) { return contains(set, t); });
}

// The prefix must not be empty: every text starts with an empty prefix, and the loop would not
// end.
void strip_repeated_prefix(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

// Accepts "@type" as one string or as an array of strings. A missing key or another shape gives an
// empty list, which leaves the entity without a kind but still in the collection.
std::vector<std::string> read_types(const json& object) {
  std::vector<std::string> types;
  const auto it = object.find("@type");
  if (it == object.end()) return types;
  if (it->is_string()) {
    if (auto name = schema_type_name(it->get_ref<const std::string&>()))
      types.push_back(std::move(*name));
  } else if (it->is_array()) {
    for (const auto& element : *it) {
      // One odd element is passed over without losing the names around it.
      if (!element.is_string()) continue;
      if (auto name = schema_type_name(element.get_ref<const std::string&>()))
        types.push_back(std::move(*name));
    }
  }
  return types;
}

}  // namespace

std::optional<json> parse_json_ld(std::string_view text) {
  json out;
  CappedSax sax(out);
  // The last argument asks for strict parsing: anything but white space after the value is a
  // failure. A value built only in part before the failure stays in the local `out` and is
  // dropped.
  if (!json::sax_parse(text, &sax, json::input_format_t::json, true)) return std::nullopt;
  return out;
}

std::optional<std::string> schema_type_name(std::string_view type) {
  // Trimming comes first because the prefixes are matched at the very start of the text.
  std::string_view t = trim_white_space(type);
  strip_repeated_prefix(t, "https://schema.org/");
  strip_repeated_prefix(t, "http://schema.org/");
  // Prefixes go one after another, each as often as it repeats: "schema:schema:Article" ends as
  // "Article". A name from another vocabulary keeps its own prefix and so matches no table.
  strip_repeated_prefix(t, "schema:");
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Takes the value by value so that its parts can be moved into the list. The order of appending
// matters, since select_main_entity breaks ties by position.
void walk_json_ld(json value, std::vector<JsonLdItem>& items, unsigned depth) {
  if (value.is_array()) {
    // Elements of an array keep the depth, as depth counts steps through "mainEntity" and not JSON
    // nesting.
    for (auto& element : value) walk_json_ld(std::move(element), items, depth);
    return;
  }
  if (!value.is_object()) return;
  json graph;
  bool has_graph = false;
  // The graph is moved out and its key erased before the object is stored, so the entities inside
  // it are not held twice.
  if (auto it = value.find("@graph"); it != value.end()) {
    graph = std::move(*it);
    value.erase(it);
    has_graph = true;
  }
  // Copied and not moved, so the stored parent still has its "mainEntity". The copy has to be made
  // before `value` is moved into the list.
  std::optional<json> main_entity;
  // Starting from depth 0, the object's main entity is walked at 1 and that one's at 2, where a
  // further "mainEntity" stays inside its parent and gets no item of its own.
  if (depth < 2) {
    if (auto it = value.find("mainEntity"); it != value.end() && it->is_object()) main_entity = *it;
  }
  std::vector<std::string> types = read_types(value);
  // An object that held nothing but "@graph" is empty by now and adds no item. The types are read
  // beforehand because this line moves the object away.
  if (!value.empty()) items.push_back({std::move(types), std::move(value)});
  if (has_graph) walk_json_ld(std::move(graph), items, depth);
  if (main_entity) walk_json_ld(std::move(*main_entity), items, depth + 1);
}

// The order of the tests decides, not the order of the names: {"Product", "Article"} gives
// article. It must agree with the numbering of EntityKind, which select_main_entity sorts by.
std::optional<EntityKind> entity_kind(const std::vector<std::string>& types) {
  if (any_in(types, kArticleTypes)) return EntityKind::article;
  if (any_in(types, kProductTypes)) return EntityKind::product;
  if (any_in(types, kMediaTypes)) return EntityKind::media_item;
  if (any_in(types, kPostTypes)) return EntityKind::post;
  return std::nullopt;
}

std::string comparable_url(std::string_view url) {
  // Without a '#', find returns npos and substr keeps the whole text. The fragment goes before the
  // trimming and the slashes, so that "/News/ #top" ends as "/news".
  std::string_view u = url.substr(0, url.find('#'));
  u = trim_white_space(u);
  while (u.ends_with('/')) u.remove_suffix(1);
  return ascii_lower(u);
}

MainEntityChoice select_main_entity(const std::vector<JsonLdItem>& items,
                                    std::string_view page_url) {
  // Each candidate points into `items`, and so does the returned MainEntity. The choice is valid
  // only while that vector is neither changed nor destroyed.
  std::vector<MainEntity> candidates;
  for (const auto& item : items)
    if (auto kind = entity_kind(item.types)) candidates.push_back({&item, *kind});
  const std::string page = comparable_url(page_url);
  // Naming the page outranks the kind: a post whose URL matches wins over an article that does not
  // match, even when the article comes first. Among several matches the first in collection order
  // is taken.
  for (const auto& c : candidates) {
    for (const char* key : {"url", "@id", "mainEntityOfPage"}) {
      // json_url also looks inside objects, so "mainEntityOfPage" may be a plain URL or an object
      // with an "@id".
      const auto url = json_url(json_get(&c.item->object, key));
      if (url && comparable_url(*url) == page) return c;
    }
  }
  if (!candidates.empty()) {
    // Kind order first, collection order among equal kinds.
    return *std::min_element(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) {
                               // The comparison is strict and min_element keeps the first of
                               // equals, which is what preserves collection order within a kind.
                               return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                             });
  }
  for (const auto& item : items) {
    // For an item without types any_of is false, so the call to front() below is reached only with
    // at least one name.
    const bool content =
        std::any_of(item.types.begin(), item.types.end(),
                    [](const std::string& t) { return !contains(kNonContentTypes, t); });
    if (content) return FallbackType{item.types.front()};
  }
  return std::monostate{};
}

// A key that is present with a JSON null gives a pointer to that null, not a null pointer. Callers
// that test the pointer therefore test for the key, not for a usable value.
const json* json_get(const json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<double> json_number_of(const json* value) {
  return value ? json_number(*value) : std::nullopt;
}

std::optional<std::string> json_text(const json* value) {
  if (!value) return std::nullopt;
  // Numbers become their JSON spelling, so a name given as 12 reads as "12". Booleans, objects and
  // null fall through to absent.
  if (value->is_number()) return value->dump();
  if (value->is_string()) return clean_text(value->get_ref<const std::string&>());
  if (value->is_array()) {
    // The first element that yields a text wins, and nested arrays are searched in the same way.
    for (const auto& element : *value)
      if (auto text = json_text(&element)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> json_url(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    auto text = clean_text(value->get_ref<const std::string&>());
    // Only texts with "://" count as URLs, so a relative path or an "@id" such as "#me" is refused
    // and the caller's next source gets its turn.
    if (text && text->find("://") != std::string::npos) return text;
    return std::nullopt;
  }
  if (value->is_array()) {
    for (const auto& element : *value)
      if (auto url = json_url(&element)) return url;
    return std::nullopt;
  }
  if (value->is_object()) {
    // The keys are tried in this order, and a key whose value holds no usable URL does not stop
    // the search.
    for (const char* key : {"url", "contentUrl", "@id"})
      if (auto url = json_url(json_get(value, key))) return url;
  }
  return std::nullopt;
}

std::optional<std::string> json_name(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return clean_text(value->get_ref<const std::string&>());
  if (value->is_array()) {
    for (const auto& element : *value)
      if (auto name = json_name(&element)) return name;
    return std::nullopt;
  }
  // Unlike json_text this looks into an object, but a bare number is no name here.
  if (value->is_object()) return json_text(json_get(value, "name"));
  return std::nullopt;
}

// A single object and an array of objects look alike to the caller. Other elements, nested arrays
// included, are left out.
std::vector<const json*> json_objects(const json* value) {
  std::vector<const json*> out;
  if (!value) return out;
  if (value->is_object()) {
    out.push_back(value);
  } else if (value->is_array()) {
    for (const auto& element : *value)
      if (element.is_object()) out.push_back(&element);
  }
  return out;
}

std::vector<std::string> json_keywords(const json* value) {
  std::vector<std::string> out;
  if (!value) return out;
  // A single string is split at commas, whereas a string inside an array is kept whole: "a, b"
  // gives two keywords and ["a, b"] gives one.
  if (value->is_string()) return split_clean_all(value->get_ref<const std::string&>(), ',');
  if (!value->is_array()) return out;
  for (const auto& element : *value) {
    std::optional<std::string> text;
    if (element.is_string()) {
      text = clean_text(element.get_ref<const std::string&>());
    } else if (element.is_object()) {
      text = json_text(json_get(&element, "name"));
    }
    if (text) out.push_back(std::move(*text));
  }
  return out;
}

std::string paragraph_text(std::string_view text) {
  std::string out;
  split_clean(text, '\n', [&](std::string line) {
    if (!out.empty()) out += "\n\n";
    out += line;
  });
  // When no line survives the cleaning, the text is returned with its white space collapsed.
  return out.empty() ? collapse_whitespace(text) : out;
}

}  // namespace velkor::orvik
