#include "run/progress.hpp"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/command_queue.hpp"
#include "project/masking.hpp"
#include "project/secrets.hpp"
#include "redact/redact.hpp"
#include "server/state.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::run {

void add_run_secrets(std::vector<std::string>& secrets, const std::vector<std::string>& more) {
  for (const auto& value : more) {
    if (value.empty()) continue;
    if (std::find(secrets.begin(), secrets.end(), value) == secrets.end()) secrets.push_back(value);
  }
}

std::string mask_step_name(std::string_view name, const std::vector<std::string>& secrets) {
  return project::mask_and_redact_text(name, secrets);
}

void step_progress_event(StepProgressState& state, ReporterList& reporters,
                         const server::RunStateEvent& progress) {
  if (progress.step_index == 0) {
    // A run begins. A script may run several tests, each numbering its steps from 1: the
    // steps of the one before must not hide this one's.
    if (progress.state != "running") return;
    std::lock_guard lock(state.mutex);
    if (progress.test_text != state.test_id) return;
    state.started.clear();
    state.ended.clear();
    return;
  }
  std::optional<Event> event;
  {
    std::lock_guard lock(state.mutex);
    if (progress.test_text != state.test_id) return;
    add_run_secrets(state.secrets, progress.secrets);
    const std::uint64_t step = progress.step_index;
    if (progress.state == "passed" || progress.state == "failed") {
      if (!state.ended.insert(step).second) return;
      StepEnd end;
      end.test_id = progress.test_text;
      end.step = step;
      end.name = mask_step_name(progress.step_name, state.secrets);
      end.failed = progress.state != "passed";
      if (auto it = state.started.find(step); it != state.started.end()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > it->second.second)
          end.duration_ms = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.second)
                  .count());
      }
      if (progress.error) end.error = redact_printed(*progress.error, state.secrets);
      end.viewport = state.viewport;
      end.lang = state.lang;
      event = std::move(end);
    } else if (progress.state == "running" && !progress.action) {
      if (state.started.contains(step)) return;
      state.started.emplace(step, std::pair{progress.step_name, std::chrono::steady_clock::now()});
      event = StepStart{progress.test_text, step, mask_step_name(progress.step_name, state.secrets),
                        state.viewport, state.lang};
    }
  }
  if (event) dispatch_event(reporters, *event);
}

std::vector<StepEnd> copy_step_records(const std::vector<model::Step>& steps,
                                       const StepProgressState& state, const std::string& test_id,
                                       const std::optional<std::string>& viewport,
                                       const std::optional<std::string>& lang) {
  std::vector<StepEnd> out;
  for (const auto& step : steps) {
    if (state.ended.contains(step.index)) continue;
    StepEnd end;
    end.test_id = test_id;
    end.step = step.index;
    end.name = step.name;
    end.failed = step.status == model::RunStatus::failed;
    end.duration_ms = step.durationMs;
    end.error = step.error;
    end.viewport = viewport;
    end.lang = lang;
    out.push_back(std::move(end));
  }
  return out;
}

