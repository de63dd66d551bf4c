/*
 * Turns HTML into one page record in two stages. First the document is parsed and its meta tags,
 * visible text and JSON-LD are gathered into separate records, which a context then lends to the
 * mapping code. Next the routes are tried in order of trust: JSON-LD, OpenGraph, visible
 * structure, and a plain web page as the last resort. A route that cannot make its record returns
 * nothing, which usually hands the page on to the next one. The signals list what was found on the
 * page, whichever route wins, and the finishing step joins them to the chosen draft.
 */
#include "orvik/html.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "orvik/finish.hpp"
#include "orvik/html_head.hpp"
#include "orvik/json_ld_map.hpp"
#include "orvik/json_ld_values.hpp"
#include "orvik/markdown.hpp"
#include "orvik/text.hpp"
#include "orvik/times.hpp"
#include "orvik/unicode.hpp"
#include "orvik/video.hpp"

namespace velkor::orvik {
namespace {

// Limits the collected list only; the finishing step may still put a lead signal in front of it.
constexpr std::size_t kMaxSignals = 24;

// A tag with both "property" and "name" files its text under both keys. Keys are trimmed but keep
// their case, so lookups must match the page's spelling exactly. Tags with missing or blank
// content are skipped, so a key present in the index has at least one non-empty text.
MetaIndex build_meta_index(const Document& document) {
  MetaIndex index;
  for (Node* meta : document.select_all(document.root(), Selector::meta)) {
    const auto content = attribute(meta, "content");
    if (!content) continue;
    std::string text = collapse_whitespace(*content);
    if (text.empty()) continue;
    for (const char* name : {"property", "name"}) {
      if (const auto key = attribute(meta, name))
        index[std::string(trim_white_space(*key))].push_back(text);
    }
  }
  return index;
}

// The first value of the first key that has one.
std::optional<std::string> first_of(const ParsedPage& page,
                                    std::initializer_list<std::string_view> keys) {
  for (const auto key : keys)
    if (auto value = meta_value(page, key)) return value;
  return std::nullopt;
}

// Plain digits are seconds, with or without a plus sign: "+90" and "90" both give 90. Anything
// else, including a digit string too large for 64 bits, goes to the ISO reader as the original
// text.
std::optional<std::uint64_t> read_duration(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t seconds = 0;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec == std::errc() && end == digits.data() + digits.size()) return seconds;
  }
  return parse_iso_duration(text);
}

// A price needs both an amount that parses and a currency; with either missing there is no price
// at all. The two are looked up separately, so an amount under a "product:" key can pair with a
// currency under an "og:" key.
std::optional<Price> read_meta_price(const ParsedPage& page) {
  const auto amount_text = first_of(page, {"product:price:amount", "og:price:amount"});
  if (!amount_text) return std::nullopt;
  const auto amount = parse_amount(*amount_text);
  if (!amount) return std::nullopt;
  const auto currency = first_of(page, {"product:price:currency", "og:price:currency"});
  if (!currency) return std::nullopt;
  return Price{*amount, ascii_upper(*currency)};
}

MetaTags read_meta_tags(const ParsedPage& page) {
  MetaTags m;
  if (auto d = first_of(page, {"og:video:duration", "video:duration"}))
    m.duration_s = read_duration(*d);
  // Tags may come as repeated meta elements, as one comma-separated list, or both, so each value
  // is split and the pieces are appended in page order.
  for (const auto& value : meta_values(page, "article:tag"))
    split_clean(value, ',', [&](std::string tag) { m.tags.push_back(std::move(tag)); });
  if (auto t = meta_value(page, "og:type")) m.og_type = ascii_lower(*t);
  m.title = meta_value(page, "og:title");
  m.description = meta_value(page, "og:description");
  // A relative address is dropped here because the finishing step parses og:url without a base
  // when it looks for a canonical address.
  if (auto u = meta_value(page, "og:url");
      u && (u->starts_with("http://") || u->starts_with("https://")))
    m.og_url = std::move(u);
  m.site_name = meta_value(page, "og:site_name");
  m.image = first_of(page, {"og:image", "og:image:secure_url", "og:image:url"});
  if (auto locale = meta_value(page, "og:locale")) m.lang = normalize_lang_tag(*locale);
  m.published = first_of(page, {"article:published_time", "og:article:published_time"});
  m.modified = first_of(page, {"article:modified_time", "og:updated_time"});
  if (auto a = first_of(page, {"article:author", "og:article:author"})) m.author = clean_text(*a);
  m.section = first_of(page, {"article:section", "og:article:section"});
  m.video = first_of(page, {"og:video:secure_url", "og:video:url", "og:video"});
  m.price = read_meta_price(page);
  return m;
}

