/*
 * Parses HTML with lexbor into a Document that answers fixed selector queries from an index, and
 * reads attributes and text. A temporary Parser feeds tokens through TreeGuard, which limits depth
 * and recreated elements, and hands the finished tree to the Document. The constructor then walks
 * that tree once and sorts elements into candidate lists; a query takes the list for its selector,
 * drops candidates outside the scope and lets lexbor test the rest. Fragments are parsed later and
 * are not in the index, so their roots are remembered and queries inside them search the fragment
 * itself.
 */
#include "orvik/dom.hpp"

#include <lexbor/css/css.h>
#include <lexbor/html/parser.h>
#include <lexbor/html/tag.h>
#include <lexbor/html/tree/active_formatting.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "orvik/text.hpp"

namespace velkor::orvik {
namespace {

// The position must equal the value of the Selector: title is 6 and gives "head > title, title".
// Alternatives joined by a comma must also share one candidate list, as both do here, because
// candidates_of names a single list per selector.
constexpr std::array<std::string_view, static_cast<std::size_t>(Selector::count_)> kSelectors = {
    "meta",
    "article",
    "main",
    "h1",
    "time[datetime]",
    "script[type=\"application/ld+json\"]",
    "head > title, title",
    "link[rel=\"canonical\"]",
    "html",
    "[rel~=\"author\"]",
    "[itemprop=\"author\"] [itemprop=\"name\"]",
    "[itemprop=\"author\"]",
    "meta[itemprop=\"datePublished\"]",
    "p",
};

const lxb_char_t* bytes(std::string_view s) {
  return reinterpret_cast<const lxb_char_t*>(s.data());
}

class SelectorTable {
 public:
  SelectorTable() {
    parser_ = lxb_css_parser_create();
    if (!parser_ || lxb_css_parser_init(parser_, nullptr) != LXB_STATUS_OK) throw std::bad_alloc();
    for (std::size_t i = 0; i < kSelectors.size(); ++i) {
      const std::string_view text = kSelectors[i];
      lists_[i] = lxb_css_selectors_parse(parser_, bytes(text), text.size());
      // Either failure is fatal for the process, and it surfaces at the first query of any
      // selector because all entries are compiled together.
      if (lists_[i] && parser_->status == LXB_STATUS_OK) continue;
      std::size_t len = 0;
      lxb_char_t* log = lxb_css_log_serialize_char(parser_->log, &len, bytes(" "), 1);
      std::fprintf(stderr, "invalid selector %.*s: %.*s\n", static_cast<int>(text.size()),
                   text.data(), log ? static_cast<int>(len) : 0,
                   log ? reinterpret_cast<const char*>(log) : "");
      std::abort();
    }
  }
  // The lists live as long as the process: they are read by every reading, on any thread.

  const lxb_css_selector_list_t* get(Selector s) const {
    return lists_[static_cast<std::size_t>(s)];
  }

 private:
  lxb_css_parser_t* parser_ = nullptr;
  std::array<lxb_css_selector_list_t*, kSelectors.size()> lists_{};
};

// Sits between lexbor's tokenizer and its tree builder and keeps hostile markup from making
// the tree builder's work grow faster than the page:
// - a start tag that would open an element deeper than the cap is dropped (its text stays);
// - elements that the tree builder recreates for misnested formatting tags (b, i, font …)
//   count against a budget; once it is spent, the list of those tags is emptied after every
//   token, so none are recreated any more. Only inline wrappers are lost, never text.
class TreeGuard {
 public:
  // Must run before the first chunk is processed, since earlier tokens would bypass the guard.
  // Resetting the count gives each document or fragment its own budget.
  void install(lxb_html_parser_t* parser) {
    next_ = parser->tkz->callback_token_done;
    next_ctx_ = parser->tkz->callback_token_ctx;
    tree_ = parser->tree;
    recreated_ = 0;
    lxb_html_tokenizer_callback_token_done_set(parser->tkz, &TreeGuard::on_token, this);
  }

 private:
  static lxb_html_token_t* on_token(lxb_html_tokenizer_t* tkz, lxb_html_token_t* token, void* ctx) {
    return static_cast<TreeGuard*>(ctx)->pass(tkz, token);
  }

