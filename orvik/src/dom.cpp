/*
 * Parses HTML with lexbor into a Document and answers a fixed set of CSS selector queries on it,
 * with helpers that read attributes and text. Markup goes through a short-lived Parser, whose
 * DepthGuard filters tokens on their way to the tree builder; the finished tree outlives the
 * parser and belongs to the Document. Each query has lexbor search below a scope with a selector
 * list from one process-wide table, and a callback gathers the nodes or stops at the first. Node
 * pointers and attribute views point into the tree, so they must not outlive the Document.
 */
#include "dom.hpp"

#include <lexbor/css/css.h>
#include <lexbor/html/parser.h>
#include <lexbor/html/tag.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "text.hpp"

namespace velkor::orvik {
namespace {

// Indexed by the numeric value of Selector, so the order here must follow the enum: a swapped pair
// would compile and answer the wrong query.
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
      // The whole table is compiled at the first use of any selector, so one bad entry stops the
      // process then, even if that entry is never queried.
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

// Drops start tags that would open an element deeper than the cap. Sits between lexbor's
// tokenizer and its tree builder.
struct DepthGuard {
  lxb_html_tokenizer_token_f next = nullptr;
  void* next_ctx = nullptr;
  lxb_html_tree_t* tree = nullptr;

  static lxb_html_token_t* on_token(lxb_html_tokenizer_t* tkz, lxb_html_token_t* token, void* ctx) {
    auto* self = static_cast<DepthGuard*>(ctx);
    // Ids below LXB_TAG_A stand for text, comments, the doctype and end of file, which pass
    // untouched. End tags pass too, or the stack of open elements could not shrink again.
    const bool start_tag =
        token->tag_id >= LXB_TAG_A && (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) == 0;
    // Void elements such as br do not stay on the stack, so they add no depth. Returning without
    // calling next hides the token from the tree builder.
    if (start_tag && !lxb_html_tag_is_void(token->tag_id) &&
        lexbor_array_length(self->tree->open_elements) >= kMaxElementDepth)
      return token;
    return self->next(tkz, token, self->next_ctx);
  }

  // Saves the tree builder's callback before replacing it. Run it once per parse, before the first
  // chunk: while on_token is still set, a second call would make next point back to on_token and
  // recurse without end.
  void install(lxb_html_parser_t* parser) {
    next = parser->tkz->callback_token_done;
    next_ctx = parser->tkz->callback_token_ctx;
    tree = parser->tree;
    lxb_html_tokenizer_callback_token_done_set(parser->tkz, &DepthGuard::on_token, this);
  }
};

class Parser {
 public:
  Parser() : p_(lxb_html_parser_create()) {
    if (!p_ || lxb_html_parser_init(p_) != LXB_STATUS_OK) {
      // The destructor does not run when a constructor throws, so the parser is released here.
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
    // The body context decides what survives: table parts outside a table lose their tags, so
    // "<tr><td>x" leaves just the text x.
    if (lxb_html_parse_fragment_chunk_begin(p_, doc, LXB_TAG_BODY, LXB_NS_HTML) != LXB_STATUS_OK)
      return nullptr;
    guard_.install(p_);
    lxb_html_parse_fragment_chunk_process(p_, bytes(html), html.size());
    return lxb_html_parse_fragment_chunk_end(p_);
  }

 private:
  lxb_html_parser_t* p_;
  DepthGuard guard_;
};

lxb_status_t collect(lxb_dom_node_t* node, lxb_css_selector_specificity_t, void* ctx) {
  static_cast<std::vector<Node*>*>(ctx)->push_back(node);
  return LXB_STATUS_OK;
}

lxb_status_t take_first(lxb_dom_node_t* node, lxb_css_selector_specificity_t, void* ctx) {
  *static_cast<Node**>(ctx) = node;
  // STOP ends lexbor's search, so the first match is not overwritten by later ones.
  return LXB_STATUS_STOP;
}

}  // namespace

std::string_view selector_text(Selector s) {
  return kSelectors[static_cast<std::size_t>(s)];
}

const lxb_css_selector_list_t* compiled_selector(Selector s) {
  // A function-local static is built once even when threads race to it; if its constructor throws,
  // the next call tries again.
  static const SelectorTable table;
  return table.get(s);
}

Document::Document(std::string_view html) {
  doc_ = Parser().document(html);
  selectors_ = lxb_selectors_create();
  if (!selectors_ || lxb_selectors_init(selectors_) != LXB_STATUS_OK) {
    lxb_selectors_destroy(selectors_, true);
    lxb_html_document_destroy(doc_);
    throw std::bad_alloc();
  }
  // A node that matches several selectors of a list is reported once.
  lxb_selectors_opt_set(selectors_, LXB_SELECTORS_OPT_MATCH_FIRST);
}

// The source is left with null pointers, which its destructor skips, so the tree is freed once.
Document::Document(Document&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)),
      selectors_(std::exchange(other.selectors_, nullptr)) {}

Document::~Document() {
  if (selectors_) lxb_selectors_destroy(selectors_, true);
  if (doc_) lxb_html_document_destroy(doc_);
}

Node* Document::root() const {
  return lxb_dom_interface_node(doc_);
}

Node* Document::parse_fragment(std::string_view html) {
  return Parser().fragment(doc_, html);
}

std::vector<Node*> Document::select_all(Node* scope, Selector s) const {
  std::vector<Node*> out;
  lxb_selectors_find(selectors_, scope, compiled_selector(s), collect, &out);
  return out;
}

Node* Document::select_first(Node* scope, Selector s) const {
  Node* found = nullptr;
  lxb_selectors_find(selectors_, scope, compiled_selector(s), take_first, &found);
  return found;
}

std::optional<std::string_view> attribute(Node* element, std::string_view name) {
  std::size_t len = 0;
  // The node must be an element, since the cast does not check. The result views lexbor's own
  // bytes, not a copy.
  const lxb_char_t* value = lxb_dom_element_get_attribute(lxb_dom_interface_element(element),
                                                          bytes(name), name.size(), &len);
  if (!value) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value), len);
}

bool has_attribute(Node* element, std::string_view name) {
  return lxb_dom_element_has_attribute(lxb_dom_interface_element(element), bytes(name),
                                       name.size());
}

// Climbs parent links instead of recursing, so depth costs no stack. The node must be root or lie
// below it, or the climb misses its end. In a root holding "<p>a</p><b></b>", p leads to the text
// a, or to b when descend is false; b leads to null.
Node* next_in_tree(const Node* root, Node* node, bool descend) {
  if (descend && node->first_child) return node->first_child;
  while (node != root) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

std::string text_pieces(Node* node) {
  std::string out;
  for (Node* n = node->first_child ? node->first_child : nullptr; n;
       n = next_in_tree(node, n, true)) {
    if (n->type != LXB_DOM_NODE_TYPE_TEXT && n->type != LXB_DOM_NODE_TYPE_CDATA_SECTION) continue;
    const lexbor_str_t& data = lxb_dom_interface_character_data(n)->data;
    out.append(reinterpret_cast<const char*>(data.data), data.length);
  }
  return out;
}

std::string element_text(Node* node) {
  // Collapsing comes after joining, so white space that crosses from one Text node into the next
  // is seen as one run.
  return collapse_whitespace(text_pieces(node));
}

}  // namespace velkor::orvik
