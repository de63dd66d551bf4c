// The fair asynchronous mutex and the time limit: callers get it in arrival order, a waiter cut
// off by a time limit never receives it, and a holder cut off releases it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "test_runtime.hpp"
#include "util/async_mutex.hpp"
#include "util/time_limit.hpp"

namespace velkor::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> hold(std::shared_ptr<AsyncMutex> mutex, std::chrono::milliseconds d,
                           std::shared_ptr<std::vector<int>> order, int id) {
  auto guard = co_await mutex->lock();
  if (!guard) co_return false;
  order->push_back(id);
  co_await sleep_for(d);
  co_return true;
}

TEST(AsyncMutex, CallersGetItInArrivalOrder) {
  testing::Runtime rt;
  auto mutex = std::make_shared<AsyncMutex>();
  auto order = std::make_shared<std::vector<int>>();
  auto all = rt.run([](std::shared_ptr<AsyncMutex> m,
                       std::shared_ptr<std::vector<int>> o) -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<bool>> done;
    for (int i = 0; i < 6; ++i) {
      done.push_back(asio::co_spawn(ex, hold(m, 5ms, o, i), asio::use_future));
      // Each caller asks after the previous one is queued.
      co_await sleep_for(1ms);
    }
    int n = 0;
    for (auto& f : done) n += f.get() ? 1 : 0;
    co_return n;
  }(mutex, order));
  EXPECT_EQ(all, 6);
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(AsyncMutex, ATimeLimitReleasesAHolderAndWithdrawsAWaiter) {
  testing::Runtime rt;
  auto mutex = std::make_shared<AsyncMutex>();
  auto order = std::make_shared<std::vector<int>>();
  const bool ok = rt.run([](std::shared_ptr<AsyncMutex> m,
                            std::shared_ptr<std::vector<int>> o) -> asio::awaitable<bool> {
    // A holder that would keep the mutex for a minute is cut off after 20 ms.
    auto held = co_await within_time_limit(20ms, hold(m, std::chrono::minutes(1), o, 1));
    if (held) co_return false;
    // A waiter cut off while the mutex is busy leaves the queue without getting it.
    auto guard = co_await m->lock();
    auto waiting = co_await within_time_limit(20ms, hold(m, 1ms, o, 2));
    if (waiting) co_return false;
    guard.reset();
    // The next caller gets it at once.
    auto next = co_await within_time_limit(1s, hold(m, 1ms, o, 3));
    co_return next.has_value() && *next;
  }(mutex, order));
  EXPECT_TRUE(ok);
  EXPECT_EQ(*order, (std::vector<int>{1, 3}));
}

TEST(TimeLimit, PageOperationsNameTheirLimit) {
  testing::Runtime rt;
  auto slow = rt.run(
      with_page_timeout(std::chrono::milliseconds(1000), []() -> asio::awaitable<Result<int>> {
        co_await sleep_for(5s);
        co_return 1;
      }()));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "the page did not answer within 1 s");
  auto fast = rt.run(within_time_limit(std::chrono::milliseconds::max(),
                                       []() -> asio::awaitable<int> { co_return 7; }()));
  EXPECT_EQ(fast, 7);
}

// The first to end cancels the other from the thread it ended on. An operation that ends as its
// limit passes, on the runtime's two threads, used to meet that cancellation on the other thread
// and crash; each call now ends once, with the value or without it.
TEST(TimeLimit, AnOperationEndingAsItsLimitPassesEndsOnce) {
  testing::Runtime rt;
  const auto ends_at_the_limit = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    co_return 7;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::future<std::optional<int>>> calls;
    for (int i = 0; i < 50; ++i)
      calls.push_back(
          asio::co_spawn(rt.io(), within_time_limit(1ms, ends_at_the_limit()), asio::use_future));
    for (auto& call : calls) {
      const auto value = call.get();
      EXPECT_TRUE(!value || *value == 7);
    }
  }
}

// A limit inside a limit: the outer one passes as the inner operation ends, so the outer race
// cancels the inner call from its own thread just as the inner call answers on the other. The
// cancellation must not outlive what it cancels: each call ends once, with the value or without.
TEST(TimeLimit, ALimitPassingAsAnInnerLimitedCallEndsCancelsItSafely) {
  testing::Runtime rt;
  const auto ends_at_the_limit = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    co_return 7;
  };
  const auto nested = [&]() -> asio::awaitable<std::optional<std::optional<int>>> {
    return within_time_limit(1ms, within_time_limit(1s, ends_at_the_limit()));
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::future<std::optional<std::optional<int>>>> calls;
    for (int i = 0; i < 50; ++i)
      calls.push_back(asio::co_spawn(rt.io(), nested(), asio::use_future));
    for (auto& call : calls) {
      const auto value = call.get();
      EXPECT_TRUE(!value || (*value && **value == 7));
    }
  }
  // The outer limit still reaches the inner operation: one that would wait a minute is cut off
  // by the outer 20 ms, through the inner call's strand.
  auto cut = std::make_shared<std::atomic<bool>>(false);
  const auto waits_a_minute = [](std::shared_ptr<std::atomic<bool>> cut) -> asio::awaitable<int> {
    try {
      co_await sleep_for(std::chrono::minutes(1));
    } catch (const boost::system::system_error&) {
      cut->store(true);
      throw;
    }
    co_return 7;
  };
  auto call = asio::co_spawn(
      rt.io(),
      within_time_limit(20ms, within_time_limit(std::chrono::minutes(2), waits_a_minute(cut))),
      asio::use_future);
  ASSERT_EQ(call.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_FALSE(call.get().has_value());
  EXPECT_TRUE(cut->load());
}

// A limit too long for the clock is no limit, in whatever unit it is given: an operation that
// takes a while still gives its value.
TEST(TimeLimit, ALimitTooLongForTheClockIsNone) {
  testing::Runtime rt;
  const auto takes_a_while = []() -> asio::awaitable<int> {
    co_await sleep_for(20ms);
    co_return 7;
  };
  EXPECT_EQ(rt.run(within_time_limit(std::chrono::milliseconds::max(), takes_a_while())), 7);
  EXPECT_EQ(rt.run(within_time_limit(std::chrono::seconds::max(), takes_a_while())), 7);
  EXPECT_EQ(rt.run(within_time_limit(std::chrono::hours::max(), takes_a_while())), 7);
  EXPECT_EQ(rt.run(within_time_limit(std::chrono::steady_clock::duration::max(), takes_a_while())),
            7);
}

}  // namespace
}  // namespace velkor::util
