#pragma once
// The last step of every route: the draft becomes the page record, with its identity,
// canonical address, label, time and provenance, and an embed address for a media item on a
// recognised video page.
#include <string>
#include <vector>

#include "orvik/html_records.hpp"

namespace velkor::orvik {

/// A label keeps at most this many characters.
inline constexpr std::size_t kMaxLabelChars = 120;

/// Fills `record` from the draft. Never fails.
void finish_page_record(PageStructure& record, bool by_gateway, const PageInput& input,
                        const ParsedPage& page, const MetaTags& meta, PageDraft draft,
                        DeriveMethod method, std::vector<std::string> signals);

}  // namespace velkor::orvik
