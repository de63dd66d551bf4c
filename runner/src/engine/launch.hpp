#pragma once
// Starting an engine (Chrome, Chromium, Edge or Lightpanda as a child process) or reaching the
// endpoint of --cdp-url, connecting to its DevTools WebSocket and checking that it answers;
// and closing it again. A launch either returns an Engine or leaves nothing behind: no process,
// no profile folder, no connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/choice.hpp"
#include "host/page_host.hpp"
#include "util/process.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace velkor::engine {

class CdpConnection;

/// The last 20 lines a child wrote to its standard error, each cut to 300 characters.
class StderrTail {
 public:
  void push(std::string line);
  /// The lines joined with line feeds ("" when none).
  std::string text() const;
  /// The reader has met the end of the child's standard error.
  void finish() { finished_ = true; }
  bool finished() const { return finished_; }

 private:
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// A browser's temporary folders: its profile, and, when the profile's path leaves no room for
/// the browser's sockets, a short folder of its own for them (its TMPDIR). Each holds a lock file
/// the holder keeps locked. Both are removed (one attempt each) when the holder is released.
class ProfileDir {
 public:
  explicit ProfileDir(std::filesystem::path path, std::filesystem::path socket_folder = {},
                      util::UniqueFd lock = {}, util::UniqueFd socket_lock = {})
      : path_(std::move(path)),
        socket_folder_(std::move(socket_folder)),
        lock_(std::move(lock)),
        socket_lock_(std::move(socket_lock)) {}
  ~ProfileDir();
  ProfileDir(const ProfileDir&) = delete;
  ProfileDir& operator=(const ProfileDir&) = delete;
  /// The profile (--user-data-dir).
  const std::filesystem::path& path() const { return path_; }
  /// The browser's temporary folder: the socket folder when there is one, else the profile.
  const std::filesystem::path& scratch() const {
    return socket_folder_.empty() ? path_ : socket_folder_;
  }
  /// The folders to remove: the profile, then the socket folder when there is one.
  std::vector<std::filesystem::path> folders() const;
  /// Gives the folders up: releasing the holder no longer removes them. Answers folders().
  std::vector<std::filesystem::path> take();

