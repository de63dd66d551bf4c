#pragma once
// The visible text of a content element as Markdown: paragraphs, headings, list items, rules,
// preformatted blocks and quotations, without navigation, forms, tables, media, scripts or
// hidden parts; with the count of paragraphs and of their characters.
#include <cstdint>
#include <string>
#include <vector>

#include "orvik/dom.hpp"

namespace velkor::orvik {

struct MarkdownBody {
  std::string text;
  std::uint64_t paragraphs = 0;       ///< `p` elements with text
  std::uint64_t paragraph_chars = 0;  ///< their characters after collapsing, line feeds not counted
};

/// Whether the walk leaves the element out as hidden, with everything inside it: a `hidden`
/// attribute, aria-hidden "true", or a landmark role that is not the page's content.
bool is_hidden(Node* element);

/// Appends the Markdown of the element's children to `body`. The walk keeps its own stack, so
/// page nesting never deepens the call stack. When `passed` is given, every element the walk
/// descends into whose tag is `passed_tag` is appended to it.
void render_markdown_body(Node* element, MarkdownBody& body, std::vector<Node*>* passed = nullptr,
                          lxb_tag_id_t passed_tag = LXB_TAG__UNDEF);

}  // namespace velkor::orvik
