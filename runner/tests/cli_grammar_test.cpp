/*
 * These tests pin the command-line grammar by handing whole argument vectors to parse_cli and
 * comparing what comes back. A successful parse is read out of the variant in command as RunArgs,
 * ListArgs or DoctorArgs. Refusals, help and version text come back on the error side, told apart
 * by CliError::kind. The small helpers at the top add the program name and unwrap one side or the
 * other, so a test states just the words a user would type. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "cli.hpp"

using namespace velkor::cli;

namespace {

// The parser expects the program name in front, as in a real argv, so {"run"} becomes
// {"velkor-test", "run"}.
std::vector<std::string> argv_of(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"velkor-test"};
  args.insert(args.end(), rest);
  return args;
}

// Parses a command line that has to be a valid run command. The checks here are not fatal: when
// the parse fails, the failure is recorded and default RunArgs are returned, so the caller's later
// comparisons still execute and may report further mismatches that merely follow from the first
// one.
RunArgs run_of(std::initializer_list<std::string> rest) {
  auto cli = parse_cli(argv_of(rest));
  EXPECT_TRUE(cli) << (cli ? "" : cli.error().text);
  // Leaving here keeps the lines below from dereferencing a result that holds no command.
  if (!cli) return {};
  EXPECT_TRUE(std::holds_alternative<RunArgs>(cli->command));
  // std::get throws std::bad_variant_access if the words selected another subcommand; the check
  // before it records that mismatch first.
  return std::get<RunArgs>(cli->command);
}

// Parses a command line that must not yield a command, which includes help and version requests as
// well as mistakes. If a command is parsed after all, the failure is recorded and an empty
// CliError returned, because error() can't be read from a result that holds a value.
CliError error_of(std::initializer_list<std::string> rest) {
  auto cli = parse_cli(argv_of(rest));
  EXPECT_FALSE(cli);
  return cli ? CliError{} : cli.error();
}

}  // namespace

TEST(CliGrammar, RunDefaults) {
  // The whole struct is compared, so a field that the parser changes without being asked shows up
  // here, provided RunArgs equality covers it.
  EXPECT_EQ(run_of({"run"}), RunArgs{});
  const RunArgs defaults;
  // The comparison above holds whatever the struct's own defaults are. These literals fix the
  // actual values, so changing a default in RunArgs has to be done here too.
  EXPECT_EQ(defaults.path, ".");
  EXPECT_EQ(defaults.out, "velkor-test-results");
  EXPECT_EQ(defaults.timeout_ms, 120000u);
}

TEST(CliGrammar, RunValues) {
  // One long command line sets the options together, mixing the "--name value" and "--name=value"
  // spellings, and repeats the options that may occur more than once.
  const RunArgs a = run_of({"run",
                            "shop",
                            "--env=staging",
                            "--test",
                            "a,b",
                            "--test",
                            "a",
                            "--engine",
                            "cdp",
                            "--cdp-url",
                            "http://127.0.0.1:9222",
                            "--reporter",
                            "json",
                            "--reporter=junit",
                            "--reporter",
                            "junit",
                            "--out",
                            "o",
                            "--timeout-ms",
                            "+5",
                            "--bail",
                            "--allow-fetch",
                            "--allow-upload",
                            "--allow-stream-send",
                            "--record",
                            "video",
                            "--lang",
                            "es,pl",
                            "--lang=en",
                            "--lang",
                            "ES",
                            "--guide-export",
                            "html",
                            "--guide-export-dir",
                            "D",
                            "--guide-wiki-path",
                            "A/B",
                            "--guide-export-title",
                            "T",
                            "--guide-export-overwrite"});
  EXPECT_EQ(a.path, "shop");
  EXPECT_EQ(a.env, "staging");
  // A comma does not split a test id: "a,b" stays one entry, and the second --test appends "a".
  // --lang behaves differently, as checked further down.
  EXPECT_EQ(a.tests, (std::vector<std::string>{"a,b", "a"}));
  EXPECT_EQ(a.engine, EngineKind::cdp);
  EXPECT_EQ(a.cdp_url, "http://127.0.0.1:9222");
  // Reporters keep the order they were given in, and the repeated junit is kept as a second entry
  // instead of being merged.
  EXPECT_EQ(a.reporters, (std::vector<ReporterKind>{ReporterKind::json, ReporterKind::junit,
                                                    ReporterKind::junit}));
  EXPECT_EQ(a.out, "o");
  // A leading plus sign is accepted in the number, so "+5" gives 5; a minus sign is refused in the
  // table of errors.
  EXPECT_EQ(a.timeout_ms, 5u);
  EXPECT_TRUE(a.bail && a.allow_fetch && a.allow_upload && a.allow_stream_send &&
              a.guide_export_overwrite);
  EXPECT_EQ(a.record, RecordMode::video);
  // Each --lang value is split at commas and appended: "es,pl" gives two entries, then "en", then
  // "ES", four in all. Letter case is kept, so "ES" stands beside "es" and is not folded into it.
  EXPECT_EQ(a.langs, (std::vector<std::string>{"es", "pl", "en", "ES"}));
  EXPECT_EQ(a.guide_export, GuideExportFormat::html);
  EXPECT_EQ(a.guide_export_dir, "D");
  EXPECT_EQ(a.guide_wiki_path, "A/B");
  EXPECT_EQ(a.guide_export_title, "T");

  // Zero is a valid value and arrives as 0; it is not replaced by the default of 120000.
  EXPECT_EQ(run_of({"run", "--timeout-ms", "0"}).timeout_ms, 0u);
  // This is 2^64 - 1, the largest value that fits. The next integer, ending in 616, appears among
  // the refusals, so the two cases together hold the upper bound in place.
  EXPECT_EQ(run_of({"run", "--timeout-ms", "18446744073709551615"}).timeout_ms, UINT64_MAX);
  // The grammar sets no relation between --engine and --cdp-url: the address is accepted along
  // with lite and leaves the engine as chosen.
  EXPECT_EQ(run_of({"run", "--engine", "lite", "--cdp-url", "ws://x"}).engine, EngineKind::lite);
  EXPECT_EQ(run_of({"run", "--collection", "smoke"}).collection, "smoke");
  // Nothing after the equals sign still counts as a value, an empty one. That differs from "--env"
  // followed by another option, which is refused as a missing value.
  EXPECT_EQ(run_of({"run", "--env="}).env, "");
  // Empty pieces survive the split: "es," gives "es" and "", and the separate empty word adds one
  // more "", which makes three entries.
  EXPECT_EQ(run_of({"run", "--lang", "es,", "--lang", ""}).langs,
            (std::vector<std::string>{"es", "", ""}));
  // One value per occurrence: the next word is the project path, not a second id.
  EXPECT_EQ(run_of({"run", "--test", "a", "shop"}).path, "shop");
}

// Every refusal names the argument it refuses as the help shows it (with its value name), and
// the offending value or the accepted ones where there are.
TEST(CliGrammar, EveryRefusalNamesWhatItRefuses) {
  // One row of the table: the words after the program name, and the middle part of the expected
  // message. The loop below adds the fixed beginning and ending, so rows must not include them.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Some rows differ by very little on purpose. "--timeout-ms=-1" reaches the number check and is
  // refused as not a decimal, while "--timeout-ms" followed by "-1" takes the second word for an
  // option and reports a missing value. "Lite" fails because value names are case-sensitive, and
  // "json,junit" because a reporter value is not split at commas. The --test and --collection pair
  // gives the same message in both orders.
  const Case cases[] = {
      // Arguments the command does not have, and no subcommand.
      {{"--colour"}, "The following argument was not expected: --colour"},
      {{"--colour", "run"}, "The following argument was not expected: --colour"},
      {{"--json"}, "The following argument was not expected: --json"},
      {{"lint"}, "The following argument was not expected: lint"},
      {{"--"}, "A subcommand is required"},
      {{"run", "--colour"}, "The following argument was not expected: --colour"},
      {{"run", "-x"}, "The following argument was not expected: -x"},
      {{"run", "--version"}, "The following argument was not expected: --version"},
      {{"run", "a", "b"}, "The following argument was not expected: b"},
      {{"list", "--probe"}, "The following argument was not expected: --probe"},
      {{"list", "--engine", "lite"}, "The following argument was not expected: --engine"},
      {{"list", "--reporter", "json"}, "The following argument was not expected: --reporter"},
      {{"list", "a", "b"}, "The following argument was not expected: b"},
      {{"doctor", "a", "b"}, "The following argument was not expected: b"},
      {{"help", "run", "extra"}, "The following argument was not expected: extra"},
      {{"help", "lint"}, "subcommand: lint not in {run,list,doctor,help}"},
      // Values outside a value set, listed in code order.
      {{"run", "--engine", "Lite"}, "--engine <ENGINE>: Lite not in {lite,cdp}"},
      {{"run", "--engine", "chrome"}, "--engine <ENGINE>: chrome not in {lite,cdp}"},
      {{"doctor", "--engine", "chrome"}, "--engine <ENGINE>: chrome not in {lite,cdp}"},
      {{"run", "--guide-export", "pdf"},
       "--guide-export <FORMAT>: pdf not in {azure-devops-wiki,docx,html}"},
      {{"run", "--reporter", "json,junit"},
       "--reporter <KIND>: json,junit not in {pretty,json,junit}"},
      {{"run", "--record", "never"}, "--record <RECORD>: never not in {off,steps,actions,video}"},
      {{"run", "--record", "always"}, "--record <RECORD>: always not in {off,steps,actions,video}"},
      // Values that are not a decimal unsigned 64-bit integer.
      {{"run", "--timeout-ms", "2s"},
       "--timeout-ms <MS>: not a decimal unsigned 64-bit integer: 2s"},
      {{"run", "--timeout-ms=-1"}, "--timeout-ms <MS>: not a decimal unsigned 64-bit integer: -1"},
      {{"run", "--timeout-ms", ""}, "--timeout-ms <MS>: not a decimal unsigned 64-bit integer: "},
      {{"run", "--timeout-ms", "1.5"},
       "--timeout-ms <MS>: not a decimal unsigned 64-bit integer: 1.5"},
      {{"run", "--timeout-ms", "18446744073709551616"},
       "--timeout-ms <MS>: not a decimal unsigned 64-bit integer: 18446744073709551616"},
      // Relations between options.
      {{"run", "--collection", "smoke", "--test", "login"},
       "--test <ID> excludes --collection <ID>"},
      {{"run", "--test", "login", "--collection", "smoke"},
       "--test <ID> excludes --collection <ID>"},
      {{"run", "--guide-export", "docx"},
       "--guide-export <FORMAT> requires --guide-export-dir <DIR>"},
      {{"run", "--guide-export-dir", "D"},
       "--guide-export-dir <DIR> requires --guide-export <FORMAT>"},
      {{"run", "--guide-export-title", "T"},
       "--guide-export-title <TITLE> requires --guide-export <FORMAT>"},
      {{"run", "--guide-wiki-path", "A"},
       "--guide-wiki-path <PATH> requires --guide-export <FORMAT>"},
      {{"run", "--guide-export-overwrite"},
       "--guide-export-overwrite requires --guide-export <FORMAT>"},
      // A second occurrence of a single-valued option or of a flag.
      {{"run", "--env", "a", "--env", "b"}, "--env <NAME>: At Most 1 required but received 2"},
      {{"run", "--bail", "--bail"}, "--bail: At Most 1 required but received 2"},
      // A value given to a flag, whatever it is.
      {{"run", "--bail=no"}, "--bail takes no value, but was given \"no\""},
      {{"run", "--bail=true"}, "--bail takes no value, but was given \"true\""},
      {{"run", "--bail=yes"}, "--bail takes no value, but was given \"yes\""},
      {{"run", "--bail="}, "--bail takes no value, but was given \"\""},
      {{"list", "--json=1"}, "--json takes no value, but was given \"1\""},
      {{"doctor", "--probe=yes"}, "--probe takes no value, but was given \"yes\""},
      {{"--version=2"}, "--version takes no value, but was given \"2\""},
      // A value-taking option without its value: at the end, or before another option.
      {{"run", "--out"}, "--out <DIR>: 1 required DIR missing"},
      {{"run", "--env", "--bail"}, "--env <NAME>: 1 required NAME missing"},
      {{"run", "--env", "--"}, "--env <NAME>: 1 required NAME missing"},
      {{"run", "--test", "--bail"}, "--test <ID>: 1 required ID missing"},
      {{"run", "--lang", "-x"}, "--lang <CODE>: 1 required CODE missing"},
      {{"run", "--timeout-ms", "-1"}, "--timeout-ms <MS>: 1 required MS missing"},
      {{"doctor", "--engine"}, "--engine <ENGINE>: 1 required ENGINE missing"},
      {{"doctor", "--cdp-url", "--json"}, "--cdp-url <URL>: 1 required URL missing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"velkor-test"};
    // This does the work of argv_of by hand, since that helper takes an initializer_list and a row
    // stores a vector.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto cli = parse_cli(args);
    // This check is fatal because the next lines read error(), which requires a failed parse. A
    // row that parses therefore ends the loop, and the rows after it are not tried; the streamed
    // text tells which row it was.
    ASSERT_FALSE(cli) << c.error;
    EXPECT_EQ(cli.error().kind, CliError::Kind::usage) << c.error;
    // The full text is compared, including the blank line and the final newline, so any change in
    // the surrounding wording fails every row.
    EXPECT_EQ(cli.error().text,
              "error: " + c.error + "\n\nRun with --help for more information.\n");
  }
}

TEST(CliGrammar, ListAndDoctor) {
  auto list = parse_cli(argv_of({"list"}));
  // A fatal check, since dereferencing a result without a value would be undefined behaviour.
  ASSERT_TRUE(list);
  // Without arguments the project path is the current directory and JSON output is off.
  EXPECT_EQ(std::get<ListArgs>(list->command), (ListArgs{".", false}));
  auto shop = parse_cli(argv_of({"list", "../shop", "--json"}));
  EXPECT_EQ(std::get<ListArgs>(shop->command), (ListArgs{"../shop", true}));

  // The project path comes last here: a positional word is accepted after the options as well as
  // before them.
  auto doctor = parse_cli(argv_of({"doctor", "--engine", "cdp", "--cdp-url",
                                   "http://127.0.0.1:9222", "--probe", "--json", "proj"}));
  ASSERT_TRUE(doctor);
  EXPECT_EQ(
      std::get<DoctorArgs>(doctor->command),
      (DoctorArgs{"proj", EngineKind::cdp, std::string("http://127.0.0.1:9222"), true, true}));
  // An empty address is a value in both spellings, as its own empty word and as nothing after the
  // equals sign. Neither is reported as missing, and neither falls back to a default address.
  auto bare = parse_cli(argv_of({"doctor", "--cdp-url", ""}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<DoctorArgs>(bare->command).cdp_url, "");
  auto joined = parse_cli(argv_of({"doctor", "--cdp-url="}));
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<DoctorArgs>(joined->command).cdp_url, "");
}

TEST(CliGrammar, HelpAndVersion) {
  // The program name alone is a usage error whose text is a help page listing the subcommands. The
  // lone "--" in the table of refusals gets the short "A subcommand is required" message instead.
  auto none = parse_cli({"velkor-test"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CliError::Kind::usage);
  EXPECT_NE(none.error().text.find("Subcommands:"), std::string::npos);

  // A version request comes back through the error side although nothing went wrong; its kind is
  // what sets it apart from a mistake. The text carries its own newline.
  const CliError version = error_of({"--version"});
  EXPECT_EQ(version.kind, CliError::Kind::version);
  // The version number is written out here, for -V below and again in the tests of cli_main, so
  // raising it means changing all of these places.
  EXPECT_EQ(version.text, "velkor-test 0.2.13\n");
  EXPECT_EQ(error_of({"-V"}).text, "velkor-test 0.2.13\n");

  // -h and --help are not synonyms at program level: the short form opens with a one-line summary,
  // the long form with a different sentence followed by the paragraphs on engines and agents.
  const CliError short_help = error_of({"-h"});
  EXPECT_EQ(short_help.kind, CliError::Kind::help);
  EXPECT_TRUE(short_help.text.starts_with(
      "Run Velkor's saved tests (.velkor/tests/*.velkor.js) headless, for CI and coding agents\n"));
  const CliError long_help = error_of({"--help"});
  EXPECT_TRUE(
      long_help.text.starts_with("Run Velkor's saved tests (.velkor/tests/*.velkor.js) headless, "
                                 "without the Velkor app.\n\nEngines: "));
  EXPECT_NE(long_help.text.find("\n\nFor agents: --reporter json prints NDJSON events"),
            std::string::npos);

  // Help asked for after other valid options still yields the help of run, not a parsed command.
  const CliError run_help = error_of({"run", "--reporter", "json", "--help"});
  EXPECT_EQ(run_help.kind, CliError::Kind::help);
  // Fragments are searched for separately, so the layout between them can change freely, and one
  // missing piece does not stop the others from being checked. The defaults shown, such as 120000
  // for the timeout, repeat the values pinned in RunDefaults.
  for (const char* fragment :
       {"Run saved tests", "--engine ENGINE",
        "- lite: Lightpanda over CDP: fast, no rendering (DOM snapshots, no screenshots)",
        "--out DIR=velkor-test-results", "--timeout-ms MS=120000", "PATH=.", "- video",
        "- azure-devops-wiki: An Azure DevOps Wiki (git-backed `<project>.wiki`) folder: pages, "
        "`.attachments/`, `.order`"})
    EXPECT_NE(run_help.text.find(fragment), std::string::npos) << fragment;

  // "help doctor" is the second way to reach a subcommand's page and has the same kind as --help.
  const CliError doctor_help = error_of({"help", "doctor"});
  EXPECT_EQ(doctor_help.kind, CliError::Kind::help);
  for (const char* fragment :
       {"Check the project, its config and credentials, and which engines are available",
        "--engine ENGINE", "--cdp-url URL", "One JSON document on stdout",
        "Also start the engine and check every DevTools capability a replay uses, against a local "
        "page"})
    EXPECT_NE(doctor_help.text.find(fragment), std::string::npos) << fragment;
  // The ending "instead of a table" matters: the shorter phrase before it also occurs in doctor's
  // help and would not tell the two pages apart.
  EXPECT_NE(error_of({"help", "list"}).text.find("One JSON document on stdout instead of a table"),
            std::string::npos);
  // Without a topic, the program's own help.
  const CliError program_help = error_of({"help"});
  EXPECT_EQ(program_help.kind, CliError::Kind::help);
  // "help" alone gives exactly the --help text, not the shorter -h text.
  EXPECT_EQ(program_help.text, long_help.text);

  // An unknown topic is a mistake, not a help request, so its kind must be usage; the message
  // itself is checked in the table of refusals.
  EXPECT_EQ(error_of({"help", "lint"}).kind, CliError::Kind::usage);

  // help describes itself like any other subcommand.
  const CliError help_help = error_of({"help", "help"});
  EXPECT_EQ(help_help.kind, CliError::Kind::help);
  for (const char* fragment :
       {"Print this help, or the help of the given subcommand", "The subcommand to describe"})
    EXPECT_NE(help_help.text.find(fragment), std::string::npos) << fragment;
  // npos here means absent: options of other subcommands must not leak into this page.
  EXPECT_EQ(help_help.text.find("--engine"), std::string::npos);
}
