/*
 * Runs a test's slow follow-up work in one queue beside the test: report writes, picture
 * compaction, tasks and announcements. The public methods build jobs and pass them to queue, which
 * starts write_all if no loop is active; the loop takes jobs from the front one at a time, so the
 * order of the queue is the order of the effects. Announcements are made in the loop itself, other
 * jobs on the blocking pool. The mutex guards the queue, the kind of job under way, the waiters
 * and the stored picture sizes, and is released while a job runs.
 */
#include "testexec/run_writes.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "png/compact.hpp"
#include "runs/report_files.hpp"
#include "tools/dispatch.hpp"
#include "util/fs.hpp"
#include "util/trace.hpp"

namespace velkor::testexec {
namespace asio = boost::asio;

// One message fits in the channel, so the loop may signal before the waiting coroutine has begun
// to receive.
struct RunWrites::Waiter {
  explicit Waiter(asio::any_io_executor executor) : done(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

Async<void> RunWrites::hand_over(tools::ToolContext session, std::shared_ptr<model::Report> report,
                                 std::filesystem::path dir, std::vector<std::string> secrets,
                                 Announcement announce) {
  std::vector<Job> jobs(1);
  jobs[0].kind = Job::Kind::report;
  jobs[0].report = std::move(report);
  jobs[0].path = std::move(dir);
  jobs[0].secrets = std::move(secrets);
  // The announcement is a job of its own right behind the report, which is what holds it back
  // until the write has been tried. An empty one is not queued, as the loop calls it without a
  // check.
  if (announce) {
    Job& made = jobs.emplace_back();
    made.kind = Job::Kind::announcement;
    made.announce = std::move(announce);
  }
  co_await queue(std::move(session), std::move(jobs), true);
}

Async<void> RunWrites::compact_picture(tools::ToolContext session, std::filesystem::path path,
                                       std::string file, std::shared_ptr<const std::string> png) {
  std::vector<Job> jobs(1);
  jobs[0].kind = Job::Kind::picture;
  jobs[0].path = std::move(path);
  jobs[0].file = std::move(file);
  jobs[0].png = std::move(png);
  co_await queue(std::move(session), std::move(jobs), false);
}

// No check for pictures is needed: the task goes to the back of the queue, and whatever was queued
// before it is finished first.
Async<void> RunWrites::after_pictures(tools::ToolContext session, std::function<void()> work,
                                      Announcement announce) {
  std::vector<Job> jobs(1);
  jobs[0].kind = Job::Kind::task;
  jobs[0].work = std::move(work);
  if (announce) {
    Job& made = jobs.emplace_back();
    made.kind = Job::Kind::announcement;
    made.announce = std::move(announce);
  }
  co_await queue(std::move(session), std::move(jobs), false);
}

// Clears the queue of waiting reports and announcements and keeps pictures and tasks in their
// order. The reports are dropped unwritten; the announcements are returned, including those queued
// behind a task, and are lost unless the caller makes them.
Async<std::vector<Announcement>> RunWrites::settle() {
  std::vector<Announcement> held;
  std::shared_ptr<Waiter> waiter;
  const auto executor = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(mutex_);
    std::deque<Job> kept;
    for (Job& job : jobs_) {
      if (job.kind == Job::Kind::announcement) {
        held.push_back(std::move(job.announce));
      } else if (job.kind != Job::Kind::report) {
        kept.push_back(std::move(job));
      }
    }
    jobs_.swap(kept);
    // A report already being written cannot be taken back, so settle waits for that one write,
    // though not for pictures or tasks.
    if (under_way_ == Job::Kind::report) {
      waiter = std::make_shared<Waiter>(executor);
      report_waiters_.push_back(waiter);
    }
  }
  if (waiter) (void)co_await waiter->done.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return held;
}

bool RunWrites::storing_pictures() const {
  std::lock_guard lock(mutex_);
  // The job under way has already left the queue, so it has to be looked at separately.
  if (under_way_ == Job::Kind::picture) return true;
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [](const Job& job) { return job.kind == Job::Kind::picture; });
}

Async<void> RunWrites::queue(tools::ToolContext session, std::vector<Job> jobs,
                             bool replaces_report) {
  {
    std::lock_guard lock(mutex_);
    auto first = jobs.begin();
    if (replaces_report) {
      // The newest report waiting, when only announcements follow it: the new one is newer in
      // every part, so it is written there instead, and what it would have announced waits for
      // the newer write.
      for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        if (it->kind == Job::Kind::announcement) continue;
        if (it->kind == Job::Kind::report) {
          // With report 1 and its announcement waiting, handing over report 2 gives: report 2,
          // announcement 1, announcement 2. If a picture or task is queued behind report 1, the
          // search stops there and report 2 goes to the back.
          it->report = std::move(first->report);
          it->path = std::move(first->path);
          it->secrets = std::move(first->secrets);
          ++first;
        }
        break;
      }
    }
    for (; first != jobs.end(); ++first) jobs_.push_back(std::move(*first));
    // Flag and queue change under the same lock as in write_all, so a new job is either seen by
    // the running loop or starts a fresh one.
    if (writing_) co_return;
    writing_ = true;
  }
  // Paired with beside_work_ends, which the loop calls once when it finds the queue empty.
  session.server().beside_work_begins();
  asio::co_spawn(co_await asio::this_coro::executor, shared_from_this()->write_all(session),
                 asio::detached);
}

