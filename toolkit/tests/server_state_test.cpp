// The shared server state: owners and names of sessions, tab claims (fail closed, session 0
// first, at most 1024), running replays, client roots, notifications and audit lines.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "server/readers.hpp"
#include "server/state.hpp"
#include "server/tab_snapshots.hpp"
#include "tool_layer_support.hpp"

namespace velkor::server {
namespace {

using testing::ToolLayerFixture;
namespace asio = boost::asio;

// An id that was never added still yields an owner key, derived as "session:" plus the number, so
// 7 gives "session:7". Only session 0 has no key at all, though it does have a display name. A
// missing name comes back as nullopt and not as an empty or made-up string.
TEST(ServerState, OwnersAndNames) {
  ToolLayerFixture f;
  ServerState& s = *f.state;
  EXPECT_EQ(s.session_owner_key(0), std::nullopt);
  EXPECT_EQ(s.session_display_name(0), "Velkor");
  EXPECT_EQ(s.session_owner_key(1), "session:1");
  EXPECT_EQ(s.session_display_name(1), "velkor-test");
  EXPECT_EQ(s.session_owner_key(7), "session:7");
  EXPECT_EQ(s.session_display_name(7), std::nullopt);
  // With client_name left unset, the display name comes from fallback_name. The explicit owner_key
  // takes the place of the derived "session:3".
  ClientSession keyed;
  keyed.owner_key = "key-3";
  keyed.fallback_name = "fallback";
  s.add_session(3, keyed);
  EXPECT_EQ(s.session_owner_key(3), "key-3");
  EXPECT_EQ(s.session_display_name(3), "fallback");
}

TEST(ServerState, ClaimsFailClosedExceptForThePerson) {
  ToolLayerFixture f;
  ServerState& s = *f.state;
  s.claim_tab(0, "t0");  // the person claims nothing
  EXPECT_FALSE(s.tab_claim_of("t0"));
  s.claim_tab(7, "t7");  // an unknown session still gets its derived key, with no name
  ASSERT_TRUE(s.tab_claim_of("t7"));
  EXPECT_EQ(s.tab_claim_of("t7")->owner, "session:7");
  EXPECT_EQ(s.tab_claim_of("t7")->name, std::nullopt);

  // These three calls pass for different reasons: session 0 is never held back by another's claim,
  // session 7 owns t7, and t0 has no claim at all. A refusal therefore needs both a claim and a
  // caller whose owner key differs from it.
  EXPECT_EQ(s.check_tab_claim(0, "click", "t7"), std::nullopt);
  EXPECT_EQ(s.check_tab_claim(7, "click", "t7"), std::nullopt);
  EXPECT_EQ(s.check_tab_claim(1, "click", "t0"), std::nullopt);
  // The sentence depends on the tool. A reading tool such as snapshot is told that the person can
  // share the tab, while click is told that only the opener can drive it. The tool name is woven
  // into both texts, so they are compared whole.
  EXPECT_EQ(s.check_tab_claim(1, "snapshot", "t7"),
            "tab t7 belongs to another agent, and the person has not shared it with you, so "
            "snapshot cannot read it. Open your own tab with open_tab, or ask the person to share "
            "this one in Velkor.");
  EXPECT_EQ(s.check_tab_claim(1, "click", "t7"),
            "tab t7 belongs to another agent: only the agent that opened it can drive it, so click "
            "is refused. Open your own tab with open_tab.");
}

TEST(ServerState, ClaimMapHoldsAtMost1024) {
  ToolLayerFixture f;
  ServerState& s = *f.state;
  // Fills the map exactly, with tab-0 to tab-1023. The next new tab is dropped silently, and no
  // older claim is evicted to make room for it.
  for (int i = 0; i < 1024; ++i) s.claim_tab(1, "tab-" + std::to_string(i));
  s.claim_tab(1, "one-too-many");
  EXPECT_FALSE(s.tab_claim_of("one-too-many"));
  s.claim_tab(5, "tab-9");  // re-claiming a held tab replaces its claim
  EXPECT_EQ(s.tab_claim_of("tab-9")->owner, "session:5");
  // The argument names the tabs to keep, not the ones to drop. Everything but tab-9 goes, which
  // frees the room that lets "one-too-many" be claimed on the second try.
  s.prune_tab_claims({"tab-9"});
  EXPECT_FALSE(s.tab_claim_of("tab-8"));
  s.claim_tab(1, "one-too-many");
  EXPECT_TRUE(s.tab_claim_of("one-too-many"));
}

// A replay is removed by its play id but looked up by its test name. Two plays of "login" can run
// at once, and the name counts as running until the last of them is removed.
TEST(ServerState, RunningReplays) {
  ToolLayerFixture f;
  ServerState& s = *f.state;
  s.running_tests_insert(std::make_shared<ReplayControl>(ReplayControl{"play-a", "login"}));
  s.running_tests_insert(std::make_shared<ReplayControl>(ReplayControl{"play-b", "login"}));
  EXPECT_TRUE(s.running_tests_contains("login"));
  // The whole name must match; a prefix of a running test's name is not enough.
  EXPECT_FALSE(s.running_tests_contains("logi"));
  s.running_tests_remove("play-a");
  EXPECT_TRUE(s.running_tests_contains("login"));
  s.running_tests_remove("play-b");
  // Removing a play that has already gone does nothing, so cleanup paths may overlap.
  s.running_tests_remove("play-b");
  EXPECT_FALSE(s.running_tests_contains("login"));
}

// One document is kept per tab and the latest report wins: d2 replaces d1. A tab that never
// reported one reads as empty.
TEST(ServerState, Documents) {
  ToolLayerFixture f;
  f.state->remember_tab_document("t1", TabDocument{"http://a/", "d1"});
  f.state->remember_tab_document("t1", TabDocument{"http://a/b", "d2"});
  EXPECT_EQ(f.state->tab_document("t1")->doc, "d2");
  EXPECT_FALSE(f.state->tab_document("t2"));
}

// A host whose tabs come and go (one test run after another) keeps nothing of the tabs that
// closed, and all it keeps of the ones still open.
TEST(ServerState, WhatTheStoresKeepOfAClosedTabIsForgotten) {
  ToolLayerFixture f;
  hub::CaptureHub& hub = f.state->host_session().capture().hub;
  // Both tabs get the same entries in every store, so any difference seen afterwards comes from
  // forget_closed_tabs alone.
  for (const char* tab : {"tab-1", "tab-2"}) {
    f.state->remember_tab_document(tab, TabDocument{"http://a/", "d"});
    f.state->store_tab_snapshot(1, tab, TabSnapshot{"d", "tree", json::Value::object()});
    f.state->insert_tab_claim(tab, TabClaim{"session:1", "agent"});
    hub::register_capture_tab(hub, tab);
    hub::record_tab_popup(hub, tab, "http://a/sign-in");
    hub::ingest_capture_drain(hub, tab, capture::CaptureDrain{}, 0);
    model::PerfRecord record;
    record.url = "http://a/";
    hub::file_perf_records(hub, tab, {record});
  }
  // As with prune_tab_claims, the list holds the tabs that are still open. tab-1 is forgotten
  // because it is absent from it.
  f.state->forget_closed_tabs({"tab-2"});
  EXPECT_FALSE(f.state->tab_document("tab-1"));
  EXPECT_FALSE(f.state->tab_snapshot(1, "tab-1"));
  EXPECT_FALSE(f.state->tab_claim_of("tab-1"));
  EXPECT_FALSE(hub::tab_start_mark(hub, "tab-1"));
  EXPECT_EQ(hub::take_tab_popups(hub, "tab-1"), std::vector<std::string>{});
  // The counts are unsigned and cannot cancel out, so a sum of zero means that each of the three
  // maps has lost tab-1.
  EXPECT_EQ(hub.net_tabs.count("tab-1") + hub.perf.count("tab-1") + hub.feed.tabs.count("tab-1"),
            0u);
  EXPECT_TRUE(f.state->tab_document("tab-2"));
  EXPECT_TRUE(f.state->tab_snapshot(1, "tab-2"));
  EXPECT_TRUE(f.state->tab_claim_of("tab-2"));
  EXPECT_TRUE(hub::tab_start_mark(hub, "tab-2"));
  EXPECT_EQ(hub::take_tab_popups(hub, "tab-2"), std::vector<std::string>{"http://a/sign-in"});
  EXPECT_EQ(hub.perf.count("tab-2"), 1u);
}

// A client that answers what the test tells it, and records what it was told.
class RecordingNotifier : public ClientNotifier {
 public:
  explicit RecordingNotifier(std::chrono::milliseconds delay = {}) : delay_(delay) {}
  // The uri is taken by value so that it lives in the coroutine frame. A reference could dangle,
  // because the broadcast may return long before a delayed delivery resumes.
  Async<void> resource_updated(std::string uri) override {
    if (delay_.count() > 0) {
      asio::steady_timer t(co_await asio::this_coro::executor, delay_);
      co_await t.async_wait(asio::use_awaitable);
    }
    // The lock is taken only after the timer wait, so the mutex is never held across a suspension,
    // where another thread could resume the coroutine and unlock it.
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(uri));
    // The test is for equality because a promise may be set only once. seen_ only grows, so its
    // size equals expected_ a single time, and the initial 0 never matches after a push.
    if (seen_.size() == expected_) done_.set_value();
  }
  Async<Result<std::vector<std::string>>> list_roots() override {
    ++asked;
    co_return roots;
  }
  // Call this once per notifier and before anything is broadcast. A later call could miss the push
  // that reaches n, and a second get_future on the same promise throws.
  std::future<void> expect(std::size_t n) {
    expected_ = n;
    return done_.get_future();
  }
  // Returns a copy made under the lock, so the caller can inspect it while deliveries continue.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Plain data without a lock: fill it before the session is added to the state.
  std::vector<std::string> roots;
  std::atomic<int> asked{0};

