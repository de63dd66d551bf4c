/*
 * Maps the chosen JSON-LD entity to a page draft, with one function per kind behind
 * map_json_ld_record. Each mapper reads the entity through the null-tolerant json_ readers and
 * then tries the meta tags or page text in a fixed order while a field is still absent. A mapper
 * that finds no title, name or body returns nothing, and that absence is passed on to the caller.
 * The lead signal and the language are the same work for every kind, so they are added once at the
 * end.
 */
#include "orvik/json_ld_map.hpp"

#include <nlohmann/json.hpp>

#include "orvik/html_head.hpp"
#include "orvik/json_ld_values.hpp"
#include "orvik/text.hpp"
#include "orvik/times.hpp"

namespace velkor::orvik {
namespace {

using nlohmann::json;

// A missing text and a text that does not parse both come out absent, so chains built on this move
// on to the next source in either case.
std::optional<std::int64_t> time_of(const std::optional<std::string>& text) {
  return text ? parse_page_time(*text) : std::nullopt;
}

// The first of the entity's type names that is of the entity's kind by itself.
std::string lead_signal(const JsonLdItem& entity, EntityKind kind) {
  // Each name is classified alone, because the list as a whole says nothing about which name
  // decided: for {"Thing", "Product"} of kind product the signal names "Product". A kind that
  // entity_kind derived from these same types is always found here.
  for (const auto& type : entity.types)
    if (entity_kind({type}) == kind) return signal_text("json-ld", type);
  return signal_text("json-ld", "unknown");
}

std::optional<PageDraft> map_article(const json* o, const DeriveContext& c) {
  ArticleFields f;
  // The sources run from the entity to the page: headline, name, meta title, first heading, head
  // title. The order is the preference, and an article without any of them is dropped.
  auto title = json_text(json_get(o, "headline"));
  if (!title) title = json_text(json_get(o, "name"));
  if (!title) title = c.meta.title;
  if (!title) title = c.text.h1;
  if (!title) title = head_title(c.page);
  if (!title) return std::nullopt;
  f.title = std::move(*title);

  f.body_md = json_text(json_get(o, "articleBody"));
  // The page's own body stands in only if the page text has paragraphs; otherwise the body stays
  // absent, and with it the reading time.
  if (!f.body_md && c.text.paragraphs != 0) f.body_md = c.text.body;

  f.published_ts = time_of(json_text(json_get(o, "datePublished")));
  if (!f.published_ts) f.published_ts = time_of(c.meta.published);
  if (!f.published_ts) f.published_ts = time_of(c.text.time);

  f.summary = json_text(json_get(o, "description"));
  if (!f.summary) f.summary = c.meta.description;
  if (f.body_md) f.read_time_s = reading_time_s(*f.body_md);
  f.author = read_person(json_get(o, "author"), false);
  f.updated_ts = time_of(json_text(json_get(o, "dateModified")));
  f.section = json_text(json_get(o, "articleSection"));
  if (!f.section) f.section = c.meta.section;

  std::vector<std::string> tags = json_keywords(json_get(o, "keywords"));
  // The entity's keywords go in front because dedupe_tags keeps the first spelling of a tag and
  // cuts the list at its cap, so meta tags are the ones to give way.
  tags.insert(tags.end(), c.meta.tags.begin(), c.meta.tags.end());
  f.tags = dedupe_tags(tags);

  f.image_url = json_url(json_get(o, "image"));
  if (!f.image_url) f.image_url = c.meta.image;
  // The thumbnail is the last resort, after the meta image.
  if (!f.image_url) f.image_url = json_url(json_get(o, "thumbnailUrl"));
  f.source = source_site(c, json_get(o, "publisher"));

  PageDraft draft;
  // Time and label are copied from the fields first, because the last assignment moves them away.
  draft.ts = f.published_ts;
  draft.label = f.title;
  draft.fields = std::move(f);
  return draft;
}

std::optional<PageDraft> map_media_item(const json* o, const DeriveContext& c) {
  MediaItemFields f;
  auto title = json_text(json_get(o, "name"));
  if (!title) title = c.meta.title;
  if (!title) return std::nullopt;
  f.title = std::move(*title);

  // The presence of "uploadDate" decides here: "datePublished" is read only when there is no
  // upload text at all.
  if (const auto upload = json_text(json_get(o, "uploadDate"))) {
    f.release_ts = parse_page_time(*upload);
  } else {
    f.release_ts = time_of(json_text(json_get(o, "datePublished")));
  }
  f.description = json_text(json_get(o, "description"));
  if (!f.description) f.description = c.meta.description;
  f.creator = read_person(json_get(o, "author"), false);
  if (const auto duration = json_text(json_get(o, "duration")))
    f.duration_s = parse_iso_duration(*duration);
  // A duration that is present but does not parse also leaves the field absent, so the meta value
  // fills in for both cases.
  if (!f.duration_s) f.duration_s = c.meta.duration_s;
  f.thumbnail_url = json_url(json_get(o, "thumbnailUrl"));
  if (!f.thumbnail_url) f.thumbnail_url = c.meta.image;
  f.embed_url = json_url(json_get(o, "embedUrl"));
  if (!f.embed_url) f.embed_url = c.meta.video;
  const json* rating = json_get(o, "aggregateRating");
  // The rating is read only from an object; a bare number or an array under "aggregateRating"
  // gives none.
  if (rating && rating->is_object()) f.rating = json_number_of(json_get(rating, "ratingValue"));

  PageDraft draft;
  draft.ts = f.release_ts;
  draft.label = f.title;
  draft.fields = std::move(f);
  return draft;
}

// A post's text read as HTML when it holds markup: its paragraphs, else all its text.
std::string post_body(const std::string& source) {
  // Text without a '<' cannot hold a tag and is returned unchanged, with its line breaks as they
  // are.
  if (source.find('<') == std::string::npos) return source;
  // The fragment is parsed into a document of its own, so the page's stays as it was read.
  Document fragment_doc{std::string_view()};
  Node* root = fragment_doc.parse_fragment(source);
  // An empty result makes map_post give up the draft.
  if (!root) return {};
  std::string body;
  for (const auto& text : paragraph_texts(fragment_doc, root, Selector::paragraph)) {
    if (!body.empty()) body += "\n\n";
    body += text;
  }
  // Markup without paragraph text, such as "<b>Hi</b>", still yields its text through the root.
  // The strings are copies, so they outlast the fragment document.
  return body.empty() ? element_text(root) : body;
}

enum class Interaction { none, likes, reposts, replies };

// The action is given either as an object with an "@type" or directly as a string. Comparing only
// the end accepts the bare name and the full schema URL alike, and the capital letter matters:
// "DislikeAction" does not end with "LikeAction".
Interaction interaction_of(const json* statistic) {
  const json* type = json_get(statistic, "interactionType");
  std::optional<std::string> name;
  if (type && type->is_object()) {
    name = json_text(json_get(type, "@type"));
  } else if (type && type->is_string()) {
    name = type->get<std::string>();
  }
  if (!name) return Interaction::none;
  if (name->ends_with("LikeAction")) return Interaction::likes;
  if (name->ends_with("ShareAction")) return Interaction::reposts;
  if (name->ends_with("CommentAction") || name->ends_with("ReplyAction"))
    return Interaction::replies;
  return Interaction::none;
}

std::optional<PageDraft> map_post(const json* o, const DeriveContext& c) {
  auto source = json_text(json_get(o, "text"));
  if (!source) source = json_text(json_get(o, "articleBody"));
  if (!source) source = json_text(json_get(o, "headline"));
  if (!source) return std::nullopt;
  PostFields f;
  f.body = post_body(*source);
  // Checked again after post_body, since a source made of markup alone can leave no text.
  if (f.body.empty()) return std::nullopt;

  // A single statistic and a list are handled alike. If several have the same kind, the last one
  // sets the count.
  for (const json* statistic : json_objects(json_get(o, "interactionStatistic"))) {
    const auto count = json_count(json_get(statistic, "userInteractionCount"));
    switch (interaction_of(statistic)) {
      case Interaction::likes:
        f.likes = count;
        break;
      case Interaction::reposts:
        f.reposts = count;
        break;
      case Interaction::replies:
        f.replies_count = count;
        break;
      case Interaction::none:
        break;
    }
  }
  // A reply count of 0 is a value and stays; "commentCount" is asked only when no count was read.
  if (!f.replies_count) f.replies_count = json_count(json_get(o, "commentCount"));
  f.author = read_person(json_get(o, "author"), true);
  f.tags = dedupe_tags(json_keywords(json_get(o, "keywords")));
  f.image_url = json_url(json_get(o, "image"));
  if (!f.image_url) f.image_url = c.meta.image;

  PageDraft draft;
  draft.ts = time_of(json_text(json_get(o, "datePublished")));
  draft.label = f.body;
  draft.fields = std::move(f);
  return draft;
}

}  // namespace

std::optional<PageDraft> map_json_ld_record(const JsonLdItem& entity, EntityKind kind,
                                            const DeriveContext& context) {
  const json* o = &entity.object;
  std::optional<PageDraft> draft;
  switch (kind) {
    case EntityKind::article:
      draft = map_article(o, context);
      break;
    case EntityKind::product:
      if (auto fields = map_json_ld_product(entity, context)) {
        draft.emplace();
        // The label needs title and price, so it is built before the fields are moved into the
        // draft.
        draft->label = product_label(fields->title, fields->price);
        draft->fields = std::move(*fields);
      }
      break;
    case EntityKind::media_item:
      draft = map_media_item(o, context);
      break;
    case EntityKind::post:
      draft = map_post(o, context);
      break;
  }
  if (!draft) return std::nullopt;
  draft->lead_signal = lead_signal(entity, kind);
  draft->lang = record_lang(context.page, context.meta, json_get(o, "inLanguage"));
  return draft;
}

}  // namespace velkor::orvik
