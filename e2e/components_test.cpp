// `velkor-test run` on pages built only from design systems of web components: a settings page
// of Shoelace's, a booking page of Material Web's and a delivery desk of Ionic's
// (testsupport/design_systems, installed by scripts/setup), served on loopback. Every control is
// found, clicked and checked by its role and name, as a user of the docs writes a test. Debian's
// Chromium.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "design_systems.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "secret_pieces.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;
using velkor::testing::TempDir;

class ComponentsChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = velkor::testing::design_systems_missing();
    ASSERT_TRUE(missing.empty()) << missing;
    server_.serve_folder(velkor::testing::design_systems_folder());
    project_ = velkor::e2e::write_site_project(dir_, server_.origin() + "/pages/");
  }

  void add_test(const std::string& id, const std::string& body) {
    velkor::e2e::write_site_test(dir_, id, body);
  }

  velkor::e2e::EventRun run() {
    return velkor::e2e::run_project_events(dir_.path(), project_, {"--reporter", "json"});
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
};

// One step per component: found, clicked or typed into, and checked by role and name, with the
// page's own summary as the proof that each control took what a user's click gives it.
constexpr const char* kSettings = R"(
const named = (role, name) => ({role, name, exact: true});
const checked = async (role, name, state) => {
  const got = await velkor.verifyElement({role, name, exact: true, state, timeoutMs: 3000});
  if (!got.pass) throw new Error(role + " " + name + " is not " + state + ": " + got.evidence);
};
await velkor.test("settings", async () => {
  await velkor.step("open", async () => {
    await velkor.navigate({url: velkor.url("settings.html")});
    await velkor.expect.visible(named("button", "Save settings"));
  });
  await velkor.step("sl-input", async () => {
    await velkor.type({locator: named("textbox", "Display name"), text: "Ada"});
    await checked("textbox", "Display name", "focused");
  });
  await velkor.step("sl-select", async () => {
    await velkor.click({locator: named("combobox", "Language")});
    await velkor.click({locator: named("option", "French")});
    await velkor.expect.hidden(named("option", "English"));
  });
  await velkor.step("sl-checkbox", async () => {
    await velkor.click({locator: named("checkbox", "Email me a weekly digest")});
    await checked("checkbox", "Email me a weekly digest", "checked");
    const host = await velkor.verifyElement({text: "Email me a weekly digest", exact: true, state: "checked"});
    if (!host.pass) throw new Error("the component is not checked: " + host.evidence);
  });
  await velkor.step("sl-switch", async () => {
    await velkor.click({locator: named("switch", "Dark mode")});
    await checked("switch", "Dark mode", "checked");
  });
  await velkor.step("sl-radio-group", async () => {
    await velkor.click({locator: named("radio", "Large")});
    await checked("radio", "Large", "checked");
    await checked("radio", "Medium", "unchecked");
  });
  await velkor.step("sl-details", async () => {
    await velkor.click({locator: named("button", "Advanced")});
    await velkor.expect.text("Keys and exports live here.");
  });
  await velkor.step("sl-button and sl-alert", async () => {
    await velkor.click({locator: named("button", "Save settings")});
    await velkor.expect.text({css: "#summary"},
      "name=Ada password=unset language=fr digest=on dark=on size=l");
    await velkor.expect.visible({role: "alert"});
  });
  await velkor.step("sl-dialog", async () => {
    await velkor.click({locator: named("button", "Discard changes")});
    await velkor.expect.visible(named("dialog", "Discard changes?"));
    await velkor.click({locator: named("button", "Keep editing")});
    await velkor.expect.hidden(named("dialog", "Discard changes?"));
  });
  await velkor.step("sl-tab-group", async () => {
    await velkor.click({locator: named("tab", "Privacy")});
    await velkor.expect.text("Nothing is shared.");
    await velkor.expect.hidden(named("button", "Save settings"));
  });
}, {record: "off"});
)";

constexpr const char* kBooking = R"(
const named = (role, name) => ({role, name, exact: true});
const checked = async (role, name, state) => {
  const got = await velkor.verifyElement({role, name, exact: true, state, timeoutMs: 3000});
  if (!got.pass) throw new Error(role + " " + name + " is not " + state + ": " + got.evidence);
};
await velkor.test("booking", async () => {
  await velkor.step("open", async () => {
    await velkor.navigate({url: velkor.url("booking.html")});
    await velkor.expect.visible(named("button", "Book room"));
  });
  await velkor.step("md-outlined-text-field", async () => {
    await velkor.type({locator: named("textbox", "Guest name"), text: "Ada"});
  });
  await velkor.step("md-filled-select", async () => {
    await velkor.click({locator: named("combobox", "Room")});
    await velkor.click({locator: named("option", "Double room")});
    await velkor.expect.hidden(named("option", "Single room"));
  });
  await velkor.step("md-checkbox", async () => {
    await velkor.click({locator: named("checkbox", "Breakfast included")});
    await checked("checkbox", "Breakfast included", "checked");
  });
  await velkor.step("md-switch", async () => {
    await velkor.click({locator: named("switch", "Late checkout")});
    await checked("switch", "Late checkout", "checked");
  });
  await velkor.step("md-radio", async () => {
    await velkor.click({locator: named("radio", "Cash")});
    await checked("radio", "Cash", "checked");
    await checked("radio", "Card", "unchecked");
  });
  await velkor.step("md-filled-button and md-dialog", async () => {
    await velkor.click({locator: named("button", "Book room")});
    await velkor.expect.visible(named("dialog", "Confirm booking"));
  });
  await velkor.step("md-text-button", async () => {
    await velkor.click({locator: named("button", "Confirm")});
    await velkor.expect.text({css: "#summary"},
      "guest=Ada room=double breakfast=yes late=yes pay=cash");
  });
}, {record: "off"});
)";

