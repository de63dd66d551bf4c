// The DevTools drawer request's arguments: each refusal in its order, and the request forms;
// and devtools_show through the dispatcher, on a host with a drawer and on one without.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "ui/panel.hpp"

namespace velkor::ui {
namespace {

TEST(UiPanel, RequestIdForms) {
  // Dereferences the parse without checking it, so pass only values that are accepted; refused
  // ones belong in the Refusals table.
  const auto id_of = [](json::Value value) {
    return parse_ui_panel_request(json::Value{{"requestId", value}})->requestId;
  };
  // A positive number and its decimal text give the same variant alternative, the integer, so the
  // caller may send either.
  EXPECT_EQ(id_of(12), (std::variant<std::uint64_t, std::string>(std::uint64_t{12})));
  EXPECT_EQ(id_of("12"), (std::variant<std::uint64_t, std::string>(std::uint64_t{12})));
  // A leading plus sign is read as part of the number, so this is seq 7 and not the text "+7".
  EXPECT_EQ(id_of("+7"), (std::variant<std::uint64_t, std::string>(std::uint64_t{7})));
  // Text that is no number stays a string id, with its outer spaces cut.
  EXPECT_EQ(id_of("  abc "), (std::variant<std::uint64_t, std::string>(std::string("abc"))));
  // Zero is no positive seq, so as text it remains a string id. The number 0 has no such second
  // reading and is refused below.
  EXPECT_EQ(id_of("0"), (std::variant<std::uint64_t, std::string>(std::string("0"))));
  // A requestId alone is enough: the view defaults to network, the one view it may go with.
  EXPECT_EQ(parse_ui_panel_request(json::Value{{"requestId", 3}})->view, DrawerView::network);
}

TEST(UiPanel, Refusals) {
  struct Case {
    json::Value args;
    std::string error;
  };
  const std::string bad_id = "requestId must be a request id or a positive seq";
  // The first row has three faults and reports close, so that is checked before view and
  // requestId. A bad word for view or detail is echoed, with 30 letters cut to 20 and an ellipsis,
  // but a value of another type is not. A detail without a requestId is refused even when the view
  // is network, and an empty object is refused because nothing says what to show or close.
  for (const Case& c : std::vector<Case>{
           {json::Value{{"close", "yes"}, {"view", 5}, {"requestId", -1}},
            "close must be a boolean"},
           {json::Value{{"requestId", 0}}, bad_id},
           {json::Value{{"requestId", -1}}, bad_id},
           {json::Value{{"requestId", 1.5}}, bad_id},
           {json::Value{{"requestId", std::string(201, 'a')}}, bad_id},
           {json::Value{{"requestId", "   "}}, bad_id},
           {json::Value{{"requestId", 1}, {"detail", "headers"}},
            "detail must be timing, response or preview (headers cannot be shown)"},
           {json::Value{{"requestId", 1}, {"detail", 1}},
            "detail must be timing, response or preview"},
           {json::Value{{"view", std::string(30, 'v')}},
            "view must be issues, network, console or performance, not \"vvvvvvvvvvvvvvvvvvvv…\""},
           {json::Value{{"view", true}}, "view must be issues, network, console or performance"},
           {json::Value{{"view", "network"}, {"detail", "timing"}},
            "detail needs the requestId of the request to open"},
           {json::Value::object(),
            "missing view (issues, network, console or performance), or close: true"},
           {json::Value{{"view", "console"}, {"requestId", 2}},
            "requestId only goes with view: network"},
           {json::Value{{"close", true}, {"view", "issues"}},
            "close: true closes the drawer; leave out view and requestId"},
       })
    EXPECT_EQ(parse_ui_panel_request(c.args).error().text(), c.error) << c.args.dump();
  auto closing = parse_ui_panel_request(json::Value{{"close", true}});
  // Ends the test on a refusal, because the next line reads through the result.
  ASSERT_TRUE(closing);
  EXPECT_TRUE(closing->close);
  // The word preview has no value of its own here: it is stored as PanelDetail::response.
  EXPECT_EQ(parse_ui_panel_request(json::Value{{"requestId", 4}, {"detail", "preview"}})->detail,
            PanelDetail::response);
}

// A host with a drawer: it keeps what it was asked to show and says which view it shows.
class DrawerTableHost : public testing::TableHost, public DrawerHost {
 public:
  // Requests are kept in the order of the calls, so the test can look at each one afterwards.
  std::vector<DrawerRequest> shown;
  // A coroutine whose parameters are taken by value, so they live in its frame even if it is
  // suspended. Its reply repeats the tab id and the inverse of close, which lets the test
  // recognise the host's own words in the tool's answer.
  Async<Result<json::Value>> show_devtools_drawer(std::string tab_id,
                                                  DrawerRequest request) override {
    shown.push_back(request);
    co_return json::Value{{"shownIn", tab_id}, {"open", !request.close}};
  }
};

TEST(UiDrawerTool, AHostWithADrawerShowsItAndOneWithoutRefuses) {
  // Shared ownership lets the test read the recorded requests after handing the host to the
  // fixture.
  auto drawers = std::make_shared<DrawerTableHost>();
  testing::ToolLayerFixture with(drawers);
  drawers->add_tab("t1", "http://127.0.0.1:8000/");
  const json::Value answer =
      testing::seen(with.call("devtools_show", json::Value{{"tabId", "t1"}, {"view", "network"}}));
  // The host's reply is nested under drawer, with tabId and view added beside it. open is true
  // because the request did not ask to close.
  EXPECT_EQ(answer, (json::Value{{"tabId", "t1"},
                                 {"drawer", json::Value{{"shownIn", "t1"}, {"open", true}}},
                                 {"view", "network"}}))
      << answer.dump();
  // Only success is checked here; what reached the host is read from the second recorded request.
  EXPECT_TRUE(with.call("devtools_show", json::Value{{"tabId", "t1"}, {"close", true}}));
  // Both calls must have arrived before the elements are indexed, so a wrong count ends the test.
  ASSERT_EQ(drawers->shown.size(), 2u);
  // The tab id reaches the host twice, as an argument and inside the request.
  EXPECT_EQ(drawers->shown[0].tab_id, "t1");
  EXPECT_EQ(drawers->shown[0].view, DrawerView::network);
  EXPECT_FALSE(drawers->shown[0].close);
  // No requestId was passed, so the field stays empty instead of holding zero or empty text.
  EXPECT_FALSE(drawers->shown[0].request_id);
  EXPECT_TRUE(drawers->shown[1].close);

  // The same tab and the same arguments as in the first call above, so the host is what makes the
  // difference between the answer and the refusal.
  testing::ToolLayerFixture without;
  without.host->add_tab("t1", "http://127.0.0.1:8000/");
  auto refused = without.call("devtools_show", json::Value{{"tabId", "t1"}, {"view", "network"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the DevTools drawer is not available on this host");
}

}  // namespace
}  // namespace velkor::ui
