/*
 * Completes the page record from a route's draft: provenance first, then a missing embed address,
 * the time, the canonical address that doubles as id, and last the label, language and fields. The
 * fields must be moved out last, because the embed and time steps still look at which kind of
 * record the draft holds. Values made up on the way are named by path in `synthesized`.
 */
#include "orvik/finish.hpp"

#include "orvik/html_head.hpp"
#include "orvik/text.hpp"
#include "orvik/unicode.hpp"
#include "orvik/video.hpp"

namespace velkor::orvik {
namespace {

// A text over the limit keeps its first 119 characters plus the ellipsis, so 121 characters become
// at most 120. Stepping with next_char keeps the cut from splitting a UTF-8 sequence.
std::string cut_label(std::string_view label) {
  std::string text = collapse_whitespace(label);
  if (char_count(text) <= kMaxLabelChars) return text;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kMaxLabelChars - 1; ++n) next_char(text, pos);
  std::string out(trim_white_space_end(std::string_view(text).substr(0, pos)));
  out += "\xE2\x80\xA6";  // …
  return out;
}

std::string without_fragment(const ada::url_aggregator& url) {
  ada::url_aggregator copy = url;
  copy.set_hash("");
  return std::string(copy.get_href());
}

}  // namespace

void finish_page_record(PageStructure& record, bool by_gateway, const PageInput& input,
                        const ParsedPage& page, const MetaTags& meta, PageDraft draft,
                        DeriveMethod method, std::vector<std::string> signals) {
  const std::string page_url(input.page_url.get_href());

  Derivation& d = record.derived;
  d.signals.clear();
  // The lead signal goes first and its copy in the list is skipped, so a list of 24 signals can
  // grow to 25.
  d.signals.push_back(draft.lead_signal);
  for (auto& s : signals)
    if (s != draft.lead_signal) d.signals.push_back(std::move(s));
  d.from = page_url;
  d.ts = input.now_s;
  d.by = by_gateway ? DerivedBy::gateway : DerivedBy::client;
  d.method = method;
  d.synthesized.clear();

  if (auto* media = std::get_if<MediaItemFields>(&draft.fields); media && !media->embed_url) {
    const auto reparsed = ada::parse<ada::url_aggregator>(page_url, nullptr);
    if (reparsed) {
      if (const auto video = classify_video_url(*reparsed)) {
        media->embed_url = embed_url_for(*video, EmbedOptions{});
        d.synthesized.push_back("$.embed_url");
      }
    }
  }

  if (draft.ts) {
    record.ts = *draft.ts;
  } else {
    // The reading time stands in for a missing one. Only articles, media items and posts note
    // this; products and web pages take it silently.
    record.ts = input.now_s;
    const bool own_time_expected = std::holds_alternative<ArticleFields>(draft.fields) ||
                                   std::holds_alternative<MediaItemFields>(draft.fields) ||
                                   std::holds_alternative<PostFields>(draft.fields);
    if (own_time_expected) d.synthesized.push_back("$.ts");
  }

  std::optional<std::string> candidate = canonical_link(page);
  if (!candidate) candidate = meta.og_url;
  bool accepted = false;
  if (candidate) {
    const auto parsed = ada::parse<ada::url_aggregator>(*candidate, nullptr);
    accepted =
        parsed && parsed->has_hostname() && parsed->get_hostname() == input.page_url.get_hostname();
  }
  record.canonical_url = accepted ? *candidate : without_fragment(input.page_url);
  record.id = record.canonical_url;

  record.label = cut_label(draft.label);
  record.lang = std::move(draft.lang);
  record.kind = std::move(draft.fields);
}

}  // namespace velkor::orvik
