// Each third-party library links and does its basic job.
#include <ada.h>
#include <gtest/gtest.h>
#include <lexbor/css/css.h>
#include <lexbor/html/html.h>
#include <lexbor/selectors/selectors.h>
#include <quickjs.h>
#include <re2/re2.h>

#include <string>

#include "util/digest.hpp"
#include "util/text.hpp"

TEST(Dependencies, QuickJsEvaluates) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue v = JS_Eval(ctx, "1 + 1", 5, "<test>", JS_EVAL_TYPE_GLOBAL);
  int32_t out = 0;
  ASSERT_EQ(JS_ToInt32(ctx, &out, v), 0);
  EXPECT_EQ(out, 2);
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

namespace {
lxb_status_t collect(lxb_dom_node_t* node, lxb_css_selector_specificity_t, void* ctx) {
  size_t len = 0;
  const lxb_char_t* text = lxb_dom_node_text_content(node, &len);
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(text), len);
  return LXB_STATUS_OK;
}
}  // namespace

TEST(Dependencies, LexborParsesAndSelects) {
  const std::string html = "<p>x</p><h1>Title</h1>";
  lxb_html_document_t* doc = lxb_html_document_create();
  ASSERT_EQ(
      lxb_html_document_parse(doc, reinterpret_cast<const lxb_char_t*>(html.data()), html.size()),
      LXB_STATUS_OK);
  lxb_css_parser_t* parser = lxb_css_parser_create();
  lxb_css_parser_init(parser, nullptr);
  lxb_selectors_t* selectors = lxb_selectors_create();
  lxb_selectors_init(selectors);
  const std::string sel = "h1";
  lxb_css_selector_list_t* list =
      lxb_css_selectors_parse(parser, reinterpret_cast<const lxb_char_t*>(sel.data()), sel.size());
  std::string found;
  lxb_selectors_find(selectors, lxb_dom_interface_node(doc), list, collect, &found);
  EXPECT_EQ(found, "Title");
  lxb_css_selector_list_destroy_memory(list);
  lxb_selectors_destroy(selectors, true);
  lxb_css_parser_destroy(parser, true);
  lxb_html_document_destroy(doc);
}

TEST(Dependencies, AdaNormalisesUrl) {
  auto url = ada::parse<ada::url_aggregator>("HTTP://Example.COM:80/a/../b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->get_href(), "http://example.com/b?x#y");
}

TEST(Dependencies, Re2Matches) {
  std::string word;
  EXPECT_TRUE(RE2::PartialMatch("order #1234 ready", "#(\\d+)", &word));
  EXPECT_EQ(word, "1234");
}

TEST(Dependencies, OpenSslSha256) {
  const auto digest = velkor::util::sha256("abc");
  EXPECT_EQ(velkor::util::hex_lower(std::span(digest)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