  lxb_html_token_t* pass(lxb_html_tokenizer_t* tkz, lxb_html_token_t* token) {
    // True for a start tag whose element should stay on the stack. Text, comments and end of file
    // have ids below LXB_TAG_A, and void elements are popped at once.
    const bool opens = token->tag_id >= LXB_TAG_A &&
                       (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) == 0 &&
                       !lxb_html_tag_is_void(token->tag_id);
    const std::size_t before = lexbor_array_length(tree_->open_elements);
    // With 511 elements open a div still passes and becomes the 512th; the next one is swallowed
    // here. Its text arrives as separate tokens, which is why it stays.
    if (opens && before >= kMaxElementDepth) return token;
    lxb_html_token_t* result = next_(tkz, token, next_ctx_);
    const std::size_t after = lexbor_array_length(tree_->open_elements);
    const std::size_t own = opens ? 1 : 0;
    // Growth beyond the token's own element was added by the tree builder. In "<p><b>x</p><p>y"
    // the text y finds html, body and p open and brings b back: 3 becomes 4, own is 0, so 1 is
    // counted. Implied elements count too: a leading p also opens html and body, adding 2. The
    // comparison also keeps the unsigned subtraction from wrapping when a token closes elements.
    if (after > before + own) recreated_ += after - before - own;
    // The count does not go down during a parse, so once over budget this runs after every token,
    // and a formatting tag just opened is forgotten before the next token could recreate it.
    if (recreated_ > kMaxRecreated) forget_formatting();
    return result;
  }

  void forget_formatting() {
    // Markers are one shared element, recognised by address. They stay because the tree builder
    // clears the list back to the last marker when it leaves a table cell or similar; without one
    // it would clear too far.
    lxb_html_element_t* marker = lxb_html_tree_active_formatting_marker();
    // Runs from the end because a removal shifts the later entries down. For b, marker, i it
    // removes index 2, keeps 1 and removes 0.
    for (std::size_t i = lexbor_array_length(tree_->active_formatting); i-- > 0;) {
      if (lexbor_array_get(tree_->active_formatting, i) != marker)
        lxb_html_tree_active_formatting_remove(tree_, i);
    }
  }

  static constexpr std::size_t kMaxRecreated = 100000;

