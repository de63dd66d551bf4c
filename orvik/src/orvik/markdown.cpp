/*
 * Walks the elements below a content element in document order and appends their Markdown to the
 * caller's MarkdownBody. A child that is skipped by tag or hidden is dropped with its subtree;
 * write_leaf has the next say and writes a block whole; what is left is a container, pushed as a
 * Frame and walked next. Loose text directly inside a container is not written, since the walk
 * looks at elements alone. Text and counts are added to what the body already holds.
 */
#include "orvik/markdown.hpp"

#include "orvik/text.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

bool is_skipped(lxb_tag_id_t tag) {
  switch (tag) {
    case LXB_TAG_NAV:
    case LXB_TAG_SVG:
    case LXB_TAG_FORM:
    case LXB_TAG_MENU:
    case LXB_TAG_STYLE:
    case LXB_TAG_ASIDE:
    case LXB_TAG_INPUT:
    case LXB_TAG_TABLE:
    case LXB_TAG_VIDEO:
    case LXB_TAG_AUDIO:
    case LXB_TAG_EMBED:
    case LXB_TAG_SCRIPT:
    case LXB_TAG_FOOTER:
    case LXB_TAG_HEADER:
    case LXB_TAG_BUTTON:
    case LXB_TAG_SELECT:
    case LXB_TAG_IFRAME:
    case LXB_TAG_FIGURE:
    case LXB_TAG_DIALOG:
    case LXB_TAG_CANVAS:
    case LXB_TAG_OBJECT:
    case LXB_TAG_NOSCRIPT:
    case LXB_TAG_TEMPLATE:
    case LXB_TAG_TEXTAREA:
      return true;
    default:
      return false;
  }
}

int heading_level(lxb_tag_id_t tag) {
  switch (tag) {
    case LXB_TAG_H2:
      return 2;
    case LXB_TAG_H3:
      return 3;
    case LXB_TAG_H4:
      return 4;
    case LXB_TAG_H5:
      return 5;
    case LXB_TAG_H6:
      return 6;
    default:
      return 0;
  }
}

// Only line feeds are cut from the ends, so the indentation of the first line survives: "\n
// a\n\n" is fenced as "  a". A block of nothing but white space writes nothing, fences included.
void write_pre(Node* element, std::string& out) {
  const std::string raw = text_pieces(element);
  std::size_t start = 0, end = raw.size();
  while (start < end && raw[start] == '\n') ++start;
  while (end > start && raw[end - 1] == '\n') --end;
  const std::string_view text = std::string_view(raw).substr(start, end - start);
  if (trim_white_space(text).empty()) return;
  out += "```\n";
  out += text;
  out += "\n```\n\n";
}

// Writes one element that the walk does not descend into; false when the walk should descend.
bool write_leaf(Node* element, lxb_tag_id_t tag, MarkdownBody& body) {
  std::string& out = body.text;
  switch (tag) {
    case LXB_TAG_P: {
      const std::string text = element_text(element);
      if (text.empty()) return true;
      out += text;
      out += "\n\n";
      ++body.paragraphs;
      body.paragraph_chars += char_count(text);
      return true;
    }
    // Counts as handled, so neither the heading nor anything inside it reaches the text.
    case LXB_TAG_H1:
      return true;
    // The item is taken as one text, so a list nested in it gets no frame and no lines of its own.
    case LXB_TAG_LI: {
      const std::string text = element_text(element);
      if (text.empty()) return true;
      out += "- ";
      out += text;
      out += '\n';
      return true;
    }
    case LXB_TAG_HR:
      out += "---\n\n";
      return true;
    case LXB_TAG_PRE:
      write_pre(element, out);
      return true;
    case LXB_TAG_BLOCKQUOTE: {
      const std::string text = element_text(element);
      if (text.empty()) return true;
      out += "> ";
      out += text;
      out += "\n\n";
      return true;
    }
    default:
      break;
  }
  // Level 0 means no heading and falls through to false, which makes the walk descend; an h3 has
  // level 3 and starts with "### ".
  if (const int level = heading_level(tag)) {
    const std::string text = element_text(element);
    if (!text.empty()) {
      out.append(static_cast<std::size_t>(level), '#');
      out += ' ';
      out += text;
      out += "\n\n";
    }
    return true;
  }
  return false;
}

// A container the walk is inside: where it resumes, and for a list the text length before it.
struct Frame {
  Node* next_child;
  Node* list = nullptr;
  std::size_t list_start = 0;
};

}  // namespace

bool is_hidden(Node* element) {
  if (has_attribute(element, "hidden")) return true;
  if (attribute(element, "aria-hidden") == "true") return true;
  const auto role = attribute(element, "role");
  return role && (*role == "banner" || *role == "search" || *role == "dialog" ||
                  *role == "navigation" || *role == "contentinfo" || *role == "complementary");
}

void render_markdown_body(Node* element, MarkdownBody& body, std::vector<Node*>* passed,
                          lxb_tag_id_t passed_tag) {
  std::vector<Frame> stack;
  stack.push_back({element->first_child});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    Node* child = frame.next_child;
    if (!child) {
      // A list that wrote anything ends with one more line feed.
      if (frame.list && body.text.size() > frame.list_start) body.text += '\n';
      stack.pop_back();
      continue;
    }
    // Must come before the push below: push_back may move the stack's storage, after which `frame`
    // no longer refers to a live object.
    frame.next_child = child->next;
    if (!is_element(child)) continue;
    const lxb_tag_id_t tag = tag_of(child);
    if (is_skipped(tag) || is_hidden(child)) continue;
    if (write_leaf(child, tag, body)) continue;
    // Reached after write_leaf has declined the element, so a tag written whole, such as `p`, is
    // not collected.
    if (passed && tag == passed_tag) passed->push_back(child);
    const bool list = tag == LXB_TAG_UL || tag == LXB_TAG_OL;
    stack.push_back({child->first_child, list ? child : nullptr, body.text.size()});
  }
}

}  // namespace velkor::orvik