// Only the first match counts. If its text cleans to nothing, later matches are not tried and the
// caller's own fallback applies.
std::optional<std::string> text_of_first(const Document& doc, Node* scope, Selector s) {
  Node* element = doc.select_first(scope, s);
  return element ? clean_text(element_text(element)) : std::nullopt;
}

std::optional<std::string> attribute_of_first(const Document& doc, Node* scope, Selector s,
                                              std::string_view name) {
  Node* element = doc.select_first(scope, s);
  if (!element) return std::nullopt;
  const auto value = attribute(element, name);
  return value ? clean_text(*value) : std::nullopt;
}

// The byline: the first selector that matches anything decides, even with an empty text.
std::optional<std::string> byline(const Document& doc, Node* content) {
  for (Selector s :
       {Selector::rel_author, Selector::itemprop_author_name, Selector::itemprop_author}) {
    if (Node* element = doc.select_first(content, s)) return clean_text(element_text(element));
  }
  return std::nullopt;
}

// Whether the element, or an element around it, is left out as hidden by the Markdown walk.
// Such an element is no content candidate: a hidden copy nested in the visible article would
// otherwise supply the body the reader never sees.
bool hidden_in_page(Node* element) {
  for (Node* n = element; n != nullptr; n = n->parent) {
    if (is_element(n) && is_hidden(n)) return true;
  }
  return false;
}

// Chooses the content element: among the visible "article" elements, else the "main" ones, the
// one whose Markdown holds the most paragraph characters (the earlier on a tie).
void read_body(const ParsedPage& page, PageText& t) {
  const Document& doc = page.document;
  // "main" elements are looked at only when no visible "article" yields a paragraph, so a short
  // article still beats a long main element around it.
  constexpr std::pair<Selector, lxb_tag_id_t> kContent[] = {{Selector::article, LXB_TAG_ARTICLE},
                                                            {Selector::main, LXB_TAG_MAIN}};
  for (const auto& [selector, tag] : kContent) {
    std::optional<MarkdownBody> best;
    Node* best_element = nullptr;
    // An element the walk of an earlier candidate passed through holds no more paragraph
    // text than that candidate, so it can never win and is not walked again.
    std::vector<Node*> passed;
    std::unordered_set<Node*> covered;
    for (Node* element : doc.select_all(doc.root(), selector)) {
      // Matches come in document order, so an outer article is walked before the ones nested in
      // it, and those it passed through are skipped here.
      if (covered.contains(element) || hidden_in_page(element)) continue;
      MarkdownBody body;
      passed.clear();
      render_markdown_body(element, body, &passed, tag);
      covered.insert(passed.begin(), passed.end());
      // A candidate without paragraphs must not become `best`, or it would end the search before
      // the "main" elements get their turn.
      if (body.paragraphs == 0) continue;
      // With candidates of 300, 800 and 800 characters the second wins, since an equal count does
      // not replace it.
      if (!best || body.paragraph_chars > best->paragraph_chars) {
        best = std::move(body);
        best_element = element;
      }
    }
    if (!best) continue;
    t.body = std::string(trim_white_space_end(best->text));
    t.paragraphs = best->paragraphs;
    t.paragraph_chars = best->paragraph_chars;
    t.body_source = std::string(selector_text(selector));
    // Heading, time and byline are searched inside the chosen element first, so that those of a
    // teaser or sidebar elsewhere are not taken for the article's own. Gaps left here are filled
    // by read_page_text from the whole page.
    t.h1 = text_of_first(doc, best_element, Selector::h1);
    t.time = attribute_of_first(doc, best_element, Selector::time_datetime, "datetime");
    t.author = byline(doc, best_element);
    return;
  }
}