 private:
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::size_t expected_ = 0;
  std::promise<void> done_;
};

// The slow client needs 30 seconds for one delivery while the broadcasts must return within 5, so
// a broadcast that waited for its clients would fail the time check.
TEST(ServerState, NotificationsGoOnlyToSubscribersAndNeverWait) {
  ToolLayerFixture f;
  auto slow = std::make_shared<RecordingNotifier>(std::chrono::seconds(30));
  auto quick = std::make_shared<RecordingNotifier>();
  ClientSession a;
  a.subscriptions = {"velkor://test-runs/r1"};
  a.notifier = slow;
  // b starts as a copy of a and so has the same subscription; only the notifier differs. c has a
  // notifier but subscribes to nothing.
  ClientSession b = a;
  b.notifier = quick;
  ClientSession c;
  c.notifier = std::make_shared<RecordingNotifier>();
  f.state->add_session(2, a);
  f.state->add_session(3, b);
  f.state->add_session(4, c);
  // The future has to be armed before the broadcast, since the quick client may be served at once.
  auto delivered = quick->expect(1);
  const auto start = std::chrono::steady_clock::now();
  f.state->broadcast_notification("velkor://test-runs/r1");
  f.state->broadcast_notification("velkor://test-runs/other");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The 60 seconds are only a ceiling for a loaded machine, as the wait ends with the delivery.
  // ASSERT stops the test here if nothing arrived.
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(quick->seen(), std::vector<std::string>{"velkor://test-runs/r1"});
  // The slow client is still sitting in its timer at this point, which shows that the quick one
  // was not queued behind it.
  EXPECT_TRUE(slow->seen().empty());
}

TEST(ServerState, ClientRootsAreAskedOnceAndFiltered) {
  ToolLayerFixture f;
  testing::TempDir projects;
  projects.write("app/.velkor/config.json", "{}");
  projects.write("plain/readme.txt", "x");
  auto client = std::make_shared<RecordingNotifier>();
  // Of the three roots only "app" survives: "plain" holds no .velkor/config.json, and the https
  // address is not a file URI.
  client->roots = {"file://" + (projects.path() / "plain").string(), "https://example.com/",
                   "file://" + (projects.path() / "app").string()};
  ClientSession with_roots;
  with_roots.client_name = "editor";
  with_roots.notifier = client;
  with_roots.roots_capability = true;
  f.state->add_session(2, with_roots);

  auto roots = f.rt.run(f.state->request_client_roots(2));
  EXPECT_EQ(roots, std::vector<std::filesystem::path>{projects.path() / "app"});
  // The second request is answered from what the first one stored, which is why the client's
  // counter stays at 1 below.
  EXPECT_EQ(f.rt.run(f.state->request_client_roots(2)), roots);
  EXPECT_EQ(client->asked, 1);
  EXPECT_EQ(f.state->list_sessions(), roots);
  EXPECT_TRUE(f.rt.run(f.state->request_client_roots(1)).empty());  // no capability
  EXPECT_TRUE(f.rt.run(f.state->request_client_roots(9)).empty());  // unknown
  EXPECT_EQ(f.state->named_session_roots().size(), 1u);
}

// The fourth argument is the error and decides "ok": nullopt writes true, while "failed" writes
// false along with the text. The fifth becomes "via".
TEST(ServerState, AuditLines) {
  ToolLayerFixture f;
  f.state->record_audit_entry(1, std::string(100, 'x'), "t1", std::nullopt, "run_script:r",
                              std::nullopt);
  f.state->record_audit_entry(0, "click", std::nullopt, "failed", std::nullopt,
                              json::Value{{"k", 1}});
  const auto lines = f.audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  // A tool name of 100 characters is cut to 64 and marked with an ellipsis, so a caller cannot
  // swell the log with a long name.
  EXPECT_EQ(lines[0]["tool"], std::string(64, 'x') + "\u2026");
  EXPECT_EQ(lines[0]["client"], "velkor-test");
  EXPECT_EQ(lines[0]["session"], 1);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["via"], "run_script:r");
  EXPECT_EQ(lines[1]["client"], "Velkor");
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_EQ(lines[1]["error"], "failed");
  // An absent value leaves its member out of the line; it is not written as null.
  EXPECT_FALSE(lines[1].contains("tabId"));

