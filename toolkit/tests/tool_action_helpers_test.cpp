// The settle decision of the action tools, poll by poll, and press_key's two texts.
#include <gtest/gtest.h>

#include <limits>

#include "tools/action_helpers.hpp"

namespace velkor::tools {
namespace {

constexpr std::int64_t kNeverActive = std::numeric_limits<std::int64_t>::max();

SettleObservation poll(std::uint64_t elapsed, std::optional<std::string> address,
                       std::optional<std::string> document, Loading loading,
                       std::optional<std::string> ready = "complete",
                       std::int64_t quiet_for = kNeverActive, std::uint32_t in_flight = 0) {
  SettleObservation o;
  o.elapsed_ms = elapsed;
  o.address = std::move(address);
  o.document = std::move(document);
  o.loading = loading;
  o.ready_state = std::move(ready);
  o.quiet_for_ms = quiet_for;
  o.in_flight = in_flight;
  return o;
}

TEST(SettleStep, NothingHappensUntilTheGraceEnds) {
  SettleState s("https://a/", "d1", 400, 10000, 300);
  EXPECT_FALSE(settle_step(s, poll(80, "https://a/", "d1", Loading::no)));
  EXPECT_FALSE(settle_step(s, poll(399, "https://a/", "d1", Loading::no)));
  auto done = settle_step(s, poll(400, "https://a/", "d1", Loading::no));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->settled);
  EXPECT_FALSE(done->navigated);
  EXPECT_FALSE(done->new_document);
  EXPECT_EQ(done->url, "https://a/");
}

TEST(SettleStep, SameDocumentAndNewDocumentNavigations) {
  SettleState history("https://a/", "d1", 400, 10000, 300);
  auto pushed = settle_step(history, poll(80, "https://a/next", "d1", Loading::no));
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(pushed->navigated);
  EXPECT_FALSE(pushed->new_document);
  EXPECT_EQ(pushed->url, "https://a/next");

  SettleState reload("https://a/", "d1", 400, 10000, 300);
  EXPECT_FALSE(settle_step(reload, poll(80, std::nullopt, std::nullopt, Loading::yes)));
  EXPECT_FALSE(settle_step(reload, poll(160, "https://a/", "d2", Loading::no, "interactive")));
  EXPECT_FALSE(settle_step(reload, poll(240, "https://a/", "d2", Loading::no, "complete", 100)));
  EXPECT_FALSE(settle_step(reload, poll(320, "https://a/", "d2", Loading::no, "complete", 500, 1)));
  auto done = settle_step(reload, poll(400, "https://a/", "d2", Loading::no, "complete", 300));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->settled);
  EXPECT_TRUE(done->navigated);
  EXPECT_TRUE(done->new_document);
}

TEST(SettleStep, ANavigationThatNeverGoesQuietEndsAtTheLimit) {
  SettleState s("https://a/", "d1", 400, 1000, 300);
  EXPECT_FALSE(settle_step(s, poll(80, "https://b/", "d2", Loading::no, "complete", 50)));
  auto done = settle_step(s, poll(1000, "https://b/", "d2", Loading::no, "complete", 50));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->settled);
  EXPECT_TRUE(done->navigated);
  EXPECT_TRUE(done->new_document);
}

TEST(SettleStep, SeenNavigationKeepsWaitingAfterTheGrace) {
  // The page went away and came back: the wait ends settled, not after the grace.
  SettleState s("https://a/", "d1", 100, 10000, 300);
  EXPECT_FALSE(settle_step(s, poll(80, std::nullopt, std::nullopt, Loading::yes)));
  EXPECT_FALSE(settle_step(s, poll(200, std::nullopt, std::nullopt, Loading::unknown)));
  auto done = settle_step(s, poll(280, "https://a/", "d1", Loading::no));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->settled);
  EXPECT_FALSE(done->navigated);
}

TEST(SettleStep, AFreshTabShowsNavigationOnlyByDocumentOrLoading) {
  SettleState s("", "", 400, 10000, 300);
  EXPECT_FALSE(settle_step(s, poll(80, "https://a/", std::nullopt, Loading::no)));
  auto done = settle_step(s, poll(400, "https://a/", std::nullopt, Loading::no));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->navigated);
  EXPECT_EQ(done->url, "https://a/");
}

TEST(SettleStep, LimitIsAtLeastTheGrace) {
  SettleState s("https://a/", "d1", 500, 100, 300);
  EXPECT_EQ(s.limit_ms, 500u);
}

TEST(ActionTexts, InputNoteAndFocus) {
  EXPECT_EQ(join_input_note(std::nullopt, "added"), "added");
  EXPECT_EQ(join_input_note("first", "added"), "first. added");
  EXPECT_EQ(describe_focus(std::nullopt), "nothing");
  EXPECT_EQ(describe_focus("BODY"), "a <BODY>");
  EXPECT_EQ(describe_focus(std::string(30, 'x')), "a <" + std::string(20, 'x') + "\u2026>");
}

}  // namespace
}  // namespace velkor::tools
