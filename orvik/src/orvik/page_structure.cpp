/*
 * Builds the JSON record of a page. page_structure_to_json sets the keys common to the kinds, then
 * lets the write_fields overload for the page's kind add its own keys to the same object through a
 * FieldWriter. Nested values such as a person or a price come back as objects from the to_json
 * overloads, which use a FieldWriter of their own where fields are optional. An absent optional or
 * an empty list leaves no key, while a plain string is written even when empty.
 */
#include "orvik/page_structure.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace velkor::orvik {
namespace {

using nlohmann::json;

// nlohmann keeps object keys in a sorted map, so the order of the calls below does not show.
class FieldWriter {
 public:
  // Keeps a reference, so the object must outlive the writer.
  explicit FieldWriter(json& out) : out_(out) {}

  void text(const char* key, const std::string& v) { out_[key] = v; }
  void text(const char* key, const std::optional<std::string>& v) {
    if (v) out_[key] = *v;
  }
  void texts(const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) out_[key] = v;
  }
  template <class Int>
  void integer(const char* key, const std::optional<Int>& v) {
    if (v) out_[key] = *v;
  }
  void number(const char* key, const std::optional<double>& v) {
    if (v) out_[key] = float_value(*v);
  }
  void flag(const char* key, const std::optional<bool>& v) {
    if (v) out_[key] = *v;
  }
  // to_json is picked by the type of the field, so a new nested type needs its own overload in
  // this class.
  template <class T>
  void record(const char* key, const std::optional<T>& v) {
    if (v) out_[key] = to_json(*v);
  }
  template <class T>
  void records(const char* key, const std::vector<T>& list) {
    if (list.empty()) return;
    // The assignment yields the stored array itself, so the loop fills it in place without a
    // second lookup.
    json& array = out_[key] = json::array();
    for (const auto& v : list) array.push_back(to_json(v));
  }

  // JSON has no infinity or NaN, so the null is put into the value itself and code that reads the
  // object sees it before anything is printed.
  static json float_value(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

  static json to_json(const Person& p) {
    json o = json::object();
    FieldWriter w(o);
    w.text("id", p.id);
    w.text("display_name", p.display_name);
    w.text("handle", p.handle);
    w.text("avatar_url", p.avatar_url);
    return o;
  }
  static json to_json(const SourceSite& s) {
    json o = json::object();
    FieldWriter w(o);
    w.text("id", s.id);
    w.text("name", s.name);
    w.text("domain", s.domain);
    return o;
  }
  static json to_json(const Price& p) {
    return json{{"value", float_value(p.value)}, {"currency", p.currency}};
  }
  static json to_json(const Seller& s) { return json{{"id", s.id}, {"name", s.name}}; }
  static json to_json(const ProductVariant& v) {
    json o = json::object();
    FieldWriter w(o);
    w.text("name", v.name);
    w.text("sku", v.sku);
    w.record("price", v.price);
    w.flag("in_stock", v.in_stock);
    return o;
  }

 private:
  json& out_;
};

// The names stand in the order of the alternatives of PageKind: a ProductFields has index 1 and
// gives "zuvo:product". Adding or moving an alternative means changing this table with it.
const char* zuvo_type(const PageKind& kind) {
  static constexpr const char* kTypes[] = {"zuvo:article", "zuvo:product", "zuvo:media_item",
                                           "zuvo:post", "zuvo:web_page"};
  return kTypes[kind.index()];
}

void write_fields(FieldWriter& w, const ArticleFields& f) {
  w.text("title", f.title);
  w.text("summary", f.summary);
  w.text("body_md", f.body_md);
  w.record("author", f.author);
  w.integer("published_ts", f.published_ts);
  w.integer("updated_ts", f.updated_ts);
  w.text("section", f.section);
  w.texts("tags", f.tags);
  w.integer("read_time_s", f.read_time_s);
  w.text("image_url", f.image_url);
  w.record("source", f.source);
}

void write_fields(FieldWriter& w, const ProductFields& f) {
  w.text("title", f.title);
  w.text("description", f.description);
  w.record("price", f.price);
  w.record("seller", f.seller);
  w.texts("images", f.images);
  w.number("rating", f.rating);
  w.integer("review_count", f.review_count);
  w.flag("in_stock", f.in_stock);
  w.records("variants", f.variants);
  w.texts("tags", f.tags);
}

void write_fields(FieldWriter& w, const MediaItemFields& f) {
  w.text("title", f.title);
  w.text("description", f.description);
  w.record("creator", f.creator);
  w.integer("duration_s", f.duration_s);
  w.text("thumbnail_url", f.thumbnail_url);
  w.integer("release_ts", f.release_ts);
  w.text("embed_url", f.embed_url);
  w.number("rating", f.rating);
  // The explicit std::string is needed: a bare literal converts equally well to both overloads of
  // text, and the call would be ambiguous.
  w.text("type", std::string("video"));
}

void write_fields(FieldWriter& w, const PostFields& f) {
  w.text("body", f.body);
  w.record("author", f.author);
  w.integer("likes", f.likes);
  w.integer("reposts", f.reposts);
  w.integer("replies_count", f.replies_count);
  w.texts("tags", f.tags);
  w.text("image_url", f.image_url);
}

void write_fields(FieldWriter& w, const WebPageFields& f) {
  w.text("url", f.url);
  w.text("title", f.title);
  w.text("description", f.description);
  w.text("site_name", f.site_name);
  w.text("domain", f.domain);
  w.text("image_url", f.image_url);
}

}  // namespace

nlohmann::json page_structure_to_json(const PageStructure& page) {
  json out = json::object();
  out["zuvo_type"] = zuvo_type(page.kind);
  out["zuvo_version"] = "1.0";
  out["id"] = page.id;
  out["ts"] = page.ts;
  out["label"] = page.label;
  out["ext"] = json::object();
  if (page.lang) out["lang"] = *page.lang;
  // The kind's keys stand at the top level beside the record's own; the two sets are disjoint.
  FieldWriter w(out);
  // A kind without a write_fields overload does not compile here.
  std::visit([&](const auto& fields) { write_fields(w, fields); }, page.kind);
  // The explicit array keeps "links" a list although it holds a single object.
  out["links"] = json::array({json{{"rel", "canonical"}, {"href", page.canonical_url}}});
  out["derived"] = source_tag(page.derived);
  return out;
}

}  // namespace velkor::orvik
