#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>

#include "catalog/table.hpp"

namespace velkor::cli {
namespace {

constexpr std::string_view program_name = "velkor-test";
constexpr std::string_view program_version = VELKOR_VERSION;

constexpr std::string_view short_description =
    "Run Velkor's saved tests (.velkor/tests/*.velkor.js) headless, for CI and coding agents";

constexpr std::string_view long_description =
    "Run Velkor's saved tests (.velkor/tests/*.velkor.js) headless, without the Velkor app.\n"
    "\n"
    "Engines: lite (Lightpanda, if installed: no rendering, DOM snapshots instead of "
    "screenshots) or cdp (a Chrome/Chromium/Edge already installed, launched headless, or any "
    "DevTools endpoint with --cdp-url). No browser is ever downloaded.\n"
    "\n"
    "Exit codes: 0 all passed, 1 a test failed (or a guide export could not be written), 2 usage "
    "or config error (or a refused guide export target), 3 engine error.\n"
    "\n"
    "For agents: --reporter json prints NDJSON events (run_start, test_start, step_start, "
    "step_end, test_end, run_end) on stdout; a failed test_end carries the step, expected vs "
    "actual, the URL, a DOM excerpt and console errors.";

struct ValueName {
  std::string_view name;
  std::string_view help;
};

constexpr ValueName engine_values[] = {
    {"lite", "Lightpanda over CDP: fast, no rendering (DOM snapshots, no screenshots)"},
    {"cdp", "Chrome / Chromium / Edge over CDP: full fidelity and screenshots"}};
constexpr ValueName reporter_values[] = {
    {"pretty", "Human-readable, colored on a terminal (default)"},
    {"json", "NDJSON events on stdout, one per line"},
    {"junit", "junit.xml in --out"}};
constexpr ValueName record_values[] = {{"off", ""}, {"steps", ""}, {"actions", ""}, {"video", ""}};
constexpr ValueName guide_export_values[] = {
    {"azure-devops-wiki",
     "An Azure DevOps Wiki (git-backed `<project>.wiki`) folder: pages, `.attachments/`, "
     "`.order`"},
    {"docx", "One Word document with the screenshots embedded (for SharePoint, OneDrive, Teams)"},
    {"html", "One self-contained HTML page to copy into Microsoft Loop, Notion or Confluence"}};

template <std::size_t N>
std::vector<std::string> names_of(const ValueName (&values)[N]) {
  std::vector<std::string> out;
  for (const auto& v : values) out.emplace_back(v.name);
  return out;
}

template <std::size_t N>
std::size_t index_of(const ValueName (&values)[N], const std::string& name) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i].name == name) return i;
  return 0;  // the parser already refused any other name
}

// The help text of an option whose value comes from a set: its own text, then every
// accepted name (with its help where it has one) in code order.
template <std::size_t N>
std::string with_values(std::string_view help, const ValueName (&values)[N]) {
  std::string out(help);
  if (!out.empty()) out += "\n";
  out += "Possible values:";
  for (const auto& v : values) {
    out += "\n  - ";
    out += v.name;
    if (!v.help.empty()) {
      out += ": ";
      out += v.help;
    }
  }
  return out;
}

// A value set: exactly one of the names, compared byte for byte.
template <std::size_t N>
CLI::Validator one_of(const ValueName (&values)[N]) {
  return CLI::IsMember(names_of(values));
}

// Decimal digits after at most one "+", within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A replay's own default time limit, as --timeout-ms is given when it is left out.
std::string default_timeout() {
  return std::to_string(savedexec::kReplayTimeouts.default_ms);
}

// The option that turns an opt-in tool group on, as the tool gate's refusal names it.
std::string group_option_name(catalog::ToolGroup group) {
  return std::string(catalog::group_option(group)->option);
}

