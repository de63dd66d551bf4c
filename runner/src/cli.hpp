#pragma once
// The grammar of velkor-test's command line: the `run`, `list` and `doctor` subcommands with
// their options, and what a parse gives. The program's main function is main.hpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "saved/header.hpp"
#include "savedexec/time_limit.hpp"

namespace velkor::cli {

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

}  // namespace velkor::cli