  lxb_html_tokenizer_token_f next_ = nullptr;
  void* next_ctx_ = nullptr;
  lxb_html_tree_t* tree_ = nullptr;
  std::size_t recreated_ = 0;
};

class Parser {
 public:
  Parser() : p_(lxb_html_parser_create()) {
    if (!p_ || lxb_html_parser_init(p_) != LXB_STATUS_OK) {
      // A throwing constructor skips the destructor, so the half-made parser is freed by hand.
      lxb_html_parser_destroy(p_);
      throw std::bad_alloc();
    }
  }
  ~Parser() { lxb_html_parser_destroy(p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  lxb_html_document_t* document(std::string_view html) {
    lxb_html_document_t* doc = lxb_html_parse_chunk_begin(p_);
    if (!doc) throw std::bad_alloc();
    guard_.install(p_);
    lxb_html_parse_chunk_process(p_, bytes(html), html.size());
    lxb_html_parse_chunk_end(p_);
    return doc;
  }

  Node* fragment(lxb_html_document_t* doc, std::string_view html) {
    if (lxb_html_parse_fragment_chunk_begin(p_, doc, LXB_TAG_BODY, LXB_NS_HTML) != LXB_STATUS_OK)
      return nullptr;
    guard_.install(p_);
    lxb_html_parse_fragment_chunk_process(p_, bytes(html), html.size());
    return lxb_html_parse_fragment_chunk_end(p_);
  }

 private:
  lxb_html_parser_t* p_;
  TreeGuard guard_;
};

lxb_status_t collect(lxb_dom_node_t* node, lxb_css_selector_specificity_t, void* ctx) {
  static_cast<std::vector<Node*>*>(ctx)->push_back(node);
  return LXB_STATUS_OK;
}

// Needs no node, because for_each_match tests one candidate at a time and already knows which.
lxb_status_t mark_matched(lxb_dom_node_t*, lxb_css_selector_specificity_t, void* ctx) {
  *static_cast<bool*>(ctx) = true;
  return LXB_STATUS_OK;
}

// The attribute's id in this document, or 0 when no element carries it.
lxb_dom_attr_id_t attribute_id(lxb_html_document_t* doc, std::string_view name) {
  // Ids are looked up after the parse, so that index_elements can compare numbers instead of names
  // for each attribute.
  const lxb_dom_attr_data_t* data = lxb_dom_attr_data_by_local_name(
      lxb_dom_interface_document(doc)->attrs, bytes(name), name.size());
  return data ? data->attr_id : 0;
}

// Starts at the parent, so a node is not inside itself; this keeps the scope out of its own
// results.
bool is_inside(const Node* node, const Node* scope) {
  for (const Node* p = node->parent; p; p = p->parent)
    if (p == scope) return true;
  return false;
}

}  // namespace

std::string_view selector_text(Selector s) {
  return kSelectors[static_cast<std::size_t>(s)];
}

const lxb_css_selector_list_t* compiled_selector(Selector s) {
  static const SelectorTable table;
  return table.get(s);
}

Document::Document(std::string_view html) {
  doc_ = Parser().document(html);
  selectors_ = lxb_selectors_create();
  if (!selectors_ || lxb_selectors_init(selectors_) != LXB_STATUS_OK) {
    // The destructor will not run after this throw, so both lexbor objects are released here.
    lxb_selectors_destroy(selectors_, true);
    lxb_html_document_destroy(doc_);
    throw std::bad_alloc();
  }
  // A node that matches several selectors of a list is reported once.
  lxb_selectors_opt_set(selectors_, LXB_SELECTORS_OPT_MATCH_FIRST);
  index_elements();
}

// Lists hold possible matches, not matches: a time element without datetime is listed and rejected
// later by the selector test. One element can be in several lists, as a link with a rel attribute
// is in both kLink and kRel. The pre-order walk gives each list its document order.
void Document::index_elements() {
  const lxb_dom_attr_id_t rel = attribute_id(doc_, "rel");
  const lxb_dom_attr_id_t itemprop = attribute_id(doc_, "itemprop");
  for (Node* n = root(); n; n = next_in_tree(root(), n, true)) {
    if (!is_element(n)) continue;
    switch (tag_of(n)) {
      case LXB_TAG_META:
        candidates_[kMeta].push_back(n);
        break;
      case LXB_TAG_ARTICLE:
        candidates_[kArticle].push_back(n);
        break;
      case LXB_TAG_MAIN:
        candidates_[kMain].push_back(n);
        break;
      case LXB_TAG_H1:
        candidates_[kH1].push_back(n);
        break;
      case LXB_TAG_TIME:
        candidates_[kTime].push_back(n);
        break;
      case LXB_TAG_SCRIPT:
        candidates_[kScript].push_back(n);
        break;
      case LXB_TAG_TITLE:
        candidates_[kTitle].push_back(n);
        break;
      case LXB_TAG_LINK:
        candidates_[kLink].push_back(n);
        break;
      case LXB_TAG_HTML:
        candidates_[kHtml].push_back(n);
        break;
      case LXB_TAG_P:
        candidates_[kP].push_back(n);
        break;
      default:
        break;
    }
    // Id 0 means the page does not use the attribute; with both absent, the attribute loop is
    // skipped for every element.
    if (!rel && !itemprop) continue;
    for (lxb_dom_attr_t* a = lxb_dom_interface_element(n)->first_attr; a; a = a->next) {
      const auto id = static_cast<lxb_dom_attr_id_t>(a->node.local_name);
      if (rel && id == rel) candidates_[kRel].push_back(n);
      if (itemprop && id == itemprop) candidates_[kItemprop].push_back(n);
    }
  }
}

// Begins with the scope itself, so a fragment's root counts as well as anything below it.
bool Document::in_fragment(const Node* scope) const {
  for (const Node* n = scope; n; n = n->parent)
    if (std::find(fragments_.begin(), fragments_.end(), n) != fragments_.end()) return true;
  return false;
}

// Candidate and fragment pointers stay valid after the move, because the nodes stay where they are
// and only their owner changes.
Document::Document(Document&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)),
      selectors_(std::exchange(other.selectors_, nullptr)),
      candidates_(std::move(other.candidates_)),
      fragments_(std::move(other.fragments_)) {}

Document::~Document() {
  if (selectors_) lxb_selectors_destroy(selectors_, true);
  if (doc_) lxb_html_document_destroy(doc_);
}

Node* Document::root() const {
  return lxb_dom_interface_node(doc_);
}

Node* Document::parse_fragment(std::string_view html) {
  Node* root = Parser().fragment(doc_, html);
  // Without this record a query in the fragment would use the index, which has none of its nodes,
  // and find nothing.
  if (root) fragments_.push_back(root);
  return root;
}

std::vector<Node*> Document::select_all(Node* scope, Selector s) const {
  std::vector<Node*> out;
  for_each_match(scope, s, [&](Node* n) {
    out.push_back(n);
    return true;
  });
  return out;
}

Node* Document::select_first(Node* scope, Selector s) const {
  Node* found = nullptr;
  for_each_match(scope, s, [&](Node* n) {
    found = n;
    // False ends the query, so later candidates are not tested.
    return false;
  });
  return found;
}

template <class F>
void Document::for_each_match(Node* scope, Selector s, F&& on_match) const {
  const lxb_css_selector_list_t* list = compiled_selector(s);
  if (in_fragment(scope)) {
    // Fragments are parsed after the index was made: walk them.
    std::vector<Node*> found;
    // Gathers every match before the callback sees one, so select_first does the full search here,
    // unlike on the indexed path.
    lxb_selectors_find(selectors_, scope, list, collect, &found);
    for (Node* n : found)
      if (!on_match(n)) return;
    return;
  }
  const CandidateList which = candidates_of(s);
  if (which == kCandidateLists) return;
  for (Node* candidate : candidates_[which]) {
    // Every candidate lies below the document node, so that scope skips the climb through the
    // parents.
    if (scope != root() && !is_inside(candidate, scope)) continue;
    bool matched = false;
    // The scope is not passed on, so the ancestor part of a selector may match above it: an
    // itemprop name is found even when the author element encloses the scope.
    lxb_selectors_match_node(selectors_, candidate, list, mark_matched, &matched);
    if (matched && !on_match(candidate)) return;
  }
}

// Goes by the selector's subject, its rightmost part: "[itemprop=\"author\"] [itemprop=\"name\"]"
// needs itemprop on the matched element itself. A new selector needs a case here, and a list
// filled by index_elements if no present one fits; without a case, queries outside fragments
// return nothing.
Document::CandidateList Document::candidates_of(Selector s) {
  switch (s) {
    case Selector::meta:
    case Selector::meta_date_published:
      return kMeta;
    case Selector::article:
      return kArticle;
    case Selector::main:
      return kMain;
    case Selector::h1:
      return kH1;
    case Selector::time_datetime:
      return kTime;
    case Selector::json_ld_script:
      return kScript;
    case Selector::title:
      return kTitle;
    case Selector::canonical_link:
      return kLink;
    case Selector::html:
      return kHtml;
    case Selector::paragraph:
      return kP;
    case Selector::rel_author:
      return kRel;
    case Selector::itemprop_author_name:
    case Selector::itemprop_author:
      return kItemprop;
    case Selector::count_:
      break;
  }
  return kCandidateLists;
}

// The element must really be an element node, as the cast is unchecked. An empty value that lexbor
// reports with a non-null pointer gives an empty view, distinct from nullopt. The view is valid
// while the Document and the attribute's value last.
std::optional<std::string_view> attribute(Node* element, std::string_view name) {
  std::size_t len = 0;
  const lxb_char_t* value = lxb_dom_element_get_attribute(lxb_dom_interface_element(element),
                                                          bytes(name), name.size(), &len);
  if (!value) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value), len);
}

