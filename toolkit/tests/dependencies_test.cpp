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

// The length passed to JS_Eval, 5, is that of "1 + 1" and has to change with the script.
TEST(Dependencies, QuickJsEvaluates) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JSValue v = JS_Eval(ctx, "1 + 1", 5, "<test>", JS_EVAL_TYPE_GLOBAL);
  int32_t out = 0;
  // JS_ToInt32 returns non-zero when the conversion throws, so out is only compared after this
  // check.
  ASSERT_EQ(JS_ToInt32(ctx, &out, v), 0);
  EXPECT_EQ(out, 2);
  // Released in the reverse order of creation: a value belongs to its context, and a context to
  // its runtime.
  JS_FreeValue(ctx, v);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

namespace {
// Called by lxb_selectors_find for each matching node, with the caller's string as ctx. It copies
// the text out because the memory belongs to the document, and it overwrites the string, so the
// last match wins. Returning LXB_STATUS_OK lets the search go on.
lxb_status_t collect(lxb_dom_node_t* node, lxb_css_selector_specificity_t, void* ctx) {
  size_t len = 0;
  const lxb_char_t* text = lxb_dom_node_text_content(node, &len);
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(text), len);
  return LXB_STATUS_OK;
}
}  // namespace

// The paragraph before the heading shows that the selector picks a node and does not just take the
// first one.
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
  // The selector is compiled once into a list, which the search then matches against the whole
  // document tree.
  lxb_css_selector_list_t* list =
      lxb_css_selectors_parse(parser, reinterpret_cast<const lxb_char_t*>(sel.data()), sel.size());
  std::string found;
  lxb_selectors_find(selectors, lxb_dom_interface_node(doc), list, collect, &found);
  EXPECT_EQ(found, "Title");
  // The list's memory is released by its own call. The true passed to the next two calls frees the
  // object itself along with its contents.
  lxb_css_selector_list_destroy_memory(list);
  lxb_selectors_destroy(selectors, true);
  lxb_css_parser_destroy(parser, true);
  lxb_html_document_destroy(doc);
}

// Scheme and host become lower-case, port 80 goes because it is the default for http, and "/a/.."
// cancels out, leaving "/b"; query and fragment stay.
TEST(Dependencies, AdaNormalisesUrl) {
  auto url = ada::parse<ada::url_aggregator>("HTTP://Example.COM:80/a/../b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->get_href(), "http://example.com/b?x#y");
}

// PartialMatch finds the pattern anywhere in the text, and word receives only the group in
// parentheses, so without the "#".
TEST(Dependencies, Re2Matches) {
  std::string word;
  EXPECT_TRUE(RE2::PartialMatch("order #1234 ready", "#(\\d+)", &word));
  EXPECT_EQ(word, "1234");
}

TEST(Dependencies, OpenSslDigestsMatchTheirPublishedVectors) {
  using velkor::util::hex_lower;
  // The third message is 56 bytes long. With its padding it no longer fits one 64-byte block, so
  // it also exercises the step from one block to the next.
  const struct {
    std::string message, digest;
  } sha256_cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : sha256_cases) {
    const auto digest = velkor::util::sha256(c.message);
    EXPECT_EQ(hex_lower(std::span(digest)), c.digest) << c.message;
  }

  // HMAC-SHA-1 (RFC 2202): a short key, a key of one whole block, a key longer than a block.
  const struct {
    std::string key, message, mac;
  } hmac_cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : hmac_cases) {
    const auto mac = velkor::util::hmac_sha1(c.key, c.message);
    EXPECT_EQ(hex_lower(std::span(mac)), c.mac) << c.message;
  }
  // HMAC uses a key of up to 64 bytes as it is and hashes a longer one first. The 64-byte key and
  // the 65-byte key take these two paths and must not give the same result.
  const std::string block_key(64, 'k');
  EXPECT_NE(velkor::util::hmac_sha1(block_key, "m"), velkor::util::hmac_sha1(block_key + "k", "m"));

  // Two draws of 4096 random bytes are equal with a chance so small that a match means the
  // generator repeats itself.
  const std::string a = velkor::util::random_bytes(4096);
  EXPECT_EQ(a.size(), 4096u);
  EXPECT_NE(a, velkor::util::random_bytes(4096));
  // Asking for zero bytes is allowed and gives an empty string.
  EXPECT_TRUE(velkor::util::random_bytes(0).empty());
}