 private:
  std::filesystem::path path_;
  std::filesystem::path socket_folder_;
  util::UniqueFd lock_;         ///< released after the folders are removed
  util::UniqueFd socket_lock_;  ///< the socket folder's, likewise
};

/// Marks a browser profile folder as in use by this run: a file in it that this process holds
/// locked (flock) for as long as the descriptor answered stays open. None when the file cannot
/// be made; the profile is then never taken for one an earlier run left behind.
util::UniqueFd lock_profile(const std::filesystem::path& profile);

/// Removes, from `folder`, the browser profiles of earlier runs of this user whose program is
/// gone: folders named as the program names its profiles, owned by this user, whose lock file
/// nobody holds and was made more than a minute ago (a run that is starting may not have locked
/// its own yet), and empty ones of this user untouched for as long (a run killed between making
/// a folder and locking it). A folder with contents but without the lock file (a run of a
/// version that made none), of another user, a link, or one any process holds is left alone.
/// Answers how many it removed.
std::size_t remove_abandoned_profiles(const std::filesystem::path& folder);

/// A started engine program. Releasing it kills the process (and its process group).
struct EngineProcess {
  /// Chrome only. Declared first so that it is released last, after the process is killed.
  std::unique_ptr<ProfileDir> profile_dir;
  util::ChildProcess child;
  std::filesystem::path program;
  std::shared_ptr<StderrTail> stderr_tail = std::make_shared<StderrTail>();
};

/// The engine as the run reports it.
struct EngineInfo {
  std::string kind;     ///< "lite" or "cdp"
  std::string product;  ///< at most 120 characters, "unknown" when the browser gives none
  bool launched = false;
  std::optional<std::string> binary;  ///< the started program, absent with --cdp-url
  std::uint64_t start_ms = 0;         ///< launch start to the Browser.getVersion answer
  bool screenshots = false;           ///< true for cdp
};

/// A launched or reached engine, owned by the caller until close_engine.
struct Engine {
  Engine() = default;  // not an aggregate: it is passed by value to close_engine
  EngineKind kind = EngineKind::Cdp;
  std::optional<EngineProcess> process;
  std::shared_ptr<CdpConnection> connection;
  EngineInfo info;
};

/// How long a started browser has to open its DevTools endpoint.
inline constexpr std::chrono::seconds kEngineStartLimit{20};

/// Told the process group of a launched engine the moment its process is spawned, before the
/// launch waits for it: whoever must be able to take it down while it starts.
using SpawnedEngine = std::function<void(int group)>;

/// Starts or reaches the engine of the plan, connects and asks Browser.getVersion. Every
/// failure has exit code 3 (see the Chrome and Lightpanda hints below). `start_limit` is the
/// program's own limit; tests that share a loaded machine give a browser longer. A launched
/// engine killed while it starts ends the launch at once, as a failure.
Async<std::variant<Engine, EngineFailure>> launch_engine(
    EnginePlan plan, EnvLookup env, std::chrono::seconds start_limit = kEngineStartLimit,
    SpawnedEngine spawned = {});

/// Ends an engine: a launched browser is asked to close (2 s), then what is left of its process
/// group is killed, and its profile folder and socket folder removed (10 attempts each; a
/// folder that resists gets one line on stderr). A browser reached through --cdp-url is only
/// disconnected. Once `hurry` is set (the program is ending at once), the browser is no longer
/// waited for: it is killed.
Async<void> close_engine(Engine engine, const std::atomic<bool>* hurry = nullptr);

/// Waits on the runtime's timer without holding the thread: how the engine's start and end
/// poll a child process, and how the doctor paces its checks.
Async<void> sleep_for(std::chrono::milliseconds duration);

inline constexpr const char* kChromeHint =
    "in a container running as root set VELKOR_CHROME_NO_SANDBOX=1; or point --cdp-url at a "
    "browser you started";
inline constexpr const char* kProfileFolderHint =
    "set TMPDIR to a folder velkor-test can write its browser profile in";
inline constexpr const char* kSocketPathHint =
    "the browser's socket path is longer than a Unix socket allows (107 bytes): set TMPDIR to a "
    "shorter folder";
inline constexpr const char* kDisplayHint =
    "the browser did not run headless and found no display: point VELKOR_CHROME at a recent "
    "Chrome, Chromium or Edge, or --cdp-url at a browser you started";
inline constexpr const char* kLightpandaHint =
    "check that `lightpanda serve` works on this machine (velkor-test doctor)";

/// VELKOR_CHROME_NO_SANDBOX is "true" in any letter case or exactly "1".
bool no_sandbox_requested(const EnvLookup& env);
/// Chrome's command line: DevTools on a free loopback port, the fixed flags, the profile.
std::vector<std::string> chrome_args(const std::filesystem::path& profile_dir, bool no_sandbox);
/// Lightpanda's command line: serve on 127.0.0.1:{port}, then VELKOR_LIGHTPANDA_ARGS's words
/// when set, else "--timeout 3600".
std::vector<std::string> lightpanda_args(std::uint16_t port,
                                         const std::optional<std::string>& extra);
/// A port that 127.0.0.1 had free a moment ago, or "no free local port: {error}".
Result<std::uint16_t> free_local_port();
/// The ws:// URL after "DevTools listening on " in a line, when there is one.
std::optional<std::string> devtools_url_in_line(std::string_view line);
/// The hint for a Chrome that exited before its DevTools endpoint, by what its last lines (the
/// tail, newest last) say went wrong: a socket path too long, a sandbox it could not use, no
/// display. Nothing when they name none of these: a hint that guesses would send the user the
/// wrong way.
std::optional<std::string> early_exit_hint(std::string_view tail);
/// Whether a browser whose temporary folder (TMPDIR) is `folder` has room there for the Unix
/// socket it makes in a folder of its own below it.
bool has_socket_room(const std::filesystem::path& folder);

}  // namespace velkor::engine
