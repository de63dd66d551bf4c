#pragma once
// The parsed HTML document and the fixed CSS selectors the deriver asks it. Wraps lexbor: the
// parse (with a cap on how deep elements nest), fragments, selector queries in document
// order, attributes and element texts. Every walk here is iterative.
#include <lexbor/dom/interfaces/element.h>
#include <lexbor/dom/interfaces/node.h>
#include <lexbor/html/interfaces/document.h>
#include <lexbor/selectors/selectors.h>
#include <lexbor/tag/const.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::orvik {

using Node = lxb_dom_node_t;

/// Elements nest at most this deep; deeper start tags are dropped while parsing (their text
/// stays). Browsers build no deeper tree from markup, and without the cap the parser's scope
/// checks make a page of nested blocks take quadratic time. Elements that the parser recreates
/// for misnested formatting tags are capped too (see dom.cpp).
inline constexpr std::size_t kMaxElementDepth = 512;

/// Every selector the deriver uses. Each is parsed once per process.
enum class Selector {
  meta,
  article,
  main,
  h1,
  time_datetime,
  json_ld_script,
  title,
  canonical_link,
  html,
  rel_author,
  itemprop_author_name,
  itemprop_author,
  meta_date_published,
  paragraph,
  count_,
};

/// The selector's text.
std::string_view selector_text(Selector s);

/// The parsed selector. A text the CSS parser rejects is a programming error: the process stops
/// with "invalid selector <selector>: <error>".
const lxb_css_selector_list_t* compiled_selector(Selector s);

/// One parsed HTML document. Move-only; owns the lexbor document and fragments parsed into it.
/// One walk at parsing lists the elements each selector can match (by tag, or by the attribute
/// its subject needs), so a query tests those candidates instead of walking the tree again.
class Document {
 public:
  /// Parses a whole document; broken markup is repaired as HTML5 parsers do. Never fails.
  explicit Document(std::string_view html);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) = delete;
  Document(const Document&) = delete;
  ~Document();

  /// The document node.
  Node* root() const;

  /// Parses a fragment in a body context; returns its root element (which holds all of it),
  /// or null when the parser could not make one.
  Node* parse_fragment(std::string_view html);

  /// Elements below `scope` (not `scope` itself) that match, in document order, each once.
  /// `scope` is the document node, an element of the document, or a parsed fragment's root.
  std::vector<Node*> select_all(Node* scope, Selector s) const;
  /// The first of them, or null.
  Node* select_first(Node* scope, Selector s) const;

 private:
  // The candidate lists, each in document order; every selector's subject is in exactly one.
  enum CandidateList {
    kMeta,
    kArticle,
    kMain,
    kH1,
    kTime,
    kScript,
    kTitle,
    kLink,
    kHtml,
    kP,
    kRel,
    kItemprop,
    kCandidateLists
  };
  static CandidateList candidates_of(Selector s);

  void index_elements();
  bool in_fragment(const Node* scope) const;
  /// Calls `on_match` with each match in document order while it returns true.
  template <class F>
  void for_each_match(Node* scope, Selector s, F&& on_match) const;

  lxb_html_document_t* doc_ = nullptr;
  lxb_selectors_t* selectors_ = nullptr;
  std::array<std::vector<Node*>, kCandidateLists> candidates_;
  std::vector<Node*> fragments_;
};

inline bool is_element(const Node* n) {
  return n->type == LXB_DOM_NODE_TYPE_ELEMENT;
}
inline lxb_tag_id_t tag_of(const Node* n) {
  return static_cast<lxb_tag_id_t>(n->local_name);
}

/// The attribute's value, or absent when the element does not have it.
std::optional<std::string_view> attribute(Node* element, std::string_view name);
bool has_attribute(Node* element, std::string_view name);

/// The texts of all Text nodes below the node, in document order, joined as they are.
std::string text_pieces(Node* node);

/// `text_pieces` with its white space collapsed.
std::string element_text(Node* node);

/// The next node after `node` in document order that lies inside `root`, skipping the
/// children of `node` when `descend` is false; null at the end.
Node* next_in_tree(const Node* root, Node* node, bool descend);

}  // namespace velkor::orvik
