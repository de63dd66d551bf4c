/*
 * Runs the program once per case with given arguments and checks its exit code, standard output
 * and standard error against literal text. Help that was asked for exits 0 on standard output,
 * while a usage error exits 2 and leaves standard output empty, unless JSON was requested. The
 * cases share no state, so their order is free.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "run_program.hpp"

namespace json = velkor::json;

using velkor::e2e::run_velkor_test;

TEST(CommandLine, NoArgumentsShowsHelpOnStandardError) {
  const auto run = run_velkor_test({});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.starts_with("Run Velkor's saved tests (.velkor/tests/*.velkor.js) headless, for CI "
                          "and coding agents\nUsage: velkor-test"))
      << run.err;
}

TEST(CommandLine, VersionAndHelp) {
  const auto version = run_velkor_test({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Compared whole, so this literal has to change together with the program's version.
  EXPECT_EQ(version.out, "velkor-test 0.2.13\n");
  const auto help = run_velkor_test({"help", "doctor"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(
      help.out.starts_with("Check the project, its config and credentials, and which engines are "
                           "available\nUsage: velkor-test doctor"));
  // help describes itself like any other subcommand.
  const auto help_help = run_velkor_test({"help", "help"});
  EXPECT_EQ(help_help.exit_code, 0) << help_help.err;
  EXPECT_TRUE(help_help.out.starts_with(
      "Print this help, or the help of the given subcommand\nUsage: velkor-test help"))
      << help_help.out;
  // --help wins over the options before it: even after "--reporter json" the answer is plain help
  // text and exit code 0.
  const auto run_help = run_velkor_test({"run", "--reporter", "json", "--help"});
  EXPECT_EQ(run_help.exit_code, 0);
  EXPECT_TRUE(run_help.out.starts_with("Run saved tests\n"));
}

TEST(CommandLine, UsageErrorsExitTwo) {
  // An option valid in one place is refused in another: --version works alone but not after run.
  const std::vector<std::vector<std::string>> cases = {{"lint"},
                                                       {"run", "--version"},
                                                       {"run", "--engine", "webkit"},
                                                       {"list", "--probe"},
                                                       {"doctor", "--engine", "chrome"}};
  for (const auto& args : cases) {
    const auto run = run_velkor_test(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
  }
  const auto engine = run_velkor_test({"run", "--engine", "webkit"});
  EXPECT_TRUE(engine.err.starts_with("error: --engine <ENGINE>: webkit not in {lite,cdp}\n"))
      << engine.err;
}

TEST(CommandLine, JsonReporterArgumentError) {
  // list does not take --reporter, yet the json value still decides the error's form: an event on
  // standard output.
  const auto run = run_velkor_test({"list", "--reporter", "json"});
  EXPECT_EQ(run.exit_code, 2);
  const auto event = json::Value::parse(run.out);
  EXPECT_EQ(event["type"], "run_end");
  EXPECT_EQ(event["exitCode"], 2);
  EXPECT_EQ(event["error"],
            (json::Value{{"kind", "usage"},
                         {"message", "The following argument was not expected: --reporter"}}));
  // Checked on the raw text, since the lookups by key above say nothing about which fields come
  // first.
  EXPECT_TRUE(run.out.starts_with("{\"schemaVersion\":1,\"ts\":"));
}
