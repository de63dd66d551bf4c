// The page library's frame: the call entry, installation, refs, roles and names, and the
// storage barrier of its world.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentModel, CallEntryAnswersEveryInputWithOkOrError) {
  AgentPage p;
  p.open("/basic.html");
  struct Case {
    std::string op, args, error;
  };
  const std::vector<Case> cases = {
      {"nosuch", "{}", "unknown op nosuch"},
      {"toString", "{}", "unknown op toString"},
      {"__proto__", "{}", "unknown op __proto__"},
      {std::string(60, 'x'), "{}", "unknown op " + std::string(40, 'x')},
      {"info", "{not json", p.page("try { JSON.parse('{not json'); } catch (e) { e.message }")},
      {"info", R"({"expectDoc":"old-document"})",
       "the page changed while the pointer moved (a new document loaded): nothing was done, look "
       "again and retry"},
  };
  for (const auto& c : cases) {
    const json::Value a = json::Value::parse(p.tab().call(c.op, c.args));
    EXPECT_EQ(a["ok"], false) << c.op;
    EXPECT_EQ(a.value("error", ""), c.error) << c.op;
  }
  // Empty and null arguments run the op with an empty object; expectDoc null is ignored.
  for (const std::string args : {"", "null", R"({"expectDoc":null})"}) {
    const json::Value a = json::Value::parse(p.tab().call("info", args));
    EXPECT_EQ(a["ok"], true) << args;
    EXPECT_EQ(a["value"]["title"], "Basic page");
  }
  const std::string doc = p.value("info")["doc"];
  EXPECT_EQ(p.answer("info", {{"expectDoc", doc}})["ok"], true);
  // A thrown error longer than 700 characters is cut there.
  const std::string long_error =
      p.error("evaluate", {{"expression", "throw new Error('x'.repeat(1000))"}});
  EXPECT_EQ(long_error, std::string(700, 'x'));
  // An op that answers nothing still answers {"ok":true}.
  EXPECT_EQ(json::Value::parse(p.tab().call("evaluate", R"({"expression":"undefined"})")),
            json::Value::parse(R"({"ok":true,"value":{"result":null}})"));
}

TEST(AgentModel, OneInstancePerDocument) {
  AgentPage p;
  p.open("/basic.html");
  // The document-start install made the instance; the call's prepended source keeps it.
  const json::Value first = p.value("snapshot");
  const json::Value again = p.value("snapshot");
  EXPECT_EQ(first["doc"], again["doc"]);
  EXPECT_EQ(again["newRefs"], 0);
  EXPECT_EQ(first["tree"], again["tree"]);
  // The page's own world cannot see the library.
  EXPECT_EQ(p.page("typeof globalThis.__velkorDev"), "undefined");
  // A reload is a new document: a new id, and refs numbered from e1 again.
  p.open("/basic.html");
  const json::Value reloaded = p.value("snapshot");
  EXPECT_NE(reloaded["doc"], first["doc"]);
  EXPECT_EQ(reloaded["newRefs"], first["newRefs"]);
  const std::string doc = reloaded["doc"];
  EXPECT_TRUE(doc.size() >= 2 && doc.size() <= 14) << doc;
}

TEST(AgentModel, StaleRefsSayWhy) {
  AgentPage p;
  p.open("/locators.html");
  const json::Value found = p.value("find", {{"role", "button"}, {"name", "Go"}});
  const std::string ref = found["matches"][0]["ref"];
  EXPECT_EQ(p.error("click", {{"ref", "e9999"}}),
            "stale ref e9999: it was never issued in the document this tab shows now, so the page "
            "navigated or "
            "reloaded since the snapshot that showed it (refs belong to one document and are "
            "shared by every MCP "
            "session). Take a new snapshot.");
  EXPECT_EQ(p.error("click", {{"ref", "button"}}), "not a ref: button");
  EXPECT_EQ(p.error("click", {{"ref", 12345}}), "not a ref: 12345");
  EXPECT_EQ(p.error("click", {{"ref", "e12345678"}}), "not a ref: e12345678");
  EXPECT_EQ(p.error("click", json::Value::object()),
            "pass ref (from a snapshot or find) or locator {role, name}");
  p.page("document.querySelector('[data-testid=go]').remove()");
  EXPECT_EQ(p.error("click", {{"ref", ref}}),
            "stale ref " + ref +
                ": that element was removed from the page (it re-rendered). Take a new snapshot, "
                "or use a {role, "
                "name} locator.");
}