// Every option that takes one value or is a flag may be given once.
CLI::Option* once(CLI::Option* option) {
  return option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Repeatable options take exactly one value per occurrence.
CLI::Option* repeatable(CLI::Option* option) {
  return option->type_size(1)->allow_extra_args(false)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
}

// What the parser fills in; turned into the records once parsing succeeded.
struct Raw {
  std::string path = ".";
  std::string env, collection, engine, cdp_url, record, guide_export, guide_export_dir,
      guide_wiki_path, guide_export_title;
  std::string out = "velkor-test-results";
  std::string timeout = default_timeout();
  std::vector<std::string> tests, reporters, langs;
  bool bail = false, allow_fetch = false, allow_upload = false, allow_stream_send = false,
       guide_export_overwrite = false, json = false, probe = false;
  std::string help_topic;
};

struct Grammar {
  CLI::App app{std::string(short_description), std::string(program_name)};
  CLI::App* run = nullptr;
  CLI::App* list = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* help = nullptr;
  Raw run_raw, list_raw, doctor_raw, help_raw;
};

void add_path(CLI::App* sub, std::string& target, std::string_view help) {
  once(sub->add_option("path", target, std::string(help)))->type_name("PATH")->default_str(".");
}

void add_run_options(Grammar& g) {
  CLI::App* run = g.run;
  Raw& r = g.run_raw;
  add_path(run, r.path,
           "The project folder (or any folder inside it): the nearest one holding .velkor/");
  once(run->add_option("--env", r.env,
                       "An env of .velkor/config.json (default: each test's own, else defaultEnv)"))
      ->type_name("NAME");
  auto* test = repeatable(run->add_option("--test", r.tests, "Run only this test id (repeatable)"))
                   ->type_name("ID");
  auto* collection =
      once(run->add_option("--collection", r.collection,
                           "Run the tests of this collection of .velkor/config.json"))
          ->type_name("ID");
  collection->excludes(test);
  test->excludes(collection);
  once(run->add_option("--engine", r.engine,
                       with_values("lite (Lightpanda) or cdp (Chrome/Chromium/Edge). Default: lite "
                                   "if installed, else cdp",
                                   engine_values)))
      ->type_name("ENGINE")
      ->check(one_of(engine_values));
  once(run->add_option("--cdp-url", r.cdp_url,
                       "A DevTools endpoint to use instead of launching a browser: "
                       "ws://host:port/devtools/browser/… or http://host:port"))
      ->type_name("URL");
  repeatable(run->add_option("--reporter", r.reporters,
                             with_values("pretty (default), json (NDJSON on stdout) and/or junit "
                                         "(junit.xml in --out). Repeatable",
                                         reporter_values)))
      ->type_name("KIND")
      ->check(one_of(reporter_values));
  once(run->add_option("--out", r.out,
                       "Artifacts folder: <out>/<testId>/report.json, report.html, screenshots or "
                       "DOM snapshots; junit.xml"))
      ->type_name("DIR")
      ->default_str("velkor-test-results");
  once(run->add_option("--timeout-ms", r.timeout, "Time limit of each test, end to end"))
      ->type_name("MS")
      ->default_str(default_timeout())
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return parse_u64(value) ? "" : "not a decimal unsigned 64-bit integer: " + value;
          },
          "", ""));
  once(run->add_flag("--bail", r.bail,
                     "Stop at the first failing test (the rest are reported skipped)"));
  once(run->add_flag(group_option_name(catalog::ToolGroup::fetch), r.allow_fetch,
                     "Let tests call velkor.fetch (requests with the page's session, any method, "
                     "POST and DELETE included). Off by default: without this flag velkor.fetch "
                     "fails as a tool that is turned off"));
  once(run->add_flag(
      group_option_name(catalog::ToolGroup::upload), r.allow_upload,
      "Let tests call velkor.upload (put files of the project folder into a page's file input: no "
      "hidden files, nothing .gitignore matches, 25 MB a file). Off by default: without this flag "
      "velkor.upload fails as a tool that is turned off"));
  once(run->add_flag(
      group_option_name(catalog::ToolGroup::stream_send), r.allow_stream_send,
      "Let tests call velkor.streams.send (send a message on a WebSocket the page opened, as if "
      "the page sent it; every message is marked initiator agent in the message list and the "
      "report). Off by default: without this flag velkor.streams.send fails as a tool that is "
      "turned off"));
  once(run->add_option(
           "--record", r.record,
           with_values("Evidence recorded per test, over each test's own setting", record_values)))
      ->type_name("RECORD")
      ->check(one_of(record_values));
  repeatable(run->add_option(
                 "--lang", r.langs,
                 "Guide language (en, es, pl), repeatable or comma-separated: every test runs once "
                 "per language with no model, its guide in that language (captions and labels, "
                 "plus the texts of <test-id>.guide.json next to the test), and the browser's "
                 "locale set to it when the engine can. With more than one, the artifacts and the "
                 "guide export go to <dir>/<lang>/. With --record video, a guide run also gets "
                 "subtitles.vtt, subtitles.srt and, if ffmpeg is on PATH, guide.mp4"))
      ->type_name("CODE");
  auto* guide_export =
      once(run->add_option(
               "--guide-export", r.guide_export,
               with_values("After the run, export every test that produced a guide (velkor.test "
                           "with `guide`) in this format; needs --guide-export-dir. Tests without "
                           "a guide are skipped",
                           guide_export_values)))
          ->type_name("FORMAT")
          ->check(one_of(guide_export_values));
  auto* guide_dir =
      once(run->add_option("--guide-export-dir", r.guide_export_dir,
                           "Folder the guide export is written into (the root of the wiki repo "
                           "checkout, or the folder that gets the one docx or html file). "
                           "Required with --guide-export"))
          ->type_name("DIR");
  guide_export->needs(guide_dir);
  guide_dir->needs(guide_export);
  once(run->add_option("--guide-wiki-path", r.guide_wiki_path,
                       "azure-devops-wiki only: parent page titles the pages go under, "
                       "/-separated, e.g. \"Guides/Onboarding\" (no parent page file is written)"))
      ->type_name("PATH")
      ->needs(guide_export);
  once(run->add_option("--guide-export-title", r.guide_export_title,
                       "docx and html only: the document's title and file name (default: the "
                       "guide's title when one test is exported, else \"Guides\")"))
      ->type_name("TITLE")
      ->needs(guide_export);
  once(run->add_flag("--guide-export-overwrite", r.guide_export_overwrite,
                     "Replace files that already exist in --guide-export-dir (default: refuse "
                     "and write nothing)"))
      ->needs(guide_export);
}

