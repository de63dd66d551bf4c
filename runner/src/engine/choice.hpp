#pragma once
// Which engine a run uses and where its program is: the engine kinds, the search for the
// Lightpanda program and for a Chrome, Chromium or Edge program, the check of a --cdp-url
// value, and the rule that turns --engine, --cdp-url and the programs found into a plan or a
// failure. Nothing here starts a process or opens a connection. Every read of the environment
// goes through the EnvLookup handed in, so the decision is a function of it and the disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkor::engine {

/// The engine asked for with --engine: lite (Lightpanda) or cdp (Chrome, Chromium, Edge).
enum class EngineKind : std::uint8_t { Lite, Cdp };

/// "lite" or "cdp".
std::string_view engine_kind_name(EngineKind kind);

/// Where Lightpanda is found, for the messages that tell how to install it.
inline constexpr const char* kLightpandaSite = "https://lightpanda.io";

/// Reads one environment variable; absent, empty and non-UTF-8 values read as nothing. The
/// program's lookup is `util::env_value`, the rule by which it reads every variable, a
/// credential's included; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// A failure to find, start or reach an engine: exit code 2 for a bad or misplaced --cdp-url,
/// 3 for the rest. The command prints the message after "velkor-test: " and the hint after
/// "hint: ".
struct EngineFailure {
  std::string message;
  std::optional<std::string> hint;
  std::uint8_t exit_code = 3;
};

struct EngineBinaries {
  std::vector<std::string> notes;  ///< "{VAR}={value} is not a file", Lightpanda's first
  std::optional<std::filesystem::path> lightpanda;
  std::optional<std::filesystem::path> chrome;
  /// Why the browser `VELKOR_CHROME` names cannot be used ("VELKOR_CHROME={value} is not a
  /// file"); none when the variable is unset or names a file (a file that is no program fails
  /// when it is started, naming it).
  std::optional<std::string> chrome_refused;
};

/// Searches for both programs, whatever the options say.
EngineBinaries find_engine_binaries(const EnvLookup& env);

/// The file a program variable names; a value that is not a file adds a note and gives nothing.
std::optional<std::filesystem::path> env_file_path(std::string_view name, const EnvLookup& env,
                                                   std::vector<std::string>& notes);

/// The first PATH entry that holds the program (on Linux: absolute entries only, executable
/// files only; on Windows the name with ".exe" and the quoted-list rules).
std::optional<std::filesystem::path> find_on_path(std::string_view name, const EnvLookup& env);

/// The usual install locations of Chrome, then Chromium, then Edge.
std::vector<std::filesystem::path> chrome_install_candidates(const EnvLookup& env);
/// The first existing install candidate, else the first program of the usual names on PATH.
std::optional<std::filesystem::path> find_chrome(const EnvLookup& env);

/// A --cdp-url value: a browser WebSocket (ws) or a DevTools HTTP endpoint (http).
struct CdpUrl {
  enum class Scheme : std::uint8_t { Ws, Http };
  CdpUrl() = default;  // not an aggregate: plans are passed by value to coroutines
  Scheme scheme = Scheme::Ws;
  std::string href;  ///< as the URL parser normalises it
  std::string host;  ///< as the URL writes it (brackets kept for IPv6)
  std::uint16_t port = 80;
};

/// Checks a --cdp-url value (exit code 2 failures, no hint).
std::variant<CdpUrl, EngineFailure> parse_cdp_url(std::string_view text);

/// What launch_engine does.
struct LaunchLightpanda {
  LaunchLightpanda() = default;
  explicit LaunchLightpanda(std::filesystem::path program) : program(std::move(program)) {}
  std::filesystem::path program;
};
struct LaunchChrome {
  LaunchChrome() = default;
  explicit LaunchChrome(std::filesystem::path program) : program(std::move(program)) {}
  std::filesystem::path program;
};
using EnginePlan = std::variant<CdpUrl, LaunchLightpanda, LaunchChrome>;

/// The engine decision from --engine (optional), --cdp-url (optional) and the programs found.
std::variant<EnginePlan, EngineFailure> engine_unavailable_message(
    std::optional<EngineKind> engine, const std::optional<std::string>& cdp_url,
    const EngineBinaries& binaries);

}  // namespace velkor::engine