TEST(AgentModel, RolesNamesAndFingerprints) {
  AgentPage p;
  p.open("/locators.html");
  // role=presentation removes a button's role; an img with empty alt and a header inside an
  // article have none; display:contents does not hide its children.
  EXPECT_EQ(p.value("find", {{"text", "Not a button"}})["matches"][0]["role"], nullptr);
  EXPECT_EQ(p.value("find", {{"role", "img"}})["count"], 0);
  EXPECT_EQ(p.value("find", {{"role", "banner"}})["count"], 1);  // only the fixed cookie banner
  EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", "Inside contents"}})["count"], 1);
  EXPECT_EQ(p.value("find", {{"role", "textbox"}, {"name", "Full name"}})["count"], 1);

  const json::Value fp = p.value("click", {{"locator", {{"role", "link"}}}})["fingerprint"];
  EXPECT_EQ(fp["css"], "body > a");
  EXPECT_EQ(fp["name"], "Timestamped link");
  EXPECT_EQ(fp["frame"], nullptr);
  EXPECT_EQ(fp["id"], nullptr);  // a run of digits is not a stable id
  EXPECT_EQ(fp["role"], "link");
  EXPECT_EQ(fp["count"], 1);
  const json::Value go =
      p.value("click", {{"locator", {{"css", "[data-testid=go]"}}}})["fingerprint"];
  EXPECT_EQ(go["testId"], "go");
  EXPECT_EQ(go["css"], "[data-testid=\"go\"]");
  EXPECT_EQ(go["text"], "Go");
  EXPECT_EQ(go["textHash"].get<std::string>().size(), 8u);
  const json::Value item = p.value(
      "click", {{"locator", {{"role", "button"}, {"name", "Item"}, {"nth", 2}}}})["fingerprint"];
  EXPECT_EQ(item["nth"], 2);
  EXPECT_EQ(item["count"], 7);
  EXPECT_EQ(item["css"], "#seven > button:nth-of-type(3)");
  const json::Value far = p.value("click", {{"locator", {{"css", "#far"}}}})["fingerprint"];
  EXPECT_EQ(far["id"], "far");
  EXPECT_EQ(far["css"], "#far");
}

TEST(AgentModel, StorageIsBarredInTheAgentWorldOnly) {
  AgentPage p;
  p.open("/basic.html");
  EXPECT_EQ(p.error("evaluate", {{"expression", "document.cookie"}}),
            "document.cookie is not available to the Velkor developer agent");
  EXPECT_EQ(p.error("evaluate", {{"expression", "localStorage.getItem('a')"}}),
            "localStorage is not available to the Velkor developer agent");
  EXPECT_EQ(p.error("evaluate", {{"expression", "sessionStorage"}}),
            "sessionStorage is not available to the Velkor developer agent");
  EXPECT_EQ(p.page("localStorage.setItem('k', 'v'); document.cookie = 'c=1'; "
                   "localStorage.getItem('k') + document.cookie"),
            "vc=1");
}

// Invisible format characters that write nothing (zero-width spaces, the byte-order mark)
// leave every name and text the same way, wherever the name comes from: the element's content,
// aria-label, a label, the snapshot, a locator. Joiners and direction marks are part of the
// text and stay in the name, as the page holds it.
TEST(AgentModel, InvisibleFormatCharactersLeaveEveryName) {
  AgentPage p;
  p.open("/basic.html");
  p.page(
      "document.body.innerHTML = '<button>GET /pet\\u200b/{petId}</button>' + "
      "'<button aria-label=\"DELETE /pet\\u200b/{petId}\">x</button>' + "
      "'<button>POST\\ufeff/pet</button>' + "
      "'<label>Pet\\u200d name <input></label>' + "
      "'<label>\\u0627\\u0644\\u062a\\u0627\\u0631\\u064a\\u062e 10\\u200f/5 <input></label>'; "
      "true");
  const json::Value buttons = p.value("find", {{"role", "button"}})["matches"];
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0]["name"], "GET /pet/{petId}");
  EXPECT_EQ(buttons[1]["name"], "DELETE /pet/{petId}");
  EXPECT_EQ(buttons[2]["name"], "POST/pet");
  const json::Value fields = p.value("find", {{"role", "textbox"}})["matches"];
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["name"], "Pet\u200d name");
  const std::string arabic_date = "\u0627\u0644\u062a\u0627\u0631\u064a\u062e 10\u200f/5";
  EXPECT_EQ(fields[1]["name"], arabic_date);
  // A locator written as the page shows the name finds it, and so does one that copied the
  // invisible character along.
  for (const std::string name : {"GET /pet/{petId}", "GET /pet\u200b/{petId}"}) {
    EXPECT_EQ(p.value("find", {{"role", "button"}, {"name", name}, {"exact", true}})["count"], 1)
        << name;
  }
  const std::string tree = p.value("snapshot")["tree"];
  EXPECT_NE(tree.find("button \"GET /pet/{petId}\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("button \"POST/pet\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("\u200b"), std::string::npos) << tree;
  EXPECT_NE(tree.find("textbox \"Pet\u200d name\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("textbox \"" + arabic_date + "\""), std::string::npos) << tree;
}