void add_list_options(Grammar& g) {
  add_path(g.list, g.list_raw.path, "");
  once(g.list->add_flag("--json", g.list_raw.json,
                        "One JSON document on stdout instead of a table"));
}

void add_doctor_options(Grammar& g) {
  Raw& d = g.doctor_raw;
  add_path(g.doctor, d.path, "");
  once(g.doctor->add_option("--engine", d.engine, with_values("", engine_values)))
      ->type_name("ENGINE")
      ->check(one_of(engine_values));
  once(g.doctor->add_option("--cdp-url", d.cdp_url, ""))->type_name("URL");
  once(g.doctor->add_flag("--probe", d.probe,
                          "Also start the engine and check every DevTools capability a replay "
                          "uses, against a local page"));
  once(g.doctor->add_flag("--json", d.json, "One JSON document on stdout"));
}

// The first word of the line that is not an option (the subcommand, when it is one), or
// nothing; the top command has flags only, none takes a value.
std::string_view first_word(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (!args[i].starts_with("-")) return args[i];
  }
  return {};
}

// The grammar as far as `word` (the line's first word) needs it: the options of the named
// subcommand only, or of all of them for the help subcommand. Building every option is most
// of what a short command (--version, list) costs in the program itself.
void build(Grammar& g, std::string_view word) {
  g.app.set_version_flag("-V,--version",
                         std::string(program_name) + " " + std::string(program_version));
  g.app.set_help_flag("-h,--help", "Print help (--help also prints the long description)");
  // At most one subcommand; that there is one is checked after parsing, so that a word the
  // parser did not know is named before the missing subcommand is.
  g.app.require_subcommand(0, 1);
  g.run = g.app.add_subcommand("run", "Run saved tests");
  g.list = g.app.add_subcommand("list", "List the project's saved tests");
  g.doctor = g.app.add_subcommand(
      "doctor", "Check the project, its config and credentials, and which engines are available");
  g.help = g.app.add_subcommand("help", "Print this help, or the help of the given subcommand");
  g.help->add_option("subcommand", g.help_raw.help_topic, "The subcommand to describe")
      ->type_name("SUBCOMMAND")
      ->check(CLI::IsMember(std::vector<std::string>{"run", "list", "doctor", "help"}));
  const bool all = word == "help";
  if (all || word == "run") add_run_options(g);
  if (all || word == "list") add_list_options(g);
  if (all || word == "doctor") add_doctor_options(g);
}

