#include "main.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli.hpp"
#include "doctor/command.hpp"
#include "list.hpp"
#include "output.hpp"
#include "run/command.hpp"
#include "run/events.hpp"
#include "runtime.hpp"
#include "signals.hpp"
#include "util/diagnostic.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::runner {

bool asks_for_json_reporter(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--reporter=json") return true;
    if (args[i] == "--reporter" && i + 1 < args.size() && args[i + 1] == "json") return true;
  }
  return false;
}

std::string run_error_event_line(const std::string& message, const std::optional<std::string>& hint,
                                 std::uint8_t exit_code, std::int64_t ts_ms,
                                 std::uint64_t duration_ms) {
  // Only the argument parser's failures come here: a usage error, whatever words it quotes.
  const run::RunErrorKind kind =
      exit_code == 3 ? run::RunErrorKind::engine : run::RunErrorKind::usage;
  run::RunEnd end;
  end.status = run::RunEndStatus::error;
  end.exit_code = exit_code;
  end.duration_ms = duration_ms;
  end.error = run::RunEndError{kind, message, hint};
  return run::format_event_line(end, ts_ms);
}

namespace {

// The arguments live in cli_main, which waits for the task.
boost::asio::awaitable<int> doctor_task(const cli::DoctorArgs& args, std::ostream& out) {
  co_return co_await doctor::run_doctor(args, out, util::env_value);
}

boost::asio::awaitable<int> to_int(boost::asio::awaitable<std::uint8_t> task) {
  co_return static_cast<int>(co_await std::move(task));
}

int block_on(Runtime& runtime, boost::asio::awaitable<int> task) {
  auto done = boost::asio::co_spawn(runtime.io(), std::move(task), boost::asio::use_future);
  return done.get();
}

// Help and the version go to standard output and end well; a refusal goes to standard error,
// and also as a run_end event line on standard output when the refused command asked for the
// JSON reporter.
int answer_unparsed(const cli::CliError& e, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err, std::chrono::steady_clock::time_point started,
                    std::int64_t started_ms) {
  if (e.kind != cli::CliError::Kind::usage) {
    out << e.text << std::flush;
    return 0;
  }
  if (asks_for_json_reporter(args)) {
    // The first line of the error, without the parser's "error: " lead.
    std::string message = e.text.substr(0, e.text.find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
    if (message.empty()) message = "invalid arguments";
    while (message.starts_with("error: ")) message.erase(0, 7);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    out << run_error_event_line(message, std::nullopt, 2, started_ms,
                                static_cast<std::uint64_t>(elapsed.count()))
        << '\n'
        << std::flush;
  }
  err << e.text << std::flush;
  return 2;
}

// list works on the main thread; its failure is said on standard error with its hint.
int list_main(const cli::ListArgs& list, std::ostream& out, std::ostream& err) {
  auto listed = list_command(list, out);
  if (listed) return *listed;
  err << "velkor-test: " << util::terminal_text(listed.error().message) << '\n';
  if (listed.error().hint) err << "hint: " << util::terminal_text(*listed.error().hint) << '\n';
  err << std::flush;
  return listed.error().exit_code;
}

}  // namespace

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const RuntimeFactory& make_runtime, const DescriptorOutput* standard_output,
             const std::function<void()>& starting_run) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t started_ms = util::now_unix_ms();
  auto cli = cli::parse_cli(args);
  // Only a run ends its own way when interrupted; every other command dies of the signal, as
  // programs do.
  const bool run = cli && std::holds_alternative<cli::RunArgs>(cli->command);
  if (!run) release_interrupt_signals();
  if (run && starting_run) starting_run();
  if (!cli) return answer_unparsed(cli.error(), args, out, err, started, started_ms);

  auto runtime = make_runtime();
  if (!runtime) {
    err << "velkor-test: could not start the async runtime: " << runtime.error().text() << '\n'
        << std::flush;
    return 3;
  }

  // The commands that work on the runtime start its threads; list stays on the main thread.
  const auto on_runtime = [&](boost::asio::awaitable<int> task) {
    if (auto started = (*runtime)->start_threads(); !started) {
      err << "velkor-test: could not start the async runtime: " << started.error().text() << '\n'
          << std::flush;
      return 3;
    }
    return block_on(**runtime, std::move(task));
  };

  int code = 0;
  if (const auto* run = std::get_if<cli::RunArgs>(&cli->command)) {
    run::ReporterStreams streams{
        &out, &err, standard_output && ::isatty(standard_output->fd()) == 1,
        &err == &std::cerr && ::isatty(STDERR_FILENO) == 1, standard_output};
    code = on_runtime(
        to_int(run::run_command(*run, streams, (*runtime)->blocking_pool().get_executor())));
  } else if (const auto* list = std::get_if<cli::ListArgs>(&cli->command)) {
    code = list_main(*list, out, err);
  } else {
    code = on_runtime(doctor_task(std::get<cli::DoctorArgs>(cli->command), out));
  }
  (*runtime)->shutdown(std::chrono::milliseconds(200));
  return code;
}