PageText read_page_text(const ParsedPage& page) {
  const Document& doc = page.document;
  PageText t;
  // The four flags cover the whole document, hidden elements included, and serve the signals. They
  // do not say that a body was found: an article without paragraphs sets has_article and leaves
  // `body` empty.
  t.has_article = doc.select_first(doc.root(), Selector::article) != nullptr;
  t.has_main = doc.select_first(doc.root(), Selector::main) != nullptr;
  t.has_h1 = doc.select_first(doc.root(), Selector::h1) != nullptr;
  t.has_time = doc.select_first(doc.root(), Selector::time_datetime) != nullptr;
  if (t.has_article || t.has_main) read_body(page, t);
  // These fallbacks run after read_body so that they fill only what the content element did not
  // give. They also serve pages with neither an article nor a main element.
  if (!t.h1) t.h1 = text_of_first(doc, doc.root(), Selector::h1);
  if (!t.time)
    t.time = attribute_of_first(doc, doc.root(), Selector::meta_date_published, "content");
  if (!t.author) t.author = meta_value(page, "author");
  return t;
}

// A block's text without the comment or CDATA wrapper that pages put around it.
std::string_view unwrap_json_ld(std::string_view text) {
  // Comment markers come off before CDATA markers, so the comment has to be the outer wrapper. The
  // second trim removes line breaks that stood between the wrapper and the JSON. The result is a
  // view into the caller's text, which must outlive it.
  text = trim_white_space(text);
  while (text.starts_with("<!--")) text.remove_prefix(4);
  while (text.ends_with("-->")) text.remove_suffix(3);
  while (text.starts_with("//<![CDATA[")) text.remove_prefix(11);
  while (text.ends_with("//]]>")) text.remove_suffix(5);
  return trim_white_space(text);
}

JsonLdItems collect_json_ld(const ParsedPage& page) {
  JsonLdItems out;
  for (Node* script : select_all(page, Selector::json_ld_script)) {
    const std::string raw = text_pieces(script);
    const std::string_view text = unwrap_json_ld(raw);
    if (text.empty()) continue;
    auto value = parse_json_ld(text);
    if (!value) {
      // A block that does not parse is counted and skipped, so one broken script does not cost the
      // page its other entities. The count later becomes a single "unparseable" signal.
      ++out.unparseable;
      continue;
    }
    walk_json_ld(std::move(*value), out.items, 0);
  }
  return out;
}

std::string page_domain(const ada::url_aggregator& url) {
  std::string_view host = url.has_hostname() ? url.get_hostname() : std::string_view();
  while (host.starts_with("www.")) host.remove_prefix(4);
  return ascii_lower(host);
}