// The subcommand the line names, or nothing.
CLI::App* named_subcommand(const Grammar& g, std::string_view word) {
  for (CLI::App* sub : {g.run, g.list, g.doctor, g.help})
    if (sub->get_name() == word) return sub;
  return nullptr;
}

bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

// The value name of a value-taking option, as the help shows it ("NAME" of "--env NAME").
std::string value_name_of(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  return type.substr(0, type.find(':'));  // without the value set the parser appends
}

// Three argument forms that the parser reads differently from this grammar, settled from the
// command's own options before it parses: "--opt=" gives the empty value (the parser would
// take the next argument instead); a value-taking option never takes a following option as
// its value ("--env --bail" lacks the env); a flag takes no value at all, not even "=true".
// Answers the list in the reversed order the parser takes; refusals are thrown as the
// parser's own errors.
std::vector<std::string> settled_arguments(const Grammar& g, const CLI::App* subcommand,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> out;
  const CLI::App* command = &g.app;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || !arg.starts_with("--") || arg == "--") {
      if (command == &g.app && subcommand && subcommand->check_name(arg)) command = subcommand;
      options_end |= arg == "--";
      out.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const CLI::Option* option = command->get_option_no_throw(name);
    if (!option) {
      out.push_back(arg);  // the parser names the unknown argument
      continue;
    }
    const bool is_flag = option->get_items_expected_max() == 0;
    const bool has_value = equals != std::string::npos;
    if (is_flag) {
      if (has_value)
        throw CLI::ArgumentMismatch(name + " takes no value, but was given \"" +
                                    arg.substr(equals + 1) + "\"");
      out.push_back(arg);
    } else if (has_value) {
      if (equals + 1 < arg.size()) {
        out.push_back(arg);
      } else {
        out.push_back(name);
        out.emplace_back();
      }
    } else if (i + 1 == args.size() || looks_like_option(args[i + 1])) {
      throw CLI::ArgumentMismatch::TypedAtLeast(name, 1, value_name_of(*option));
    } else {
      out.push_back(arg);
      out.push_back(args[++i]);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The parser names an option by its flag alone ("--env"); a refusal names it as the help
// shows it, with its value name ("--env <NAME>"). The names come from the failing command's
// own options. A refusal of unexpected arguments quotes them as typed and is left as it is.
std::string refusal_text(const CLI::ParseError& error, const CLI::App* command) {
  std::string text = error.what();
  if (command && !dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const auto is_name_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    std::string named;
    for (std::size_t i = 0; i < text.size();) {
      const bool starts_name =
          text.compare(i, 2, "--") == 0 && (i == 0 || !is_name_char(text[i - 1]));
      if (!starts_name) {
        named += text[i++];
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && is_name_char(text[end])) ++end;
      const std::string name = text.substr(i, end - i);
      named += name;
      const CLI::Option* option = command->get_option_no_throw(name);
      if (option && option->get_items_expected_max() > 0)
        named += " <" + value_name_of(*option) + ">";
      i = end;
    }
    text = std::move(named);
  }
  return "error: " + text + "\n\nRun with --help for more information.\n";
}

template <class E>
std::optional<E> enum_of(const std::string& given, auto& values) {
  if (given.empty()) return std::nullopt;
  return static_cast<E>(index_of(values, given));
}

RunArgs run_args(const Grammar& g) {
  const Raw& r = g.run_raw;
  RunArgs a;
  a.path = r.path;
  if (g.run->count("--env")) a.env = r.env;
  a.tests = r.tests;
  if (g.run->count("--collection")) a.collection = r.collection;
  if (g.run->count("--engine")) a.engine = enum_of<EngineKind>(r.engine, engine_values);
  if (g.run->count("--cdp-url")) a.cdp_url = r.cdp_url;
  for (const auto& k : r.reporters)
    a.reporters.push_back(static_cast<ReporterKind>(index_of(reporter_values, k)));
  a.out = r.out;
  a.timeout_ms = *parse_u64(r.timeout);
  a.bail = r.bail;
  a.allow_fetch = r.allow_fetch;
  a.allow_upload = r.allow_upload;
  a.allow_stream_send = r.allow_stream_send;
  if (g.run->count("--record")) a.record = enum_of<RecordMode>(r.record, record_values);
  for (const auto& value : r.langs) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = value.find(',', start);
      a.langs.push_back(value.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (g.run->count("--guide-export"))
    a.guide_export = enum_of<GuideExportFormat>(r.guide_export, guide_export_values);
  if (g.run->count("--guide-export-dir")) a.guide_export_dir = r.guide_export_dir;
  if (g.run->count("--guide-wiki-path")) a.guide_wiki_path = r.guide_wiki_path;
  if (g.run->count("--guide-export-title")) a.guide_export_title = r.guide_export_title;
  a.guide_export_overwrite = r.guide_export_overwrite;
  return a;
}

bool contains_arg(const std::vector<std::string>& args, std::string_view a) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == a) return true;
  }
  return false;
}

