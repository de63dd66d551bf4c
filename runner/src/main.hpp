#pragma once
// The program's main function: parses the command line with the grammar (cli.hpp), answers an
// argument error itself, builds the asynchronous runtime, runs the chosen subcommand and shuts
// the runtime down.
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velkor::runner {

class Runtime;
class DescriptorOutput;

/// Whether the raw arguments ask for the json reporter ("--reporter json" or
/// "--reporter=json", exactly), whatever else they hold.
bool asks_for_json_reporter(const std::vector<std::string>& args);

/// The `run_end` event line (without its line feed) that reports an argument or start-up
/// failure to a program reading `--reporter json` output: kind "engine" for exit code 3,
/// otherwise "usage" (the words of the message never choose it).
std::string run_error_event_line(const std::string& message, const std::optional<std::string>& hint,
                                 std::uint8_t exit_code, std::int64_t ts_ms,
                                 std::uint64_t duration_ms);

/// Builds the asynchronous runtime, or says why it could not.
using RuntimeFactory = std::function<Result<std::unique_ptr<Runtime>>()>;

/// The program: parses `args`, runs the chosen subcommand and returns the exit code.
/// `standard_output`: `out`'s buffer when `out` is the process's standard output, which tells
/// whether it is a terminal and keeps its failed writes. `starting_run`, when given, is called
/// once the command is known to be a run, before the run writes anything.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const RuntimeFactory& make_runtime, const DescriptorOutput* standard_output = nullptr,
             const std::function<void()>& starting_run = {});

/// `cli_main` with the process's streams and the real runtime. Ends the process with the exit
/// code after flushing its output, without running exit handlers: it never returns.
[[noreturn]] int cli_main(int argc, char** argv);

}  // namespace velkor::runner