namespace {

void stop_current_replay(CliRunContext& context) {
  std::lock_guard lock(context.mutex);
  if (context.current && context.current->flags) {
    context.current->flags->stop.store(true);
    context.current->flags->wake.notify();
  }
}

// Kills what is left of the launched browser and removes its profile, for at most a second.
void take_browser_down(const CliRunContext& context) {
  if (const int group = context.engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  if (context.engine_profile.empty()) return;
  // SIGKILL is delivered, not awaited: a browser process may still be writing into its profile
  // for a few milliseconds, and a removal that races it leaves the folder behind. Try until
  // nothing is left, for a bounded time.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code removed;
    std::filesystem::remove_all(context.engine_profile, removed);
    std::error_code exists_error;
    if (!std::filesystem::exists(context.engine_profile, exists_error) && !exists_error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The browser goes first: every command the running test still waits for fails at once, the
// test ends as stopped (its stop was asked before), and the run writes its reports, junit.xml
// and run_end on its ordinary way, on the runtime's threads. A browser the run launched is
// killed, so that closing it later costs no wait; one it only reached is the user's and keeps
// running. Should the ordinary way not end in time, a thread of its own ends the program:
// nothing here runs in a signal handler (Asio's only notes the signal and wakes the runtime).
void end_at_once(const std::shared_ptr<CliRunContext>& context) {
  if (const auto connection = context->connection.lock())
    engine::close_connection(*connection, "the run is ending at once (interrupted)");
  if (const int group = context->engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  try {
    std::thread([context] {
      pthread_setname_np(pthread_self(), "velkor-end-now");
      std::this_thread::sleep_for(kEndAtOnceLimit);
      take_browser_down(*context);
      std::_Exit(2);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no deadline to keep: the program ends now.
    take_browser_down(*context);
    std::_Exit(2);
  }
}

}  // namespace

boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::system::error_code ec;
  boost::asio::signal_set signals(executor);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    signals.add(signal, ec);
    if (ec) co_return;
  }
  // The watch lasts as long as the program: a signal while the run ends is taken here, and
  // never ends the program before its reports are written.
  while (true) {
    const int signal =
        co_await signals.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
    int none = 0;
    const bool again = !context->interrupted.compare_exchange_strong(none, signal);
    stop_current_replay(*context);
    // A terminal that hung up takes no answer, and a second signal means "now".
    if ((again || signal == SIGHUP) && !context->ending.exchange(true)) end_at_once(context);
  }
}

std::string interrupt_reason(int signal) {
  return signal == SIGHUP ? "interrupted (SIGHUP)" : "interrupted (Ctrl-C or SIGTERM)";
}

std::vector<std::string> collect_run_secrets(const cli::TestProject& project) {
  std::vector<std::string> values;
  const auto add = [&values](std::string value) {
    if (util::scalar_count(value) < 3) return;
    if (std::find(values.begin(), values.end(), value) != values.end()) return;
    values.push_back(std::move(value));
  };
  for (const auto& [name, credential] : project.config.credentials) {
    for (const auto& [field, ref] : project::credential_secret_refs(credential)) {
      if (!ref) continue;
      if (ref->kind == project::SecretRef::Kind::env) {
        const char* value = std::getenv(ref->text.c_str());
        if (value && util::is_valid_utf8(value)) add(value);
      } else if (ref->kind == project::SecretRef::Kind::local) {
        auto local = project::load_local_secrets(project.root);
        if (!local) continue;
        if (auto it = local->find(ref->text); it != local->end()) add(it->second);
      }
    }
  }
  return values;
}

std::string redact_printed(std::string_view text, const std::vector<std::string>& secrets) {
  return redact::redact_text(project::mask_and_redact_text(text, secrets));
}

std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  const auto missing = [&](const model::Evidence& evidence, const std::string& where) {
    for (const auto& note : evidence.notes)
      if (note.starts_with(model::kScreenshotUnavailableNote))
        out.push_back(where + ": " + redact_printed(note, secrets));
  };
  for (const auto& step : report.steps)
    missing(step.evidence,
            "step " + std::to_string(step.index) + " «" + mask_step_name(step.name, secrets) + "»");
  if (report.evidence) missing(*report.evidence, "the test");
  return out;
}

void redact_failure(cli::FailureDetails& f, const std::vector<std::string>& secrets) {
  const auto mask = [&secrets](std::optional<std::string>& value) {
    if (value) value = redact_printed(*value, secrets);
  };
  f.message = redact_printed(f.message, secrets);
  mask(f.expected);
  mask(f.actual);
  mask(f.dom_excerpt);
  mask(f.assertion);
  mask(f.target);
  mask(f.url);
  mask(f.title);
  if (f.step_name) f.step_name = mask_step_name(*f.step_name, secrets);
  for (auto& line : f.console) line.text = redact_printed(line.text, secrets);
  for (auto& line : f.errors) line.message = redact_printed(line.message, secrets);
  // A page's address can hold what was typed into a form sent with GET.
  for (auto& request : f.failing_requests) request.url = redact_printed(request.url, secrets);
}

}  // namespace velkor::run