DoctorArgs doctor_args(const Grammar& g) {
  DoctorArgs d;
  d.path = g.doctor_raw.path;
  if (g.doctor->count("--engine"))
    d.engine = enum_of<EngineKind>(g.doctor_raw.engine, engine_values);
  if (g.doctor->count("--cdp-url")) d.cdp_url = g.doctor_raw.cdp_url;
  d.probe = g.doctor_raw.probe;
  d.json = g.doctor_raw.json;
  return d;
}

// What `help [command]` answers: the program's help, or the named command's.
CliError help_answer(Grammar& g) {
  const std::string& topic = g.help_raw.help_topic;
  if (topic.empty()) {
    // The program's own help: asking the command for it would describe the help
    // subcommand that was just parsed.
    g.app.description(std::string(long_description));
    return CliError{CliError::Kind::help,
                    g.app.get_formatter()->make_help(&g.app, std::string(program_name),
                                                     CLI::AppFormatMode::Normal)};
  }
  CLI::App* sub = g.app.get_subcommand(topic);
  return CliError{CliError::Kind::help, sub->help(std::string(program_name))};
}

}  // namespace

std::string_view engine_kind_name(EngineKind kind) {
  return engine_values[static_cast<std::size_t>(kind)].name;
}
std::string_view guide_export_format_name(GuideExportFormat format) {
  return guide_export_values[static_cast<std::size_t>(format)].name;
}

std::expected<Cli, CliError> parse_cli(const std::vector<std::string>& args) {
  // The version alone is answered as the parser would answer it, without building the parser
  // and unwinding the exception it answers with: those were most of the program's own time in
  // `--version`. Every other line, the version's other spellings among them, is parsed.
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    return std::unexpected(
        CliError{CliError::Kind::version,
                 std::string(program_name) + " " + std::string(program_version) + "\n"});
  }
  Grammar g;
  const std::string_view word = first_word(args);
  build(g, word);
  // Nothing to do is shown the whole help, as an error: a bare call is a mistake.
  if (args.size() <= 1) return std::unexpected(CliError{CliError::Kind::usage, g.app.help()});

  const CLI::App* command = named_subcommand(g, word);
  try {
    auto settled = settled_arguments(g, command, args);
    g.app.parse(settled);
    if (g.app.get_subcommands().empty()) throw CLI::RequiredError::Subcommand(1);
  } catch (const CLI::CallForHelp&) {
    if (contains_arg(args, "--help") && g.app.get_subcommands().empty())
      g.app.description(std::string(long_description));
    return std::unexpected(CliError{CliError::Kind::help, g.app.help()});
  } catch (const CLI::CallForVersion& e) {
    return std::unexpected(CliError{CliError::Kind::version, std::string(e.what()) + "\n"});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(CliError{CliError::Kind::usage, refusal_text(e, command)});
  }
  if (g.help->parsed()) return std::unexpected(help_answer(g));
  if (g.run->parsed()) return Cli{run_args(g)};
  if (g.list->parsed()) return Cli{ListArgs{g.list_raw.path, g.list_raw.json}};
  return Cli{doctor_args(g)};
}

}  // namespace velkor::cli