bool has_attribute(Node* element, std::string_view name) {
  return lxb_dom_element_has_attribute(lxb_dom_interface_element(element), bytes(name),
                                       name.size());
}

// Passing descend as false steps over a whole subtree. The node must be root or below it, because
// the climb ends only at root or at a following sibling.
Node* next_in_tree(const Node* root, Node* node, bool descend) {
  if (descend && node->first_child) return node->first_child;
  while (node != root) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

namespace {

// Starts at the first child, so a Text node passed in yields nothing. Each piece views the tree's
// own bytes.
template <class F>
void for_each_text(Node* node, F&& piece) {
  for (Node* n = node->first_child; n; n = next_in_tree(node, n, true)) {
    if (n->type != LXB_DOM_NODE_TYPE_TEXT && n->type != LXB_DOM_NODE_TYPE_CDATA_SECTION) continue;
    const lexbor_str_t& data = lxb_dom_interface_character_data(n)->data;
    piece(std::string_view(reinterpret_cast<const char*>(data.data), data.length));
  }
}

}  // namespace

std::string text_pieces(Node* node) {
  std::string out;
  // Pieces meet without a separator: "a<b>b</b> c" gives "ab c".
  for_each_text(node, [&](std::string_view piece) { out += piece; });
  return out;
}

std::string element_text(Node* node) {
  // One collapser takes all the pieces in order, so it can treat white space on both sides of a
  // node boundary as one run without the joined text being built first.
  WhitespaceCollapser collapser;
  for_each_text(node, [&](std::string_view piece) { collapser.append(piece); });
  return collapser.take();
}

}  // namespace velkor::orvik
