// Engine choice, program discovery, --cdp-url checks, /json/version discovery against fake
// endpoints, the engine command lines, and the Lightpanda launch path against a stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "engine/choice.hpp"
#include "engine/discovery.hpp"
#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "fixtures/engine_env.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"

namespace velkor::engine {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::env_of;
using testing::Runtime;
using namespace std::chrono_literals;

// Writes a script that does nothing and gives its owner all rights, since discovery must find a
// program that can be executed; plain/lightpanda in the discovery test, written without this step,
// is the counterexample.
fs::path make_program(const testing::TempDir& dir, const std::string& relative) {
  const auto path = dir.write(relative, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The outcome is a variant of EnginePlan and EngineFailure, and the plan is itself a variant of
// LaunchLightpanda, LaunchChrome and CdpUrl, so each success is unwrapped twice.
TEST(EngineChoice, PlansAndFailuresFollowTheOptionsAndThePrograms) {
  // The initializers go by position: notes, the Lightpanda path, the Chrome path, and the refusal
  // of a browser the user named. Swapping the two paths would still compile.
  EngineBinaries both{{}, fs::path("/lp"), fs::path("/chrome"), std::nullopt};
  EngineBinaries lite_only{{}, fs::path("/lp"), std::nullopt, std::nullopt};
  EngineBinaries chrome_only{{}, std::nullopt, fs::path("/chrome"), std::nullopt};
  // Has the note but no refusal, so the note ends up in brackets after the general message. With
  // the refusal set, as in named_missing, the message is about the named browser instead.
  EngineBinaries none{{"VELKOR_CHROME=/x is not a file"}, std::nullopt, std::nullopt, std::nullopt};
  // The browser the user named cannot be used: another one found on the machine is not taken.
  EngineBinaries named_missing{{"VELKOR_CHROME=/x is not a file"},
                               std::nullopt,
                               fs::path("/chrome"),
                               "VELKOR_CHROME=/x is not a file"};
  EngineBinaries named_missing_lite = named_missing;
  named_missing_lite.lightpanda = fs::path("/lp");
  const auto lite = std::optional<EngineKind>(EngineKind::Lite);
  const auto cdp = std::optional<EngineKind>(EngineKind::Cdp);
  const std::optional<EngineKind> absent;

  // std::get throws when the outcome is a failure, so an unexpected failure ends the test here
  // rather than being compared as a plan.
  auto plan = [](auto outcome) { return std::get<EnginePlan>(outcome); };
  // With both programs present and no engine asked for, Lightpanda comes first; Chrome is the
  // fallback when Lightpanda is absent, as the next check shows.
  EXPECT_EQ(std::get<LaunchLightpanda>(plan(engine_unavailable_message(absent, {}, both))).program,
            "/lp");
  EXPECT_EQ(
      std::get<LaunchChrome>(plan(engine_unavailable_message(absent, {}, chrome_only))).program,
      "/chrome");
  EXPECT_EQ(std::get<LaunchChrome>(plan(engine_unavailable_message(cdp, {}, both))).program,
            "/chrome");
  EXPECT_EQ(std::get<LaunchLightpanda>(plan(engine_unavailable_message(lite, {}, both))).program,
            "/lp");

  // hinted records just whether a hint is present; the wording of one hint is compared after the
  // loop.
  struct Case {
    std::optional<EngineKind> engine;
    std::optional<std::string> cdp_url;
    EngineBinaries binaries;
    std::string message;
    std::uint8_t exit_code;
    bool hinted;
  };
  // Exit code 3 goes with a browser that is missing or refused and carries a hint; 2 goes with a
  // bad option and carries none. The last two rows both ask for lite with a --cdp-url, and the
  // first of them still gets the syntax message: the URL is parsed before its clash with the
  // engine is reported.
  const std::vector<Case> cases = {
      {absent, {}, none, "no browser engine found (VELKOR_CHROME=/x is not a file)", 3, true},
      {absent,
       {},
       named_missing,
       "the browser VELKOR_CHROME names cannot be used: VELKOR_CHROME=/x is not a file",
       3,
       true},
      {cdp,
       {},
       named_missing_lite,
       "the browser VELKOR_CHROME names cannot be used: VELKOR_CHROME=/x is not a file",
       3,
       true},
      {lite, {}, chrome_only, "the lite engine needs Lightpanda, which was not found", 3, true},
      {cdp, {}, lite_only, "the cdp engine found no Chrome, Chromium or Edge", 3, true},
      {lite, "not a url", both, "--cdp-url not a url is not a URL: invalid URL syntax", 2, false},
      {lite, "ws://127.0.0.1:9222/devtools/browser/x", both,
       "--cdp-url drives an existing browser: it goes with --engine cdp, not lite", 2, false},
  };
  for (const auto& c : cases) {
    auto outcome = engine_unavailable_message(c.engine, c.cdp_url, c.binaries);
    auto* failure = std::get_if<EngineFailure>(&outcome);
    // Must be an ASSERT, because the checks below dereference the pointer, which is null when the
    // outcome holds a plan.
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->exit_code, c.exit_code) << c.message;
    EXPECT_EQ(failure->hint.has_value(), c.hinted) << c.message;
  }
  auto cdp_hint = std::get<EngineFailure>(engine_unavailable_message(cdp, {}, lite_only)).hint;
  EXPECT_EQ(cdp_hint,
            "install Google Chrome, Chromium or Microsoft Edge (or set "
            "VELKOR_CHROME=/path/to/chrome), or pass --cdp-url of a running browser");
  // Lightpanda, chosen when no engine is asked for, does not need the browser named.
  EXPECT_EQ(
      std::get<LaunchLightpanda>(plan(engine_unavailable_message(absent, {}, named_missing_lite)))
          .program,
      "/lp");
  // A valid --cdp-url wins over the programs found.
  auto connect = plan(engine_unavailable_message(absent, " http://127.0.0.1:9222 ", none));
  // The value had spaces around it and the set of programs was empty, so the text is trimmed
  // before parsing and connecting needs no installed browser.
  EXPECT_EQ(std::get<CdpUrl>(connect).scheme, CdpUrl::Scheme::Http);
}

TEST(EngineChoice, CdpUrlValues) {
  struct Case {
    std::string text;
    std::string outcome;  // "ws <host> <port>", "http <host> <port>" or the failure
  };
  // Trimming covers the no-break space as well as plain ones. A missing port becomes 80 for http,
  // and an IPv6 host keeps its brackets. In localhost:9222 the part before the colon reads as a
  // scheme, which leaves no host, hence that message rather than one about an unknown scheme.
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:9222/devtools/browser/x", "ws 127.0.0.1 9222"},
      {"  http://127.0.0.1:9222\u00a0", "http 127.0.0.1 9222"},
      {"http://127.0.0.1", "http 127.0.0.1 80"},
      {"http://[::1]:9222/", "http [::1] 9222"},
      {"localhost:9222", "--cdp-url localhost:9222 has no host"},
      {"https://127.0.0.1:9222",
       "--cdp-url https://127.0.0.1:9222: TLS endpoints are not supported; use ws:// or http:// "
       "(e.g. through an SSH tunnel)"},
      {"wss://h/x",
       "--cdp-url wss://h/x: TLS endpoints are not supported; use ws:// or http:// "
       "(e.g. through an SSH tunnel)"},
      {"ftp://host/", "--cdp-url ftp://host/: scheme ftp is not ws or http"},
      {"http://", "--cdp-url http:// is not a URL: invalid URL syntax"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cdp_url(c.text);
    std::string got;
    if (auto* url = std::get_if<CdpUrl>(&parsed)) {
      // Both alternatives are flattened into one string, so that a single column of the table can
      // hold either a parsed address or a failure message.
      got = std::string(url->scheme == CdpUrl::Scheme::Ws ? "ws " : "http ") + url->host + " " +
            std::to_string(url->port);
    } else {
      got = std::get<EngineFailure>(parsed).message;
      EXPECT_EQ(std::get<EngineFailure>(parsed).exit_code, 2);
    }
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(EngineChoice, ProgramDiscoveryReadsTheVariablesThenPath) {
  testing::TempDir dir("velkor-engine-programs");
  const auto lp = make_program(dir, "bin/lightpanda");
  const auto chrome = make_program(dir, "custom/chrome");
  fs::create_directories(dir.path() / "folder");
  dir.write("plain/lightpanda", "not executable");
  // Four entries: a relative name, a folder whose lightpanda is not executable, an empty entry,
  // and the folder with the real program. The search has to get past the first three to reach
  // bin/lightpanda.
  const std::string path =
      "relative:" + (dir.path() / "plain").string() + "::" + (dir.path() / "bin").string();

  // VELKOR_LIGHTPANDA names a folder here, which is not a file: that leaves a note and the search
  // goes on along PATH, so lp is still found. VELKOR_CHROME names a usable program and is taken as
  // it is.
  auto found = find_engine_binaries(env_of({{"VELKOR_LIGHTPANDA", (dir.path() / "folder").string()},
                                            {"VELKOR_CHROME", chrome.string()},
                                            {"PATH", path}}));
  EXPECT_EQ(found.lightpanda, lp);
  EXPECT_EQ(found.chrome, chrome);
  ASSERT_EQ(found.notes.size(), 1u);
  EXPECT_EQ(found.notes[0],
            "VELKOR_LIGHTPANDA=" + (dir.path() / "folder").string() + " is not a file");

  // The one note is about Lightpanda, and a bad VELKOR_LIGHTPANDA does not count as a refused
  // browser; chrome_refused is tied to VELKOR_CHROME, as the loop below shows.
  EXPECT_FALSE(found.chrome_refused);

  // A named browser that is not there is refused and said why.
  for (const auto& value : {(dir.path() / "missing").string(), (dir.path() / "folder").string()}) {
    auto named = find_engine_binaries(env_of({{"VELKOR_CHROME", value}, {"PATH", path}}));
    EXPECT_EQ(named.chrome_refused, "VELKOR_CHROME=" + value + " is not a file");
  }

  // An empty variable reads as unset: no note, and the search goes on.
  auto empty = find_engine_binaries(env_of({{"VELKOR_CHROME", ""}, {"PATH", "/nonexistent"}}));
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_FALSE(empty.chrome_refused);
  EXPECT_FALSE(empty.lightpanda);
  // A relative PATH entry yields nothing, so the result does not hang on the folder the program is
  // run from.
  EXPECT_EQ(find_on_path("lightpanda", env_of({{"PATH", "bin"}})), std::nullopt);
}

TEST(EngineChoice, CommandLinesAndTheDevtoolsLine) {
  // The value is compared without regard to case, and it has to be one of the accepted words:
  // "yes" leaves the sandbox on, just as "0" does.
  EXPECT_TRUE(no_sandbox_requested(env_of({{"VELKOR_CHROME_NO_SANDBOX", "TRUE"}})));
  EXPECT_TRUE(no_sandbox_requested(env_of({{"VELKOR_CHROME_NO_SANDBOX", "1"}})));
  EXPECT_FALSE(no_sandbox_requested(env_of({{"VELKOR_CHROME_NO_SANDBOX", "yes"}})));
  EXPECT_FALSE(no_sandbox_requested(env_of({{"VELKOR_CHROME_NO_SANDBOX", "0"}})));
  const auto args = chrome_args("/tmp/p", false);
  // The size is asserted first because the checks below index into the list; a shorter one would
  // be read past its end.
  ASSERT_EQ(args.size(), 24u);
  // Port 0 lets the system pick a free port, so the real one is known only from the line the
  // browser prints, which devtools_url_in_line reads.
  EXPECT_EQ(args.front(), "--remote-debugging-port=0");
  EXPECT_EQ(args[1], "--remote-debugging-address=127.0.0.1");
  EXPECT_EQ(args[20], "--user-data-dir=/tmp/p");
  EXPECT_EQ(args[21], "--enable-features=CDPScreenshotNewSurface");
  EXPECT_EQ(args[22], "--no-startup-window");
  EXPECT_EQ(args.back(), "about:blank");
  const auto sandboxless = chrome_args("/tmp/p", true);
  // The sandbox flag goes in at index 21, ahead of the trailing arguments, which moves
  // --no-startup-window from 22 to 23.
  EXPECT_EQ(sandboxless[21], "--no-sandbox");
  EXPECT_EQ(sandboxless[23], "--no-startup-window");

  using Args = std::vector<std::string>;
  // The hour-long --timeout is a default for when the variable is unset. Any given text replaces
  // it instead of adding to it, which is why the next call shows a single --timeout, of 60.
  EXPECT_EQ(lightpanda_args(9, std::nullopt),
            (Args{"serve", "--host", "127.0.0.1", "--port", "9", "--timeout", "3600"}));
  EXPECT_EQ(lightpanda_args(9, " --timeout 60  --log_level info "),
            (Args{"serve", "--host", "127.0.0.1", "--port", "9", "--timeout", "60", "--log_level",
                  "info"}));
  // Blank text still counts as given: it adds no arguments, yet the default --timeout is dropped.
  // Runs of spaces never produce empty arguments.
  EXPECT_EQ(lightpanda_args(9, "   "), (Args{"serve", "--host", "127.0.0.1", "--port", "9"}));

  EXPECT_EQ(devtools_url_in_line("DevTools listening on ws://127.0.0.1:1/devtools/browser/a"),
            "ws://127.0.0.1:1/devtools/browser/a");
  // Text before the marker and extra spaces after it are skipped, and the address ends at the next
  // space, so "trailing" is not part of it.
  EXPECT_EQ(devtools_url_in_line("[x] DevTools listening on  ws://h:2/x trailing"), "ws://h:2/x");
  EXPECT_FALSE(devtools_url_in_line("DevTools listening on http://127.0.0.1:1/"));
  EXPECT_FALSE(devtools_url_in_line("DevTools listening on ws:/"));
  EXPECT_FALSE(devtools_url_in_line("nothing here"));
}

TEST(JsonVersion, AnswersAreReadLeniently) {
  struct Case {
    std::string answer;
    std::string outcome;
  };
  // Holds the status line alone. Each case adds its own headers and blank line, so that a case can
  // also leave the blank line out.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // In the first case Content-Length says 40 while the object has 38 bytes, and the short body is
  // still accepted. Chunk size 22 is hexadecimal for the 34 bytes of its object. The 404 carries a
  // good object and fails all the same, as the status is judged first; "} {" has both braces but
  // in the wrong order, so it holds no object.
  const std::vector<Case> cases = {
      {ok + "Content-Length: 40\r\n\r\n{\"webSocketDebuggerUrl\": \"ws://h:1/x\"}", "ws://h:1/x"},
      {"HTTP/1.0 200\r\n\r\n{\"webSocketDebuggerUrl\":\"ws://h/\"}", "ws://h/"},
      // Chunk-size lines around the object, and no blank line after the headers.
      {ok + "Transfer-Encoding: "
            "chunked\r\n\r\n22\r\n{\"webSocketDebuggerUrl\":\"ws://c/\"}\r\n0\r\n\r\n",
       "ws://c/"},
      {ok + "X: 1\n{\"webSocketDebuggerUrl\":\"ws://n/\"}", "ws://n/"},
      {"HTTP/1.1 404 Not Found\r\n\r\n{\"webSocketDebuggerUrl\":\"ws://h/\"}",
       "/json/version answered HTTP/1.1 404 Not Found"},
      {"", "/json/version answered "},
      {ok + "\r\nno object", "no JSON in /json/version"},
      {ok + "\r\n} {", "no JSON in /json/version"},
      {ok + "\r\n{\"webSocketDebuggerUrl\":\"wss://h/\"}",
       "/json/version has no webSocketDebuggerUrl"},
      {ok + "\r\n{\"webSocketDebuggerUrl\":7}", "/json/version has no webSocketDebuggerUrl"},
  };
  for (const auto& c : cases) {
    auto url = parse_json_version(c.answer);
    EXPECT_EQ(url ? *url : url.error().text(), c.outcome) << c.answer;
  }
  // Both braces are there, so the object is found and it is the JSON parser that fails. Its own
  // wording follows the prefix, hence the comparison of the prefix alone.
  auto broken = parse_json_version(ok + "\r\n{\"a\": }");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("/json/version is not JSON: "))
      << broken.error().text();
}

// A one-shot HTTP peer: reads the request, writes the canned bytes (piece by piece, each in a
// write of its own after a short pause, so that they arrive in separate reads), then closes or
// holds the connection.
class CannedPeer {
 public:
  // Wraps a single answer as a one-piece list; an empty string thus becomes one empty piece, which
  // serve skips, giving a peer that never answers.
  CannedPeer(std::string answer, bool hold_open)
      : CannedPeer(std::vector<std::string>{std::move(answer)}, hold_open) {}
  // Port 0 takes any free port. The acceptor is bound and listening once constructed, so port() is
  // valid and a client may connect even before serve has started to accept.
  CannedPeer(std::vector<std::string> pieces, bool hold_open)
      : acceptor_(rt_.io(), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    // Started in the constructor body, when mutex_ and request_ already exist, since serve may run
    // on another thread at once. The pieces move into the coroutine, which keeps them alive while
    // they are written.
    asio::co_spawn(rt_.io(), serve(std::move(pieces), hold_open), asio::detached);
  }
  // The peer's task, which writes the request it read, runs on the runtime's threads until
  // they end.
  ~CannedPeer() { rt_.stop(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Returns a copy made under the lock, because serve fills request_ on a runtime thread. It is
  // empty until the request has been read.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  asio::awaitable<void> serve(std::vector<std::string> pieces, bool hold_open) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    std::string buffer(4096, '\0');
    // as_tuple turns a read error into a value instead of an exception: the count is then 0, the
    // stored request is empty, and the peer still goes on to answer.
    auto got =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    {
      std::lock_guard lock(mutex_);
      request_ = buffer.substr(0, std::get<1>(got));
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // The pause comes before each piece but the first, so a single answer goes out without
      // delay.
      if (i > 0) {
        asio::steady_timer pause(socket.get_executor(), 20ms);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (!pieces[i].empty())
        co_await asio::async_write(socket, asio::buffer(pieces[i]), asio::use_awaitable);
    }
    if (hold_open) {
      // Outlasts the client's wait of about 3 s, so a client that finishes in time did so without
      // seeing the connection close. Without the hold the coroutine returns and its socket closes.
      asio::steady_timer hold(socket.get_executor(), 30s);
      co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  // Declared first because acceptor_ is built on its io context; members are destroyed in reverse,
  // so the acceptor also goes before the runtime.
  Runtime rt_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::string request_;
};

TEST(JsonVersion, FetchesFromEndpointsThatCloseOrKeepTheConnection) {
  Runtime rt;
  // These are 62 bytes, and the chunked answer below has that size written out as 3e. Changing
  // this text means changing that number too.
  const std::string body = R"({"webSocketDebuggerUrl":"ws://127.0.0.1:5/devtools/browser/b"})";
  {
    // A browser keeps the connection open after a complete answer.
    CannedPeer peer(
        "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body,
        true);
    auto url = rt.run(fetch_json_version({"127.0.0.1", peer.port()}));
    EXPECT_EQ(url.value_or(url.error().text()), "ws://127.0.0.1:5/devtools/browser/b");
    EXPECT_EQ(peer.request(),
              "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                  "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  }
  {
    CannedPeer peer(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e\r\n" + body + "\r\n0\r\n\r\n",
        true);
    auto url = rt.run(fetch_json_version({"127.0.0.1", peer.port()}));
    EXPECT_EQ(url.value_or(url.error().text()), "ws://127.0.0.1:5/devtools/browser/b");
  }
  {
    CannedPeer peer("HTTP/1.1 404 Not Found\r\n\r\n", false);
    auto url = rt.run(fetch_json_version({"127.0.0.1", peer.port()}));
    EXPECT_EQ(url.value_or(""), "");
    EXPECT_EQ(url.error().text(), "/json/version answered HTTP/1.1 404 Not Found");
  }
  {
    // Accepts the connection and reads the request but sends nothing, so the fetch can end only by
    // its own time limit.
    CannedPeer silent("", true);
    const auto start = std::chrono::steady_clock::now();
    auto url = rt.run(fetch_json_version({"127.0.0.1", silent.port()}));
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(),
              "127.0.0.1:" + std::to_string(silent.port()) + " did not answer /json/version");
    // A lower bound just under 3 s: it tells a wait that ran out from a connection that failed
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  }
  // Nobody listens on this port, so connecting fails. The reason after the address is the system's
  // wording, and only the part before it is compared.
  const auto closed_port = free_local_port();
  ASSERT_TRUE(closed_port);
  auto refused = rt.run(fetch_json_version({"127.0.0.1", *closed_port}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().text().starts_with("127.0.0.1:" + std::to_string(*closed_port) + ": "))
      << refused.error().text();
}

// The body is what HTTP delimits, whatever else the connection carries: the chunks of a
// chunked answer joined without their size lines, and no byte past a Content-Length.
TEST(JsonVersion, ReadsTheBodyThatHttpDelimits) {
  Runtime rt;
  const std::string url = "ws://127.0.0.1:5/devtools/browser/b";
  const std::string body = R"({"webSocketDebuggerUrl":")" + url + R"("})";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The size line is hexadecimal, so 20 bytes are announced as 14.
  auto chunk = [](std::string_view text) {
    return fmt::format("{:x}\r\n{}\r\n", text.size(), text);
  };
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"several chunks, cut inside the object and arriving apart",
       {ok + "Transfer-Encoding: chu", "nked\r\n\r\n" + chunk(body.substr(0, 7)),
        chunk(body.substr(7, 20)) + chunk(body.substr(27, 1)),
        chunk(body.substr(28)) + "0\r\n\r\n"},
       url},
      {"a Content-Length shorter than what follows it",
       {ok + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
        R"({"webSocketDebuggerUrl":"ws://127.0.0.1:6/not/this"})"},
       url},
      {"a Content-Length that cuts the object",
       {ok + "Content-Length: 10\r\n\r\n" + body},
       "no JSON in /json/version"},
  };
  for (const auto& c : cases) {
    // The connection is held open, so the end of the body has to come from the size lines or the
    // Content-Length, not from the peer closing.
    CannedPeer peer(c.pieces, true);
    auto got = rt.run(fetch_json_version({"127.0.0.1", peer.port()}));
    EXPECT_EQ(got.value_or(got.error().text()), c.outcome) << c.name;
  }
}

// Lightpanda cannot be installed on the test machines; a stand-in that behaves like it (opens
// its port, answers /json/version, speaks DevTools) drives the launch path.
TEST(LightpandaLaunch, StartsServesAndClosesThroughTheStandIn) {
  testing::TempDir dir("velkor-fake-lightpanda");
  const fs::path program = VELKOR_FAKE_LIGHTPANDA;
  Runtime rt;
  for (const std::string& mode : {std::string("serve"), std::string("tcp-only")}) {
    const auto log = dir.path() / (mode + ".log");
    // The variable replaces the default --timeout and is split at spaces, so the path of the log
    // must not contain any.
    auto launched = rt.run(launch_engine(
        LaunchLightpanda(program),
        env_of({{"VELKOR_LIGHTPANDA_ARGS", "--mode " + mode + " --log " + log.string()}}),
        testing::kTestBrowserStartLimit));
    auto* failure = std::get_if<EngineFailure>(&launched);
    ASSERT_FALSE(failure) << failure->message;
    Engine engine = std::get<Engine>(std::move(launched));
    EXPECT_EQ(engine.kind, EngineKind::Lite);
    EXPECT_EQ(engine.info.kind, "lite");
    EXPECT_EQ(engine.info.product, "Lightpanda/fake");
    EXPECT_TRUE(engine.info.launched);
    EXPECT_FALSE(engine.info.screenshots);
    EXPECT_EQ(engine.info.binary, program.string());
    // Taken before close_engine, which the engine is moved into.
    const pid_t pid = engine.process->child.pid();
    rt.run(close_engine(std::move(engine)));
    // Signal 0 sends nothing and just asks whether the process exists. A child that has ended but
    // was not reaped would still be found, so this also checks that closing reaps it.
    EXPECT_NE(::kill(pid, 0), 0) << "the stand-in still runs";

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Nine arguments, from serve to the path of the log, and then one line for the environment
    // variable.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "serve");
    EXPECT_EQ(lines[2], "127.0.0.1");
    // Index 5 is where --timeout would stand by default, so this shows that the given arguments
    // took its place.
    EXPECT_EQ(lines[5], "--mode");
    EXPECT_EQ(lines[9], "LIGHTPANDA_DISABLE_TELEMETRY=true");
  }
  auto exited = rt.run(launch_engine(LaunchLightpanda(program),
                                     env_of({{"VELKOR_LIGHTPANDA_ARGS", "--mode exit"}})));
  auto* failure = std::get_if<EngineFailure>(&exited);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message,
            program.string() +
                " exited (exit status 3) before serving CDP:\nfake lightpanda: refusing to serve");
  EXPECT_EQ(failure->hint, kLightpandaHint);
  EXPECT_EQ(failure->exit_code, 3);
}

}  // namespace
}  // namespace velkor::engine