  // No log: nothing is written and nothing fails.
  ServerState quiet(f.host, f.session, nullptr);
  quiet.record_audit_entry(1, "click", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(ServerState, HostSessionSwitchesAreCopies) {
  ToolLayerFixture f;
  catalog::ToolSwitches before = f.state->switches();
  catalog::ToolSwitches changed = before;
  // Index 2 is the slot that on(Switch::interact) reads, as the two checks below show. "before"
  // keeps its value because switches() hands out a copy, so a caller that needs the current
  // setting must ask again.
  changed.switches[2] = 0;
  f.session->set_switches(changed);
  EXPECT_TRUE(before.on(catalog::Switch::interact));
  EXPECT_FALSE(f.state->switches().on(catalog::Switch::interact));
}

TEST(ServerState, AStateFolderGivenUpAnswersWhyOnceAndTakesNoMoreWrites) {
  HostSession session(catalog::ToolSwitches{});
  session.set_test_runs_dir("/runs/out");
  // state_dir() has two layers: the outer one says whether a folder was decided on, the inner one
  // holds either the folder or the reason it was refused. Setting the test runs folder alone is
  // enough to give a usable one.
  ASSERT_TRUE(session.state_dir() && *session.state_dir());
  EXPECT_TRUE(session.give_up_state_dir("could not open /runs/x.lock: Read-only file system"));
  EXPECT_EQ(session.state_dir()->error().text(),
            "could not open /runs/x.lock: Read-only file system");
  // Told once: the second failure neither replaces the reason nor is told again.
  EXPECT_FALSE(session.give_up_state_dir("another"));
  // Taking the reason also clears it, so the next take returns nullopt. state_dir() goes on
  // reporting the error, since only the notice is used up.
  EXPECT_EQ(session.take_state_dir_given_up(),
            "could not open /runs/x.lock: Read-only file system");
  EXPECT_EQ(session.take_state_dir_given_up(), std::nullopt);

  // A folder refused from the start was told by the host already.
  HostSession refused(catalog::ToolSwitches{});
  refused.set_state_dir(fail("/x/velkor-test belongs to another user"));
  // Giving up a folder that is already refused returns false, leaves no notice to take and keeps
  // the first reason.
  EXPECT_FALSE(refused.give_up_state_dir("could not open"));
  EXPECT_EQ(refused.take_state_dir_given_up(), std::nullopt);
  EXPECT_EQ(refused.state_dir()->error().text(), "/x/velkor-test belongs to another user");
}

TEST(ServerState, SmallReaders) {
  // Modes match exactly, without trimming or folding case, so "Steps" and " steps" are both
  // unknown. "never" and "always" are accepted as other words for off and steps.
  EXPECT_EQ(parse_record_mode("never"), model::RecordMode::off);
  EXPECT_EQ(parse_record_mode("off"), model::RecordMode::off);
  EXPECT_EQ(parse_record_mode("always"), model::RecordMode::steps);
  EXPECT_EQ(parse_record_mode("actions"), model::RecordMode::actions);
  EXPECT_EQ(parse_record_mode("video"), model::RecordMode::video);
  EXPECT_EQ(parse_record_mode("Steps"), std::nullopt);
  EXPECT_EQ(parse_record_mode(" steps"), std::nullopt);
  // Unlike the record mode, a run id is trimmed at both ends, newline included, before its form is
  // checked.
  EXPECT_EQ(parse_test_run_id_arg("  20261104-153012-login \n"), "20261104-153012-login");
  EXPECT_EQ(parse_test_run_id_arg("no such run").error().text(),
            "not a test run id: use an id from test_runs_list (like 20261104-153012-login) or the "
            "runId test_run returned");
  EXPECT_EQ(task_sessions_unavailable(),
            "task sessions are not available here: this host keeps no folder for them");
}

}  // namespace
}  // namespace velkor::server
