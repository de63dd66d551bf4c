#pragma once
// The command line of velkor-test: its grammar (the `run`, `list` and `doctor` subcommands
// with their options) and the program's main function.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "saved/header.hpp"
#include "savedexec/time_limit.hpp"
#include "util/result.hpp"

namespace velkor::cli {

class Runtime;

enum class EngineKind : std::uint8_t { lite, cdp };
enum class ReporterKind : std::uint8_t { pretty, json, junit };
enum class GuideExportFormat : std::uint8_t { azure_devops_wiki, docx, html };
using saved::RecordMode;

std::string_view engine_kind_name(EngineKind kind);
std::string_view guide_export_format_name(GuideExportFormat format);

struct RunArgs {
  std::filesystem::path path = ".";
  std::optional<std::string> env;
  std::vector<std::string> tests;
  std::optional<std::string> collection;
  std::optional<EngineKind> engine;
  std::optional<std::string> cdp_url;
  std::vector<ReporterKind> reporters;
  std::filesystem::path out = "velkor-test-results";
  std::uint64_t timeout_ms = savedexec::kReplayTimeouts.default_ms;
  bool bail = false;
  bool allow_fetch = false;
  bool allow_upload = false;
  bool allow_stream_send = false;
  std::optional<RecordMode> record;
  std::vector<std::string> langs;
  std::optional<GuideExportFormat> guide_export;
  std::optional<std::filesystem::path> guide_export_dir;
  std::optional<std::string> guide_wiki_path;
  std::optional<std::string> guide_export_title;
  bool guide_export_overwrite = false;
  bool operator==(const RunArgs&) const = default;
};

struct ListArgs {
  std::filesystem::path path = ".";
  bool json = false;
  bool operator==(const ListArgs&) const = default;
};

struct DoctorArgs {
  std::filesystem::path path = ".";
  std::optional<EngineKind> engine;
  std::optional<std::string> cdp_url;
  bool probe = false;
  bool json = false;
  bool operator==(const DoctorArgs&) const = default;
};

using CliCommand = std::variant<RunArgs, ListArgs, DoctorArgs>;

struct Cli {
  CliCommand command;
};

/// Why parsing did not give a command, with the text the parser rendered for it.
struct CliError {
  enum class Kind { help, version, usage };
  Kind kind = Kind::usage;
  std::string text;  ///< printed as it is: help and version on stdout, usage on stderr
};

/// Parses the argument list (program path first).
std::expected<Cli, CliError> parse_cli(const std::vector<std::string>& args);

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

class DescriptorOutput;

/// The program: parses `args`, runs the chosen subcommand and returns the exit code.
/// `standard_output`: `out`'s buffer when `out` is the process's standard output, which tells
/// whether it is a terminal and keeps its failed writes.
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const RuntimeFactory& make_runtime, const DescriptorOutput* standard_output = nullptr);

/// `cli_main` with the process's streams and the real runtime. Ends the process with the exit
/// code after flushing its output, without running exit handlers: it never returns.
[[noreturn]] int cli_main(int argc, char** argv);

}  // namespace velkor::cli
