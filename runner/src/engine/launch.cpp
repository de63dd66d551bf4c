#include "engine/launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cdp/screenshot.hpp"
#include "engine/discovery.hpp"
#include "engine/ws.hpp"
#include "json/value_fwd.hpp"
#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::engine {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

using UrlSlot = asio::experimental::concurrent_channel<void(error_code, std::string)>;

constexpr std::size_t kTailLines = 20;
constexpr std::size_t kTailChars = 300;
constexpr std::size_t kStderrChunk = 8192;
// A line longer than this is handed on in pieces; only its first 300 characters are kept.
constexpr std::size_t kLongestLine = 65536;

EngineFailure failure(std::string message, std::optional<std::string> hint) {
  return {std::move(message), std::move(hint), 3};
}

EngineFailure failure(std::string message, const char* hint) {
  return failure(std::move(message), hint ? std::optional<std::string>(hint) : std::nullopt);
}

// The longest path a Unix socket takes (sun_path, less its final zero byte).
constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un{}.sun_path) - 1;
// What the browser adds below its temporary folder for the socket that keeps its profile to one
// browser: "/org.chromium.Chromium.XXXXXX/SingletonSocket" (45 bytes) for Chromium, less for
// Chrome and Edge; with room for a longer product name.
constexpr std::size_t kSocketTail = 56;
constexpr const char* kBrowserFolderPrefix = "velkor-test-chrome-";
// The file a run holds locked in its browser's profile while it uses it.
constexpr const char* kProfileLockName = "velkor-test.lock";
// A lock file this young may be one whose run has made it and not locked it yet.
constexpr std::chrono::seconds kProfileLockGrace{60};