TEST_F(ComponentsChromium, EveryComponentIsFoundClickedAndCheckedByRoleAndNameChromium) {
  add_test("settings", kSettings);
  add_test("booking", kBooking);
  const velkor::e2e::EventRun r = run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* id : {"settings", "booking"}) {
    const json::Value end = r.test_end(id);
    ASSERT_TRUE(end.is_object()) << id << ": " << r.out;
    for (const auto& [name, step] : velkor::e2e::report_steps(end))
      EXPECT_EQ(step["status"], "passed") << id << " " << name << ": " << step.dump(1);
    EXPECT_EQ(end["status"], "passed") << id;
  }
}

// Ionic's segment draws each tab as a native button in its segment button's shadow root and
// lets the pointer through to the component; its toast draws the message in its own shadow
// root. The tab is pressed as a person presses it, and the message is on the page.
constexpr const char* kDeliveries = R"(
await velkor.test("deliveries", async () => {
  await velkor.step("open", async () => {
    await velkor.navigate({url: velkor.url("orders.html")});
    await velkor.expect.visible({role: "tab", name: "Open"});
  });
  await velkor.step("ion-segment", async () => {
    await velkor.click({locator: {role: "tab", name: "Delivered"}});
    await velkor.expect.text({css: "#summary"}, "status=delivered");
    const tabs = await velkor.find({role: "tab"});
    if (tabs.count !== 2 || tabs.matches.some((m) => m.obscuredBy))
      throw new Error("the tabs read as covered: " + JSON.stringify(tabs));
  });
  await velkor.step("ion-toast", async () => {
    await velkor.click({locator: {role: "button", name: "Report issue"}});
    await velkor.expect.text("Issue report sent");
    const seen = await velkor.verifyTextVisible({text: "Issue report sent"});
    if (!seen.pass) throw new Error("the toast's message is not seen: " + seen.evidence);
    const gone = await velkor.verifyTextVisible({text: "Issue report lost"});
    if (gone.pass || !/not on the page/.test(gone.evidence))
      throw new Error("a text the page never showed: " + JSON.stringify(gone));
  });
}, {record: "off"});
)";

TEST_F(ComponentsChromium, AComponentsOwnPartsNeitherCoverItNorHideItsTextChromium) {
  add_test("deliveries", kDeliveries);
  const velkor::e2e::EventRun r = run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const json::Value end = r.test_end("deliveries");
  ASSERT_TRUE(end.is_object()) << r.out;
  for (const auto& [name, step] : velkor::e2e::report_steps(end))
    EXPECT_EQ(step["status"], "passed") << name << ": " << step.dump(1);
  EXPECT_EQ(end["status"], "passed") << end.dump(1);
}

// The page shows "password=unset" (no secret was typed into the password field) and its console
// says "password=none". What the page said is scrubbed by its words in every text of the run
// (report.json, the events, junit.xml, report.html and final.dom.txt), once; the test's own
// "password=set" reads as it wrote it, and a secret the test typed is masked everywhere, even
// where the page shows it.
TEST_F(ComponentsChromium, APageWordShapedLikeACredentialIsScrubbedAndTheTestsOwnStaysChromium) {
  const std::string secret = "Kx9-pass-word-77";
  add_test("planted", R"(
await velkor.test("planted", async () => {
  await velkor.step("save", async () => {
    await velkor.navigate({url: velkor.url("settings.html")});
    await velkor.type({locator: {role: "textbox", name: "Display name", exact: true},
                       text: "Kx9-pass-word-77", secret: true});
    await velkor.click({locator: {role: "button", name: "Save settings", exact: true}});
    await velkor.expect.text({css: "#summary"}, "password=set", {timeoutMs: 500});
  });
}, {record: "off"});
)");
  const velkor::e2e::EventRun r = velkor::e2e::run_project_events(
      dir_.path(), project_, {"--reporter", "json", "--reporter", "junit"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const json::Value end = r.test_end("planted");
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["failure"]["expected"], "password=set") << end.dump(1);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"the events", r.out},
      {"report.json", read_file(end["reportJson"].get<std::string>())},
      {"report.html", read_file(end["reportHtml"].get<std::string>())},
      {"final.dom.txt", read_file(end["failure"]["domSnapshot"].get<std::string>())},
      {"junit.xml", read_file(dir_.path() / "out/junit.xml")},
  };
  for (const auto& [where, text] : texts) {
    EXPECT_EQ(text.find("password=unset"), std::string::npos) << where << ":\n" << text;
    EXPECT_NE(text.find("password=[redacted] language="), std::string::npos) << where << ":\n"
                                                                             << text;
    EXPECT_EQ(text.find("[redacted]]"), std::string::npos) << where;
    EXPECT_EQ(text.find("password=none"), std::string::npos) << where;
    EXPECT_EQ(velkor::testing::leaked_piece(text, {secret}), std::nullopt) << where;
  }
  for (const char* where : {"the events", "report.json", "junit.xml"}) {
    const auto& text = std::find_if(texts.begin(), texts.end(), [&](const auto& t) {
                         return t.first == where;
                       })->second;
    EXPECT_NE(text.find("password=set"), std::string::npos) << where;
  }
  // The console's line is kept, redacted.
  EXPECT_NE(texts[1].second.find("settings saved with password=[redacted]"), std::string::npos)
      << texts[1].second;
}

}  // namespace
