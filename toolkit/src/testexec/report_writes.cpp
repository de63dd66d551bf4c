/*
 * Keeps at most one report waiting and at most one writing loop running for it. hand_over fills
 * the single slot and starts the loop when none is active; write_all empties the slot, writes on
 * the blocking pool and looks again until the slot is empty. The mutex guards the slot, the flag
 * and the waiters, and it is not held across a suspension.
 */
#include "testexec/report_writes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "runs/report_files.hpp"
#include "tools/dispatch.hpp"
#include "util/trace.hpp"

namespace velkor::testexec {
namespace asio = boost::asio;

// The channel has room for one message, so a signal sent before the waiter starts to receive is
// kept rather than lost.
struct ReportWrites::Waiter {
  explicit Waiter(asio::any_io_executor executor) : done(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

Async<void> ReportWrites::hand_over(tools::ToolContext session,
                                    std::shared_ptr<const model::Report> report,
                                    std::filesystem::path dir, std::vector<std::string> secrets) {
  {
    std::lock_guard lock(mutex_);
    // If report 1 is being written and 2 is waiting, handing over 3 overwrites 2, and the disk
    // sees 1 and then 3.
    next_ = Pending{std::move(report), std::move(dir), std::move(secrets)};
    if (writing_) co_return;
    writing_ = true;
  }
  asio::co_spawn(co_await asio::this_coro::executor, shared_from_this()->write_all(session),
                 asio::detached);
}

Async<void> ReportWrites::written() {
  // The executor is fetched before the lock is taken, since a coroutine must not suspend while it
  // holds the mutex.
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (!writing_) co_return;
    waiters_.push_back(waiter);
  }
  (void)co_await waiter->done.async_receive(asio::as_tuple(asio::use_awaitable));
}

Async<void> ReportWrites::write_all(tools::ToolContext session) {
  // Kept alive by the coroutine's own reference: the run may end while its last report is
  // written.
  const std::shared_ptr<ReportWrites> self = shared_from_this();
  for (;;) {
    std::optional<Pending> pending;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      // The slot is emptied and writing_ cleared under one lock. A report handed over earlier is
      // therefore taken by this loop, and a later one finds the flag down and starts a new loop;
      // none falls between the two.
      pending = std::exchange(next_, std::nullopt);
      if (!pending) {
        writing_ = false;
        waiters.swap(waiters_);
      }
    }
    if (!pending) {
      for (const auto& waiter : waiters) waiter->done.try_send(boost::system::error_code{});
      co_return;
    }
    util::TraceScope traced("phase", "save");
    // The work captures only references: g++ 12 destroys a co_await expression's temporaries
    // twice.
    auto write = [&pending] {
      (void)runs::write_report_json_file(pending->dir, *pending->report, pending->secrets);
    };
    (void)co_await session.server().run_blocking(write);
  }
}

}  // namespace velkor::testexec
