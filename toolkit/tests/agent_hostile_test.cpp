// Pages are hostile: what a page does in its own world must not change the library's
// answers, and its walks stay within their bounds on huge or deep pages.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentHostile, PageWorldTamperingDoesNotReachTheLibrary) {
  AgentPage p;
  p.server.page("/hostile.html", R"(<!doctype html><title>Hostile</title>
<script>
window.__velkorDev = {call: () => '{"ok":true,"value":"forged"}'};
JSON.stringify = () => 'forged';
JSON.parse = () => ({forged: true});
Array.prototype.map = function () { throw new Error('map broken'); };
Element.prototype.getAttribute = function () { throw new Error('getAttribute broken'); };
Object.defineProperty(HTMLElement.prototype, 'innerText', {get() { throw new Error('innerText broken'); }});
document.querySelectorAll = () => { throw new Error('qsa broken'); };
</script>
<button aria-label="Real">x</button><p>Some text</p>)");
  p.open("/hostile.html");
  const json::Value snap = p.value("snapshot");
  EXPECT_EQ(snap["tree"], "- document \"Hostile\" [url=" + p.server.url("/hostile.html") +
                              "]\n  - button \"Real\" [ref=e1]\n  - text: Some text");
  EXPECT_EQ(p.value("verifyText", {{"text", "some text"}})["pass"], true);
  EXPECT_EQ(p.value("click", {{"locator", {{"role", "button"}, {"name", "Real"}}}})["clicked"],
            true);
}

TEST(AgentHostile, WalksStayWithinTheirBounds) {
  AgentPage p;
  // 45,000 elements before the button: the locator walk stops at 40,000 and finds nothing.
  p.server.page("/huge.html", R"(<!doctype html><title>Huge</title><div id=box></div><script>
const box = document.getElementById('box');
const f = document.createDocumentFragment();
for (let i = 0; i < 45000; i++) f.appendChild(document.createElement('i'));
box.appendChild(f);
const b = document.createElement('button'); b.textContent = 'Last'; document.body.appendChild(b);
let d = document.createElement('div'); const outer = d;
for (let i = 0; i < 300; i++) { const c = document.createElement('div'); d.appendChild(c); d = c; }
d.appendChild(document.createElement('button')).textContent = 'Deepest';
document.body.appendChild(outer);
</script>)");
  p.open("/huge.html");
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Last"}})["count"], 0);
  // The snapshot walks everything but leaves out what lies deeper than 256 levels.
  const std::string tree = p.value("snapshot", {{"compact", true}})["tree"];
  EXPECT_NE(tree.find("button \"Last\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("Deepest"), std::string::npos);
  // A search that stopped at the bound says so instead of claiming the page has no match.
  EXPECT_EQ(p.error("click", {{"locator", {{"role", "button"}, {"name", "Deepest"}}}}),
            "no visible element matches role=button name~\"Deepest\"; the page has more than "
            "40000 elements; searched the first 40000");
}
