/*
 * Decides which browser a run drives. The search reads the environment through the lookup it is
 * given, checks the disk, and records the programs found along with notes on variables that named
 * no file. The decision then takes that record and the two options and returns a plan or a failure
 * without touching the disk or the environment again. A --cdp-url is settled before any program is
 * considered, and a browser named by variable but refused is not replaced by an installed one.
 */
#include "engine/choice.hpp"

#include <ada.h>
#include <unistd.h>

#include <system_error>

#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::engine {
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path read as false instead of throwing.
// Directories are false too, and symbolic links are followed.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Exit code 2 and no hint, for a --cdp-url that is malformed or goes with the wrong engine.
EngineFailure usage_failure(std::string message) {
  return {std::move(message), std::nullopt, 2};
}

}  // namespace

std::string_view engine_kind_name(EngineKind kind) {
  return kind == EngineKind::Lite ? "lite" : "cdp";
}

// The caller can't tell an unset variable from a bad value by the return alone; only the added
// note shows the difference.
std::optional<fs::path> env_file_path(std::string_view name, const EnvLookup& env,
                                      std::vector<std::string>& notes) {
  const auto value = env(name);
  if (!value) return std::nullopt;
  const fs::path path(*value);
  if (is_file(path)) return path;
  notes.push_back(std::string(name) + "=" + *value + " is not a file");
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name, const EnvLookup& env) {
  const auto path = env("PATH");
  if (!path) return std::nullopt;
#ifdef _WIN32
  // Windows path lists: ";" separates entries; a quoted stretch may hold ";".
  std::vector<std::string> entries(1);
  bool quoted = false;
  // Quotes switch the state and are dropped, so "C:\a;b";C:\c gives the two entries C:\a;b and
  // C:\c. The list starts with one empty entry, so back() is valid from the first character.
  for (const char c : *path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  for (const auto& entry : entries) {
    const fs::path candidate = fs::path(entry) / (std::string(name) + ".exe");
    if (is_file(candidate)) return candidate;
  }
#else
  return util::find_program_in(name, *path);
#endif
  return std::nullopt;
}

std::vector<fs::path> chrome_install_candidates(const EnvLookup& env) {
  std::vector<fs::path> out;
#ifdef _WIN32
  static constexpr const char* kRelative[] = {"Google\\Chrome\\Application\\chrome.exe",
                                              "Chromium\\Application\\chrome.exe",
                                              "Microsoft\\Edge\\Application\\msedge.exe"};
  static constexpr const char* kBases[] = {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"};
  // The browser is the outer loop: Chrome is tried under all three bases before Chromium under the
  // first. A base that is not set is skipped, and no path is checked for existence here.
  for (const char* relative : kRelative)
    for (const char* base : kBases)
      if (auto root = env(base)) out.push_back(fs::path(*root) / relative);
#else
  (void)env;
  for (const char* path :
       {"/opt/google/chrome/chrome", "/usr/bin/google-chrome-stable", "/usr/bin/google-chrome",
        "/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium",
        "/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge-stable",
        "/usr/bin/microsoft-edge"})
    out.emplace_back(path);
#endif
  return out;
}

// Install locations win over PATH, so a program on PATH is used only when none of the candidates
// is a file.
std::optional<fs::path> find_chrome(const EnvLookup& env) {
  for (const auto& candidate : chrome_install_candidates(env))
    if (is_file(candidate)) return candidate;
  for (const char* name : {"google-chrome-stable", "google-chrome", "chromium", "chromium-browser",
                           "microsoft-edge-stable", "microsoft-edge", "chrome"})
    if (auto found = find_on_path(name, env)) return found;
  return std::nullopt;
}

EngineBinaries find_engine_binaries(const EnvLookup& env) {
  EngineBinaries out;
  // A bad VELKOR_LIGHTPANDA leaves a note and the PATH search still runs, unlike Chrome, where a
  // bad value is also recorded as a refusal.
  out.lightpanda = env_file_path("VELKOR_LIGHTPANDA", env, out.notes);
  if (!out.lightpanda) out.lightpanda = find_on_path("lightpanda", env);
  out.chrome = env_file_path("VELKOR_CHROME", env, out.notes);
  // A set variable without a path means env_file_path has just added its note, so the last note is
  // Chrome's. This must stay directly after that call, before anything else can add one.
  if (!out.chrome && env("VELKOR_CHROME")) out.chrome_refused = out.notes.back();
  // Also runs after a refusal, so chrome may hold an installed browser while chrome_refused is
  // set; readers must test chrome_refused first.
  if (!out.chrome) out.chrome = find_chrome(env);
  return out;
}

std::variant<CdpUrl, EngineFailure> parse_cdp_url(std::string_view text) {
  // Messages quote the value as it was typed, while the parser gets it without surrounding white
  // space.
  const std::string shown(text);
  const auto parsed = ada::parse<ada::url_aggregator>(util::trim_white_space(text));
  if (!parsed) return usage_failure("--cdp-url " + shown + " is not a URL: invalid URL syntax");
  // Comes before the scheme check, so "mailto:a" is reported as having no host and not as a wrong
  // scheme.
  if (!parsed->has_hostname() || parsed->get_hostname().empty())
    return usage_failure("--cdp-url " + shown + " has no host");
  // The parser returns the protocol with its colon, "ws:", which is cut off for the comparisons
  // and the message.
  std::string scheme(parsed->get_protocol());
  if (!scheme.empty() && scheme.back() == ':') scheme.pop_back();
  CdpUrl url;
  if (scheme == "ws") {
    url.scheme = CdpUrl::Scheme::Ws;
  } else if (scheme == "http") {
    url.scheme = CdpUrl::Scheme::Http;
  } else if (scheme == "wss" || scheme == "https") {
    return usage_failure("--cdp-url " + shown +
                         ": TLS endpoints are not supported; use ws:// or http:// (e.g. through "
                         "an SSH tunnel)");
  } else {
    return usage_failure("--cdp-url " + shown + ": scheme " + scheme + " is not ws or http");
  }
  url.href = std::string(parsed->get_href());
  url.host = std::string(parsed->get_hostname());
  const std::string_view port = parsed->get_port();
  url.port = port.empty() ? 80 : static_cast<std::uint16_t>(std::stoul(std::string(port)));
  return url;
}

namespace {

// A browser the user named is the one meant: running another one instead would pass or fail
// tests on a browser nobody chose.
EngineFailure chrome_refused_failure(const std::string& why) {
  return EngineFailure{"the browser VELKOR_CHROME names cannot be used: " + why,
                       "point VELKOR_CHROME at the Chrome, Chromium or Edge program, or unset it "
                       "to use an installed one",
                       3};
}

}  // namespace

std::variant<EnginePlan, EngineFailure> engine_unavailable_message(
    std::optional<EngineKind> engine, const std::optional<std::string>& cdp_url,
    const EngineBinaries& binaries) {
  if (cdp_url) {
    // The URL is checked before the engine, so a malformed one is reported even with --engine
    // lite. A valid one goes with cdp or with no engine given.
    auto parsed = parse_cdp_url(*cdp_url);
    if (auto* failure = std::get_if<EngineFailure>(&parsed)) return std::move(*failure);
    if (engine == EngineKind::Lite)
      return usage_failure(
          "--cdp-url drives an existing browser: it goes with --engine cdp, not lite");
    return EnginePlan(std::get<CdpUrl>(std::move(parsed)));
  }
  // Becomes " (first; second)" for two notes and stays empty for none, so it can be appended to a
  // message as it is.
  std::string notes;
  if (!binaries.notes.empty()) {
    notes = " (";
    for (std::size_t i = 0; i < binaries.notes.size(); ++i) {
      if (i) notes += "; ";
      notes += binaries.notes[i];
    }
    notes += ")";
  }
  const std::string site = kLightpandaSite;
  // Without --engine, Lightpanda comes first, and a refused Chrome matters only when Lightpanda
  // was not found.
  if (!engine) {
    if (binaries.lightpanda) return EnginePlan(LaunchLightpanda{*binaries.lightpanda});
    if (binaries.chrome_refused) return chrome_refused_failure(*binaries.chrome_refused);
    if (binaries.chrome) return EnginePlan(LaunchChrome{*binaries.chrome});
    return EngineFailure{
        "no browser engine found" + notes,
        "install one of: Lightpanda (lite engine, " + site +
            ": put `lightpanda` on PATH or set VELKOR_LIGHTPANDA=/path/to/lightpanda), or Google "
            "Chrome / Chromium / Microsoft Edge (cdp engine; or set "
            "VELKOR_CHROME=/path/to/chrome), or pass --cdp-url ws://host:port/devtools/browser/… "
            "of a browser you started. velkor-test never downloads a browser.",
        3};
  }
  // An explicit lite never falls back to Chrome, even when one was found.
  if (*engine == EngineKind::Lite) {
    if (binaries.lightpanda) return EnginePlan(LaunchLightpanda{*binaries.lightpanda});
    return EngineFailure{"the lite engine needs Lightpanda, which was not found" + notes,
                         "install Lightpanda (" + site +
                             ") and put `lightpanda` on PATH or set "
                             "VELKOR_LIGHTPANDA=/path/to/lightpanda; or use --engine cdp",
                         3};
  }
  // Tested before chrome, which may hold an installed browser that the variable did not name.
  if (binaries.chrome_refused) return chrome_refused_failure(*binaries.chrome_refused);
  if (binaries.chrome) return EnginePlan(LaunchChrome{*binaries.chrome});
  return EngineFailure{"the cdp engine found no Chrome, Chromium or Edge" + notes,
                       "install Google Chrome, Chromium or Microsoft Edge (or set "
                       "VELKOR_CHROME=/path/to/chrome), or pass --cdp-url of a running browser",
                       3};
}

}  // namespace velkor::engine
