/*
 * Answers small questions about a parsed page for the routes and the finishing step. Most readers
 * return nothing when a value is missing or unusable, which lets callers chain fallbacks from the
 * most specific source to the most general. The web page draft at the end is built from these
 * readers and works even when all of them come back empty.
 */
#include "orvik/html_head.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "orvik/text.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

bool is_http_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

// The colon is left out because it separates the prefix from the slug.
bool is_signal_char(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::vector<Node*> select_all(const ParsedPage& page, Selector selector) {
  return page.document.select_all(page.document.root(), selector);
}

// Returns a reference, so an unknown key needs the static empty list to refer to. For a known key
// the reference is valid only as long as the page and its index are.
const std::vector<std::string>& meta_values(const ParsedPage& page, std::string_view key) {
  static const std::vector<std::string> kNone;
  const auto it = page.meta.find(std::string(key));
  return it == page.meta.end() ? kNone : it->second;
}

std::optional<std::string> meta_value(const ParsedPage& page, std::string_view key) {
  const auto& values = meta_values(page, key);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<std::string> head_title(const ParsedPage& page) {
  Node* title = page.document.select_first(page.document.root(), Selector::title);
  if (!title) return std::nullopt;
  return clean_text(text_pieces(title));
}

// Only the first canonical link is considered. A relative address is refused and not resolved, and
// the finishing step then turns to og:url.
std::optional<std::string> canonical_link(const ParsedPage& page) {
  Node* link = page.document.select_first(page.document.root(), Selector::canonical_link);
  if (!link) return std::nullopt;
  const auto href = attribute(link, "href");
  if (!href) return std::nullopt;
  auto text = clean_text(*href);
  if (!text || !is_http_address(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> html_lang(const ParsedPage& page) {
  Node* html = page.document.select_first(page.document.root(), Selector::html);
  if (!html) return std::nullopt;
  const auto lang = attribute(html, "lang");
  if (!lang) return std::nullopt;
  return normalize_lang_tag(*lang);
}

std::optional<std::string> page_description(const ParsedPage& page, const MetaTags& meta) {
  if (auto description = meta_value(page, "description")) return description;
  return meta.description;
}

// A declared value that is no text, or no usable language tag, does not end the search; the
// document's own language is tried next. The og:locale value was normalised when the meta tags
// were read.
std::optional<std::string> record_lang(const ParsedPage& page, const MetaTags& meta,
                                       const nlohmann::json* declared) {
  if (declared) {
    if (const auto text = json_text(declared)) {
      if (auto tag = normalize_lang_tag(*text)) return tag;
    }
  }
  if (auto tag = html_lang(page)) return tag;
  return meta.lang;
}

SourceSite source_site(const DeriveContext& context, const nlohmann::json* publisher) {
  SourceSite site;
  site.id = context.domain;
  if (auto name = publisher ? json_name(publisher) : std::nullopt) {
    site.name = std::move(*name);
  } else if (context.meta.site_name) {
    site.name = *context.meta.site_name;
  } else {
    site.name = context.domain;
  }
  site.domain = context.domain;
  return site;
}

std::string signal_text(std::string_view prefix, std::string_view detail) {
  // 48 characters less one for the colon leave 47 for prefix and slug: "json-ld" takes 7, so its
  // slug may have 40. The test keeps the unsigned subtraction from wrapping around for a long
  // prefix.
  const std::size_t room = prefix.size() < 47 ? 47 - prefix.size() : 0;
  std::string slug;
  for (char c : detail) {
    if (slug.size() >= room) break;
    // Other characters are dropped, not replaced: "Web Page" becomes "WebPage". A detail with
    // nothing left reads "unknown".
    if (is_signal_char(c)) slug += c;
  }
  std::string text(prefix);
  text += ':';
  text += slug.empty() ? "unknown" : slug;
  const bool valid = text.size() <= 48 && std::all_of(text.begin(), text.end(), [](char c) {
                       return is_signal_char(c) || c == ':';
                     });
  return valid ? text : std::string(prefix) + ":unknown";
}

PageDraft web_page_draft(const DeriveContext& context, std::string lead_signal) {
  WebPageFields fields;
  fields.url = std::string(context.input.page_url.get_href());
  fields.title = context.meta.title;
  // The title element comes before the heading here, the reverse of the OpenGraph article route.
  if (!fields.title) fields.title = head_title(context.page);
  if (!fields.title) fields.title = context.text.h1;
  fields.description = page_description(context.page, context.meta);
  fields.site_name = context.meta.site_name;
  fields.domain = context.domain;
  fields.image_url = context.meta.image;

  PageDraft draft;
  // The label has to be taken before `fields` is moved into the draft below. An untitled page is
  // labelled with its domain.
  draft.label = fields.title ? *fields.title : context.domain;
  draft.lead_signal = std::move(lead_signal);
  draft.lang = record_lang(context.page, context.meta, nullptr);
  draft.fields = std::move(fields);
  return draft;
}

}  // namespace velkor::orvik