namespace {

// Waits until the stream's reader took everything, for as long as it takes unless an interrupt
// came: then until the end's limit, and `extra` past it. False when it gave up.
bool wait_for_reader(DescriptorOutput& stream, std::chrono::steady_clock::time_point since,
                     std::chrono::milliseconds extra = {}) {
  constexpr std::chrono::milliseconds kLook{100};
  while (true) {
    // A signal may come while the program waits: the limit is asked again each time.
    auto limit = output_wait_limit(since);
    if (limit) *limit += extra;
    const auto look = std::chrono::steady_clock::now() + kLook;
    if (stream.finish(limit ? std::min(*limit, look) : look)) return true;
    if (limit && std::chrono::steady_clock::now() >= *limit) return false;
  }
}

// What the command answered is lost (a full disk, /dev/full, a reader that stalled past an
// interrupt): that is the command's error, whatever its own outcome was. A reader that went
// away, or a descriptor the caller closed, is not.
int end_outputs(std::ostream& out, DescriptorOutput& standard_output,
                DescriptorOutput& standard_error, int code) {
  out.flush();
  const auto since = std::chrono::steady_clock::now();
  if (!wait_for_reader(standard_output, since)) {
    std::cerr << "velkor-test: " << output_given_up_message(standard_output.unwritten()) << '\n';
    code = std::max(code, 2);
  } else if (const auto failed = standard_output.failure()) {
    std::cerr << "velkor-test: " << output_failure_message(*failed) << '\n';
    code = std::max(code, 2);
  }
  std::cerr.flush();
  (void)wait_for_reader(standard_error, since, kLastWords);
  return code;
}

}  // namespace

int cli_main(int argc, char** argv) {
  // Before anything opens a file (the interrupt's wake-up pipe included): a standard descriptor
  // the caller closed must not become one of the program's files.
  keep_standard_descriptors_open();
  // From the first instant an interrupt is noted, not obeyed: a run takes it up as soon as it
  // watches, and ends its own way with its reports.
  hold_interrupt_signals();
  // A reader that goes away (`| head -1`) must not end the run: a write to a closed pipe then
  // fails, the stream drops what follows, and the run goes on to write its reports. Child
  // programs are started with every signal at its default.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard output carries what the command answers (with --reporter json, one event per
  // line); the library's warnings never go there.
  util::log_to_standard_error();
  std::vector<std::string> args(argv, argv + argc);
  // Written by whoever writes until the command is known to be a run, whose work must never
  // wait on a reader: a command that only answers waits for its reader at its end anyway, and
  // starts no thread for it.
  DescriptorOutput standard_output(STDOUT_FILENO, DescriptorOutput::Writer::caller);
  DescriptorOutput standard_error(STDERR_FILENO, DescriptorOutput::Writer::caller);
  // The lines of both come in the order they were written, unless a stalled reader of one
  // holds that up.
  standard_output.keep_in_order_with(standard_error);
  std::ostream out(&standard_output);
  std::cerr.rdbuf(&standard_error);
  std::cerr.tie(&out);
  int code = cli_main(
      args, out, std::cerr, [] { return Runtime::create(); }, &standard_output,
      [&] {
        standard_output.write_beside();
        standard_error.write_beside();
      });
  code = end_outputs(out, standard_output, standard_error, code);
  // An interrupted run never ends well, however late the interrupt came before the run told its
  // outcome; one that came after it changes nothing, for run_end has told a reader how it ended.
  if (interrupted_before_outcome()) code = std::max(code, 2);
  // Threads may outlive the command: script threads are detached and end a moment after their
  // report, and the runtime lets go of work that overruns its shutdown limit. A normal exit
  // would then tear down libcrypto and the program's statics under them, and a run that had
  // ended well crashed in its last moment (a worker's thread-exit hook found libcrypto gone).
  // So the process flushes what it wrote and ends without the exit handlers.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velkor::runner