// An ordered list without duplicates. Texts are compared after signal_text has shaped them, so two
// details that reduce to the same slug count once. The linear search stays cheap because the list
// is capped.
class Signals {
 public:
  void add(std::string_view prefix, std::string_view detail) {
    std::string text = signal_text(prefix, detail);
    if (list_.size() >= kMaxSignals || std::find(list_.begin(), list_.end(), text) != list_.end())
      return;
    list_.push_back(std::move(text));
  }
  // Moves the list out, so it is meant to be the last call on the object.
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

std::vector<std::string> collect_signals(const ParsedPage& page, const MetaTags& meta,
                                         const PageText& text, const JsonLdItems& json_ld,
                                         const PageInput& input) {
  // The order below decides what survives the cap: a page with 24 distinct JSON-LD types keeps
  // those and loses the signals that follow.
  Signals s;
  for (const auto& item : json_ld.items)
    for (const auto& type : item.types) s.add("json-ld", type);
  if (json_ld.unparseable > 0) s.add("json-ld", "unparseable");
  if (meta.og_type) s.add("og", *meta.og_type);
  if (meta.price) s.add("og", "price");
  if (meta.video) s.add("og", "video");
  if (text.has_article) s.add("html", "article");
  if (text.has_main) s.add("html", "main");
  if (text.has_h1) s.add("html", "h1");
  if (text.has_time) s.add("html", "time");
  if (html_lang(page)) s.add("html", "lang");
  if (meta_value(page, "description")) s.add("meta", "description");
  if (meta_value(page, "author")) s.add("meta", "author");
  if (canonical_link(page)) s.add("link", "canonical");
  if (const auto url = ada::parse<ada::url_aggregator>(input.page_url.get_href(), nullptr)) {
    if (const auto video = classify_video_url(*url)) s.add("url", video->provider->key);
  }
  return s.take();
}

// A draft of the routes that read meta tags and page structure: the language comes from the
// document, then og:locale.
PageDraft draft_of(const DeriveContext& c, PageKind fields, std::string label,
                   std::optional<std::int64_t> ts, std::string lead) {
  return PageDraft{ts, std::move(fields), std::move(label), std::move(lead),
                   record_lang(c.page, c.meta, nullptr)};
}

std::optional<PageDraft> og_article(const DeriveContext& c, const std::string& lead) {
  const MetaTags& m = c.meta;
  const PageText& t = c.text;
  ArticleFields f;
  // The title falls back from og:title to the heading to the title element. With none of them the
  // route gives up, and choose_draft goes on to the visible structure.
  auto title = m.title;
  if (!title) title = t.h1;
  if (!title) title = head_title(c.page);
  if (!title) return std::nullopt;
  f.title = std::move(*title);
  f.summary = m.description;
  if (t.paragraphs != 0) f.body_md = t.body;
  // An author address is a profile, no name; it still serves as the author's id.
  const bool author_is_address = m.author && m.author->find("://") != std::string::npos;
  // A byline found on the page wins over article:author, which is used as a name only when it is
  // no address. An address with no byline beside it therefore makes no author.
  std::optional<std::string> name = t.author;
  if (!name && m.author && !author_is_address) name = m.author;
  if (name) {
    Person person = person_from_name(*name);
    if (author_is_address) person.id = *m.author;
    f.author = std::move(person);
  }
  if (m.published) f.published_ts = parse_page_time(*m.published);
  // The page's own time is used both when the meta time is absent and when it does not parse.
  if (!f.published_ts && t.time) f.published_ts = parse_page_time(*t.time);
  if (m.modified) f.updated_ts = parse_page_time(*m.modified);
  f.section = m.section;
  f.tags = dedupe_tags(m.tags);
  if (f.body_md) f.read_time_s = reading_time_s(*f.body_md);
  f.image_url = m.image;
  f.source = source_site(c, nullptr);

  // Time and label are copied out before the call, because the evaluation order of arguments is
  // unspecified and reading `f` beside std::move(f) could see a moved-from value.
  const auto ts = f.published_ts;
  std::string label = f.title;
  return draft_of(c, std::move(f), std::move(label), ts, lead);
}

// Only the title is required. No time is passed on, so the finishing step stamps the reading time
// and notes it as synthesized. Without an og:video value the embed address stays empty, and that
// step tries to build one from the page address.
std::optional<PageDraft> og_media_item(const DeriveContext& c, const std::string& lead) {
  const MetaTags& m = c.meta;
  if (!m.title) return std::nullopt;
  MediaItemFields f;
  f.title = *m.title;
  f.description = m.description;
  f.duration_s = m.duration_s;
  f.thumbnail_url = m.image;
  f.embed_url = m.video;
  std::string label = f.title;
  return draft_of(c, std::move(f), std::move(label), std::nullopt, lead);
}

// Case, spaces and underscores are ignored, so "In Stock" and "in_stock" both read as "instock".
// Items that can be ordered ahead count as available. An unknown word gives no answer rather than
// false, so the record does not claim that the product is sold out.
std::optional<bool> meta_availability(const ParsedPage& page) {
  const auto value = meta_value(page, "product:availability");
  if (!value) return std::nullopt;
  std::string word;
  for (char c : ascii_lower(*value))
    if (c != ' ' && c != '_') word += c;
  if (word == "instock" || word == "preorder" || word == "available" || word == "backorder")
    return true;
  if (word == "oos" || word == "soldout" || word == "outofstock" || word == "discontinued")
    return false;
  return std::nullopt;
}

std::optional<PageDraft> og_product(const DeriveContext& c, const std::string& lead) {
  const MetaTags& m = c.meta;
  if (!m.title) return std::nullopt;
  ProductFields f;
  f.title = *m.title;
  f.description = m.description;
  f.price = m.price;
  if (m.image) f.images.push_back(*m.image);
  f.in_stock = meta_availability(c.page);
  std::string label = product_label(f.title, f.price);
  return draft_of(c, std::move(f), std::move(label), std::nullopt, lead);
}

std::optional<PageDraft> open_graph_route(const DeriveContext& c) {
  if (!c.meta.og_type) return std::nullopt;
  // The type is already lower-case, so plain comparison is enough. The dot matters in the prefix
  // tests: "video.movie" is a media item, while "videogame" matches nothing and leaves the page to
  // the next route.
  const std::string& type = *c.meta.og_type;
  const std::string lead = signal_text("og", type);
  if (type == "article") return og_article(c, lead);
  if (type == "video" || type.starts_with("video.")) return og_media_item(c, lead);
  if (type == "product" || type.starts_with("product.")) return og_product(c, lead);
  return std::nullopt;
}

std::optional<PageDraft> structure_route(const DeriveContext& c) {
  const PageText& t = c.text;
  // Without declared data, the page must look like an article: a heading, at least 3 paragraphs
  // and at least 500 characters in them. Three paragraphs with 500 characters pass; two with 900
  // do not. The heading may come from outside the content element.
  if (!t.body_source || !t.h1 || !t.body || t.paragraphs < 3 || t.paragraph_chars < 500)
    return std::nullopt;
  ArticleFields f;
  f.title = *t.h1;
  f.summary = page_description(c.page, c.meta);
  f.body_md = t.body;
  if (t.author) f.author = person_from_name(*t.author);
  if (t.time) f.published_ts = parse_page_time(*t.time);
  f.read_time_s = reading_time_s(*t.body);
  f.image_url = c.meta.image;
  f.source = source_site(c, nullptr);
  const auto ts = f.published_ts;
  std::string label = f.title;
  return draft_of(c, std::move(f), std::move(label), ts, signal_text("html", *t.body_source));
}

// Tries the routes in their order; the first that makes a draft reads the page.
std::pair<PageDraft, DeriveMethod> choose_draft(const DeriveContext& context) {
  constexpr DeriveMethod declared = DeriveMethod::declared;
  // JSON-LD has the first say. A main entity or a recognised fallback type settles the page here
  // even if only a web page record results; OpenGraph and structure are consulted only when the
  // choice is neither.
  const auto choice = select_main_entity(context.json_ld.items, context.input.page_url.get_href());
  if (const auto* main = std::get_if<MainEntity>(&choice)) {
    if (auto draft = map_json_ld_record(*main->item, main->kind, context))
      return {std::move(*draft), declared};
    // An entity of a known kind that cannot make its record still decides the page.
    const auto& types = main->item->types;
    return {web_page_draft(context, signal_text("json-ld", types.empty() ? "unknown" : types[0])),
            declared};
  }
  if (const auto* fallback = std::get_if<FallbackType>(&choice))
    return {web_page_draft(context, signal_text("json-ld", fallback->name)), declared};
  if (auto draft = open_graph_route(context)) return {std::move(*draft), declared};
  if (auto draft = structure_route(context)) return {std::move(*draft), DeriveMethod::structure};
  // The web page draft needs nothing from the page, so this function always has a draft to return.
  return {web_page_draft(context, signal_text("html", "title")), declared};
}

}  // namespace