// A name the program gives its browser folders: the prefix and six letters or digits.
bool is_browser_folder_name(std::string_view name) {
  const std::string_view prefix = kBrowserFolderPrefix;
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether the profile folder `name` of the open folder `base` is one an earlier run of this
// user left behind, its program gone; `lock` then holds its lock file, locked.
bool abandoned_profile(int base, const char* name, util::UniqueFd& lock) {
  util::UniqueFd dir(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  lock = util::UniqueFd(::openat(dir.get(), kProfileLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  if (std::chrono::system_clock::now() - made < kProfileLockGrace) return false;
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Whether the entry `name` of the open folder `base` is an empty browser folder of this user
// that nobody has used for longer than a run takes to lock a folder it made: a run killed
// between making a folder and locking it leaves one, and nothing could ever hold it.
bool forsaken_empty_folder(int base, const char* name) {
  struct stat st {};
  if (::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid())
    return false;
  const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - changed >= kProfileLockGrace;
}

// Why a per-user runtime folder is not one to put the browser's sockets in, or none when it is:
// only a real folder of this user's that nobody else may enter is private.
std::optional<std::string> runtime_folder_refusal(const fs::path& folder) {
  if (!folder.is_absolute()) return "not an absolute path";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return util::os_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return fmt::format("owned by user {}, not by this one", st.st_uid);
  if ((st.st_mode & 07777) != 0700)
    return fmt::format("mode {:04o}, not 0700", static_cast<unsigned>(st.st_mode & 07777));
  return std::nullopt;
}

// A private folder (0700) whose path leaves the browser room for its sockets: in the user's
// runtime folder when it has a private one, else in /tmp. A CI workspace's TMPDIR can be too
// long for one. A failure names every place tried, each with its reason.
Result<fs::path> create_socket_folder(const EnvLookup& env, const fs::path& profile) {
  std::vector<std::string> tried;
  std::vector<fs::path> bases;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    if (auto refused = runtime_folder_refusal(*runtime))
      tried.push_back(fmt::format("XDG_RUNTIME_DIR {}: {}", *runtime, *refused));
    else
      bases.emplace_back(*runtime);
  } else {
    tried.emplace_back("XDG_RUNTIME_DIR: not set");
  }
  bases.emplace_back("/tmp");
  for (const fs::path& base : bases) {
    const std::string name = base == "/tmp" ? "/tmp" : "XDG_RUNTIME_DIR " + base.string();
    if (!has_socket_room(base / (kBrowserFolderPrefix + std::string(6, 'x')))) {
      tried.push_back(name + ": too long a path as well");
      continue;
    }
    // Killed runs' socket folders are taken away here, as their profiles are in theirs.
    remove_abandoned_profiles(base);
    auto made = util::create_temp_folder(kBrowserFolderPrefix, base);
    if (made) return made;
    tried.push_back(fmt::format("{}: {}", name, made.error().text()));
  }
  std::string places;
  for (const auto& place : tried) places += (places.empty() ? "" : "; ") + place;
  return fail(fmt::format(
      "could not create a folder for the browser's sockets: the profile's path {} ({} bytes) "
      "leaves them no room, and no short folder took them ({})",
      profile.string(), profile.native().size(), places));
}

// What could not be made of the browser's temporary folders, and what helps.
struct FoldersRefused {
  std::string message;
  const char* hint = nullptr;
};

// The browser's temporary folders: a profile in the system's temporary folder and, when its
// path is too long for the browser's sockets, a short folder for them.
std::variant<std::unique_ptr<ProfileDir>, FoldersRefused> create_browser_folders(
    const EnvLookup& env) {
  // A run killed before it could remove its browser's profile (kill -9 of a CI job) leaves it
  // here: the next run of the user takes it away.
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (!ec) remove_abandoned_profiles(base);
  auto profile = util::create_temp_folder(kBrowserFolderPrefix);
  if (!profile)
    return FoldersRefused{"could not create a browser profile folder: " + profile.error().text(),
                          kProfileFolderHint};
  util::UniqueFd lock = lock_profile(*profile);
  if (has_socket_room(*profile))
    return std::make_unique<ProfileDir>(*profile, fs::path(), std::move(lock));
  ProfileDir alone(*profile);  // removes the profile when no socket folder can be made
  auto sockets = create_socket_folder(env, *profile);
  if (!sockets) return FoldersRefused{sockets.error().text(), kSocketPathHint};
  // Held like the profile, so that a killed run's socket folder is known for one, and removed.
  util::UniqueFd socket_lock = lock_profile(*sockets);
  return std::make_unique<ProfileDir>(alone.take().front(), *sockets, std::move(lock),
                                      std::move(socket_lock));
}

// The engine ends with this process however it ends (a CI job's time-out kills with SIGKILL),
// and an orphaned browser's profile folder goes with it.
Result<EngineProcess> spawn_engine_process(
    const fs::path& program, std::vector<std::string> args,
    const std::vector<std::pair<std::string, std::string>>& extra_env,
    std::vector<fs::path> folders = {}) {
  util::SpawnOptions options;
  std::error_code ec;
  options.program = program.is_absolute() ? program : fs::absolute(program, ec);
  options.args = std::move(args);
  options.pipe_stderr = true;
  options.stdout_to_null = true;
  options.end_with_parent = true;
  options.remove_when_orphaned = std::move(folders);
  if (!extra_env.empty()) options.env = util::environment_with(extra_env);
  auto child = util::spawn(options);
  if (!child) {
    // The spawn helper words its failure "could not start {program}: {error}" already.
    return fail(child.error());
  }
  EngineProcess process;
  process.child = std::move(*child);
  process.program = program;
  return process;
}

asio::awaitable<void> read_engine_stderr(asio::posix::stream_descriptor pipe,
                                         std::shared_ptr<StderrTail> tail,
                                         std::shared_ptr<UrlSlot> slot) {
  std::string pending;
  std::string buffer(kStderrChunk, '\0');
  bool sent = false;
  auto take_line = [&](std::string raw) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Browsers write whatever bytes they like; one bad line must not end the reading.
    std::string line = util::utf8_lossy(raw);
    if (!sent) {
      if (auto url = devtools_url_in_line(line)) {
        // Not closed after the send: closing drops a value that nobody has received yet,
        // which happens whenever the line comes before the launcher waits for it.
        slot->try_send(error_code{}, std::move(*url));
        sent = true;
      }
    }
    tail->push(std::move(line));
  };
  while (true) {
    auto got11 =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(std::move(got11));
    auto n = std::get<1>(std::move(got11));
    if (n > 0) {
      pending.append(buffer.data(), n);
      std::size_t start = 0;
      while (true) {
        const auto end = pending.find('\n', start);
        if (end == std::string::npos) break;
        take_line(pending.substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
      if (pending.size() > kLongestLine) take_line(std::exchange(pending, {}));
    }
    if (ec == asio::error::interrupted) continue;
    if (ec) break;
  }
  if (!pending.empty()) take_line(std::move(pending));
  if (!sent) slot->close();
  tail->finish();
}

// Starts the reader of the child's standard error; the slot receives the first DevTools URL or
// is closed without one when the output ends.
std::shared_ptr<UrlSlot> watch_engine_stderr(const asio::any_io_executor& executor,
                                             EngineProcess& process) {
  auto slot = std::make_shared<UrlSlot>(executor, 1);
  const int fd = process.child.take_stderr_fd();
  if (fd < 0) {
    slot->close();
    return slot;
  }
  asio::posix::stream_descriptor pipe(executor, fd);
  asio::co_spawn(executor, read_engine_stderr(std::move(pipe), process.stderr_tail, slot),
                 asio::detached);
  return slot;
}

std::string exit_status_text(int status) {
  if (status >= 128) return "killed by signal " + std::to_string(status - 128);
  return "exit status " + std::to_string(status);
}

// The engine's URL, from its stderr line (Chrome) or its HTTP endpoint (Lightpanda).
using UrlOrFailure = std::variant<std::string, EngineFailure>;

asio::awaitable<UrlOrFailure> wait_for_chrome(EngineProcess& process, std::shared_ptr<UrlSlot> slot,
                                              std::chrono::seconds start_limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, start_limit);
  auto raced = util::on_own_strand(slot->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  auto first = co_await std::move(raced);
  const std::string program = process.program.string();
  if (first.index() == 0) {
    auto got12 = std::get<0>(std::move(first));
    auto ec = std::get<0>(std::move(got12));
    auto url = std::get<1>(std::move(got12));
    if (!ec) co_return url;
    const std::string tail = process.stderr_tail->text();
    co_return failure(program + " exited before opening its DevTools endpoint:\n" + tail,
                      early_exit_hint(tail));
  }
  co_return failure(program + " did not open its DevTools endpoint within " +
                        std::to_string(start_limit.count()) + " s:\n" + process.stderr_tail->text(),
                    kChromeHint);
}

asio::awaitable<UrlOrFailure> wait_for_lightpanda(EngineProcess& process, std::uint16_t port,
                                                  std::chrono::seconds start_limit) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  const std::string program = process.program.string();
  while (true) {
    if (process.child.exited()) {
      // Its last words may still be in the pipe: give the reader a moment to take them.
      for (int i = 0; i < 50 && !process.stderr_tail->finished(); ++i)
        co_await sleep_for(std::chrono::milliseconds(10));
      const int status = process.child.wait_for(std::chrono::milliseconds(0)).value_or(-1);
      co_return failure(program + " exited (" + exit_status_text(status) +
                            ") before serving CDP:\n" + process.stderr_tail->text(),
                        kLightpandaHint);
    }
    auto url = co_await fetch_json_version({"127.0.0.1", port});
    if (url) co_return *url;
    asio::ip::tcp::socket probe(executor);
    auto got13 = co_await probe.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                                              asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(std::move(got13));
    if (!ec) co_return "ws://127.0.0.1:" + std::to_string(port) + "/";
    if (std::chrono::steady_clock::now() >= deadline)
      co_return failure(program + " did not serve CDP on 127.0.0.1:" + std::to_string(port) +
                            " within " + std::to_string(start_limit.count()) + " s:\n" +
                            process.stderr_tail->text(),
                        kLightpandaHint);
    co_await sleep_for(std::chrono::milliseconds(50));
  }
}

Engine engine_info(const EnginePlan& plan, std::optional<EngineProcess> process,
                   std::shared_ptr<CdpConnection> connection, const json::Value& version,
                   std::chrono::steady_clock::time_point start) {
  Engine engine;
  engine.kind = std::holds_alternative<LaunchLightpanda>(plan) ? EngineKind::Lite : EngineKind::Cdp;
  engine.info.kind = std::string(engine_kind_name(engine.kind));
  std::string product = "unknown";
  if (version.is_object())
    if (const auto p = version.find("product"); p != version.end() && p->is_string())
      product = p->get<std::string>();
  engine.info.product = std::string(util::first_scalars(product, 120));
  engine.info.launched = process.has_value();
  if (process) engine.info.binary = process->program.string();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  engine.info.start_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  engine.info.screenshots = engine.kind == EngineKind::Cdp;
  engine.process = std::move(process);
  engine.connection = std::move(connection);
  return engine;
}

}  // namespace

void StderrTail::push(std::string line) {
  line = std::string(util::first_scalars(line, kTailChars));
  std::lock_guard lock(mutex_);
  if (lines_.size() == kTailLines) lines_.erase(lines_.begin());
  lines_.push_back(std::move(line));
}

std::string StderrTail::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

ProfileDir::~ProfileDir() {
  for (const fs::path& folder : folders()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

std::vector<fs::path> ProfileDir::folders() const {
  std::vector<fs::path> out;
  if (!path_.empty()) out.push_back(path_);
  if (!socket_folder_.empty()) out.push_back(socket_folder_);
  return out;
}

util::UniqueFd lock_profile(const fs::path& profile) {
  const fs::path file = profile / kProfileLockName;
  util::UniqueFd lock(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return {};
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return {};
  // The process id is for a person who looks; the lock is what tells.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::write(lock.get(), pid.data(), pid.size()) < 0) return lock;
  return lock;
}

std::size_t remove_abandoned_profiles(const fs::path& folder) {
  util::UniqueFd base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return 0;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_browser_folder_name(name)) names.push_back(std::move(name));
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    util::UniqueFd lock;
    if (!abandoned_profile(base.get(), name.c_str(), lock)) {
      // Only an empty one goes: removing a folder fails while anything is in it.
      if (forsaken_empty_folder(base.get(), name.c_str()) &&
          ::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR) == 0)
        ++removed;
      continue;
    }
    // Removed while its lock is held here, so that no other run takes it at the same time.
    std::error_code gone;
    fs::remove_all(folder / name, gone);
    if (!gone) ++removed;
  }
  return removed;
}

std::vector<fs::path> ProfileDir::take() {
  std::vector<fs::path> out = folders();
  path_.clear();
  socket_folder_.clear();
  return out;
}

bool has_socket_room(const fs::path& folder) {
  return folder.native().size() + kSocketTail <= kSocketPathMax;
}

std::optional<std::string> early_exit_hint(std::string_view tail) {
  // The browser's own words, newest first: its last complaint is the one that ended it.
  struct Cause {
    std::vector<std::string_view> marks;
    const char* hint;
  };
  static const std::vector<Cause> kCauses = {
      {{"Socket path too long"}, kSocketPathHint},
      {{"No usable sandbox", "without --no-sandbox", "SUID sandbox", "setuid sandbox",
        "Failed to move to new namespace"},
       kChromeHint},
      {{"Missing X server", "$DISPLAY", "platform failed to initialize"}, kDisplayHint},
  };
  std::size_t end = tail.size();
  while (end > 0) {
    const std::size_t start = tail.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = tail.substr(from, end - from);
    for (const Cause& cause : kCauses)
      for (std::string_view mark : cause.marks)
        if (line.find(mark) != std::string_view::npos) return std::string(cause.hint);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return std::nullopt;
}

bool no_sandbox_requested(const EnvLookup& env) {
  const auto value = env("VELKOR_CHROME_NO_SANDBOX");
  return value && (util::ascii_lower(*value) == "true" || *value == "1");
}

std::vector<std::string> chrome_args(const fs::path& profile_dir, bool no_sandbox) {
  std::vector<std::string> args = {
      "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", "--headless=new",
      "--no-first-run", "--no-default-browser-check", "--disable-extensions",
      "--disable-background-networking", "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
      "--disable-component-update", "--disable-default-apps", "--disable-sync",
      // Omnibox popups: pages of their own in each window,
      // never shown by a headless browser.
      "--disable-features=Translate,OptimizationHints,MediaRouter,"
      "WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup",
      "--metrics-recording-only", "--password-store=basic", "--use-mock-keychain", "--mute-audio",
      "--hide-scrollbars", "--window-size=1280,800", "--user-data-dir=" + profile_dir.string()};
  if (no_sandbox) args.push_back("--no-sandbox");
  args.push_back(cdp::kScreenshotFromCurrentSurface);
  // Without this the browser opens a window for the address below, whose renderer costs more
  // CPU at start than the whole rest of the browser (about 4 CPU-seconds on a small virtual
  // machine) and is never used: every test opens its own tabs in its own context.
  args.push_back("--no-startup-window");
  args.push_back("about:blank");
  return args;
}

std::vector<std::string> lightpanda_args(std::uint16_t port,
                                         const std::optional<std::string>& extra) {
  std::vector<std::string> args = {"serve", "--host", "127.0.0.1", "--port", std::to_string(port)};
  if (!extra) {
    args.push_back("--timeout");
    args.push_back("3600");
    return args;
  }
  std::string word;
  for (const char c : *extra) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      if (!word.empty()) args.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  return args;
}

Result<std::uint16_t> free_local_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  error_code ec;
  const asio::ip::tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(any.protocol(), ec);
  if (!ec) acceptor.bind(any, ec);
  if (ec) return fail("no free local port: " + ec.message());
  const auto bound = acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return bound.port();
}

std::optional<std::string> devtools_url_in_line(std::string_view line) {
  static constexpr std::string_view kMarker = "DevTools listening on ";
  const auto at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kMarker.size());
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < rest.size() && space(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !space(rest[j])) ++j;
  const std::string_view word = rest.substr(i, j - i);
  if (word.size() < 5 || !word.starts_with("ws://")) return std::nullopt;
  return std::string(word);
}

Async<std::variant<Engine, EngineFailure>> launch_engine(EnginePlan plan, EnvLookup env,
                                                         std::chrono::seconds start_limit,
                                                         SpawnedEngine spawned_engine) {
  const auto start = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  std::optional<EngineProcess> process;
  std::string url;

  if (const auto* cdp = std::get_if<CdpUrl>(&plan)) {
    if (cdp->scheme == CdpUrl::Scheme::Ws) {
      url = cdp->href;
    } else {
      auto found = co_await fetch_json_version({cdp->host, cdp->port});
      if (!found)
        co_return failure("--cdp-url " + cdp->href + ": " + found.error().text(), nullptr);
      url = *found;
    }
  } else if (const auto* chrome = std::get_if<LaunchChrome>(&plan)) {
    const bool no_sandbox = no_sandbox_requested(env);
    auto folders = create_browser_folders(env);
    if (auto* refused = std::get_if<FoldersRefused>(&folders))
      co_return failure(std::move(refused->message), refused->hint);
    auto& holder = std::get<std::unique_ptr<ProfileDir>>(folders);
    // The browser's own scratch folders (its sockets among them) go inside its profile, or its
    // socket folder, so that removing those leaves nothing of it behind, also after a crash that
    // skipped its own cleanup.
    auto spawned =
        spawn_engine_process(chrome->program, chrome_args(holder->path(), no_sandbox),
                             {{"TMPDIR", holder->scratch().string()}}, holder->folders());
    if (!spawned)
      co_return failure(spawned.error().text(), kChromeHint);  // the holder removes them
    spawned->profile_dir = std::move(holder);
    process = std::move(*spawned);
    if (spawned_engine) spawned_engine(static_cast<int>(process->child.pid()));
    auto slot = watch_engine_stderr(executor, *process);
    auto found = co_await wait_for_chrome(*process, slot, start_limit);
    if (auto* f = std::get_if<EngineFailure>(&found)) co_return std::move(*f);  // kills, removes
    url = std::get<std::string>(std::move(found));
  } else {
    const auto& lite = std::get<LaunchLightpanda>(plan);
    auto port = free_local_port();
    if (!port) co_return failure(port.error().text(), kLightpandaHint);
    auto spawned =
        spawn_engine_process(lite.program, lightpanda_args(*port, env("VELKOR_LIGHTPANDA_ARGS")),
                             {{"LIGHTPANDA_DISABLE_TELEMETRY", "true"}});
    if (!spawned) co_return failure(spawned.error().text(), kLightpandaHint);
    process = std::move(*spawned);
    if (spawned_engine) spawned_engine(static_cast<int>(process->child.pid()));
    auto slot = watch_engine_stderr(executor, *process);
    slot->close();  // Lightpanda's address is not read from its output.
    auto found = co_await wait_for_lightpanda(*process, *port, start_limit);
    if (auto* f = std::get_if<EngineFailure>(&found)) co_return std::move(*f);
    url = std::get<std::string>(std::move(found));
  }

  auto connection = co_await connect_devtools(url);
  if (!connection) {
    std::string message = connection.error().text();
    if (process) {
      const std::string tail = process->stderr_tail->text();
      if (!tail.empty()) message += "\n" + tail;
    }
    co_return failure(std::move(message), nullptr);
  }
  auto version =
      co_await send_cdp_command(*connection, "Browser.getVersion", json::Value::object());
  if (!version)
    co_return failure(
        "the browser does not answer the DevTools protocol: " + version.error().text(), nullptr);
  if (std::holds_alternative<LaunchChrome>(plan)) {
    // A page's download would land in the user's own download folder (~/Downloads, made when
    // missing); the browser launched here keeps every download out. Test contexts deny them too.
    json::Value deny = {{"behavior", "deny"}};
    (void)co_await send_cdp_command(*connection, "Browser.setDownloadBehavior", std::move(deny));
  }
  co_return engine_info(plan, std::move(process), std::move(*connection), *version, start);
}

namespace {

// Asks the browser to close, waiting 2 s at most for its answer.
asio::awaitable<void> ask_browser_to_close(std::shared_ptr<CdpConnection> connection) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(2));
  auto raced = util::on_own_strand(
      send_cdp_command(std::move(connection), "Browser.close", json::Value::object()) ||
      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  (void)co_await std::move(raced);
}

// Whether the process ended within `limit`; false at once when `hurry` is set.
asio::awaitable<bool> exited_within(util::ChildProcess& child, std::chrono::milliseconds limit,
                                    const std::atomic<bool>* hurry) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!child.exited()) {
    if (std::chrono::steady_clock::now() >= deadline || (hurry && hurry->load())) co_return false;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
  co_return true;
}

// Removes the browser's temporary profile, trying again a moment later while something still
// holds it; said on standard error when it stays.
asio::awaitable<void> remove_profile_folder(fs::path path) {
  for (int attempt = 1; attempt <= 10; ++attempt) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) break;
    if (attempt == 10) {
      std::fprintf(stderr, "velkor-test: could not remove the browser's temporary profile %s\n",
                   path.string().c_str());
      break;
    }
    co_await sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

Async<void> close_engine(Engine engine, const std::atomic<bool>* hurry) {
  if (!engine.process) co_return;
  if (!(hurry && hurry->load())) co_await ask_browser_to_close(engine.connection);
  auto& child = engine.process->child;
  (void)co_await exited_within(child, std::chrono::seconds(2), hurry);
  // Whatever is left of it, its helpers included, goes before its profile folder does: a
  // helper still running could write into the folder after its removal.
  child.kill();
  if (engine.process->profile_dir)
    for (fs::path& folder : engine.process->profile_dir->take())
      co_await remove_profile_folder(std::move(folder));
}

Async<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace velkor::engine