Async<void> RunWrites::written() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    // With no loop active nothing is queued, and waiting would have no one to end it.
    if (!writing_) co_return;
    waiters_.push_back(waiter);
  }
  (void)co_await waiter->done.async_receive(asio::as_tuple(asio::use_awaitable));
}

// Brings the byte counts in a report up to date with the pictures compacted so far, matched by
// file name. It takes the mutex itself, so it must not be called with the mutex held.
void RunWrites::apply_stored_sizes(model::Report& report) const {
  std::lock_guard lock(mutex_);
  if (stored_sizes_.empty()) return;
  auto apply = [this](model::Evidence& evidence) {
    for (model::Shot& shot : evidence.screenshots) {
      if (const auto it = stored_sizes_.find(shot.file); it != stored_sizes_.end())
        shot.bytes = it->second;
    }
  };
  for (model::Step& step : report.steps) apply(step.evidence);
  if (report.evidence) apply(*report.evidence);
}

void RunWrites::run_job(Job& job) {
  // The test goes on meanwhile: a benchmark tells this time apart from its steps'.
  const util::TraceBeside beside;
  if (job.kind == Job::Kind::task) {
    job.work();
    return;
  }
  if (job.kind == Job::Kind::report) {
    util::TraceScope traced("phase", "save");
    // This changes the report that was handed over, on a pool thread, so the caller must not go on
    // using it.
    apply_stored_sizes(*job.report);
    (void)runs::write_report_json_file(job.path, *job.report, job.secrets);
    return;
  }
  util::TraceScope traced("phase", "picture-compact");
  auto compacted = png::compact_png(*job.png);
  // When compaction or the write fails, no size is recorded and reports keep the count they came
  // with.
  if (!compacted || util::write_file_atomic(job.path, *compacted)) return;
  std::lock_guard lock(mutex_);
  stored_sizes_[job.file] = compacted->size();
}

Async<void> RunWrites::write_all(tools::ToolContext session) {
  // Kept alive by the coroutine's own reference: the run may end while its last report is
  // written.
  const std::shared_ptr<RunWrites> self = shared_from_this();
  for (;;) {
    std::optional<Job> job;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      // The previous job has ended by now. Those waiting in settle are released after that one
      // report, while those in written wait until the queue is empty.
      if (under_way_ == Job::Kind::report) waiters.swap(report_waiters_);
      under_way_.reset();
      if (jobs_.empty()) {
        writing_ = false;
        waiters.insert(waiters.end(), waiters_.begin(), waiters_.end());
        waiters_.clear();
      } else {
        job = std::move(jobs_.front());
        jobs_.pop_front();
        under_way_ = job->kind;
      }
    }
    // Signals are sent after the lock is released, so a woken coroutine does not run into a mutex
    // still held here.
    for (const auto& waiter : waiters) waiter->done.try_send(boost::system::error_code{});
    if (!job) {
      session.server().beside_work_ends();
      co_return;
    }
    if (job->kind == Job::Kind::announcement) {
      job->announce();
      continue;
    }
    // The work captures only references: g++ 12 destroys a co_await expression's temporaries
    // twice.
    auto write = [this, &job] { run_job(*job); };
    (void)co_await session.server().run_blocking(write);
  }
}

}  // namespace velkor::testexec