PageStructure derive_page(const DeriveOptions& options, const PageInput& input) {
  // Page text reaches records and their JSON form; invalid bytes become U+FFFD first.
  std::string repaired;
  // Valid input is viewed without a copy. After a repair the view points into `repaired`, which
  // therefore has to live in this scope and not inside the branch.
  std::string_view html = input.html;
  if (!is_valid_utf8(html)) {
    repaired = lossy_utf8(html);
    html = repaired;
  }
  Document document(html);
  // The index has to be built before the document is moved into `page`. It holds its own strings
  // and no nodes, so the move does not affect it.
  MetaIndex meta_index = build_meta_index(document);
  const ParsedPage page{std::move(document), std::move(meta_index)};
  const MetaTags meta = read_meta_tags(page);
  const PageText text = read_page_text(page);
  const JsonLdItems json_ld = collect_json_ld(page);
  // Apart from the domain, the context holds references to the locals above and to the input, so
  // nothing may keep it beyond this call.
  const DeriveContext context{page_domain(input.page_url), page, meta, text, json_ld, input};
  std::vector<std::string> signals = collect_signals(page, meta, text, json_ld, input);

  auto [draft, method] = choose_draft(context);
  PageStructure record;
  finish_page_record(record, options.by_gateway, input, page, meta, std::move(draft), method,
                     std::move(signals));
  return record;
}

}  // namespace velkor::orvik
