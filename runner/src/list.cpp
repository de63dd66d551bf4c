/*
 * Loads a project and prints its environments, collections, tests and invalid files as text or
 * JSON. The command finds the root, loads the project and passes it to one of two builders, which
 * only read it and return the complete listing. Output is written after that, so a project that
 * cannot be found or loaded leaves the stream untouched.
 */
#include "list.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "json/value.hpp"
#include "project.hpp"
#include "util/text.hpp"

namespace velkor::runner {
namespace {

// Paths are shown as the platform gives them; a name that is not UTF-8 is shown lossily
// rather than breaking the document.
std::string path_text(const std::filesystem::path& p) {
  // Needed because JSON strings must be UTF-8 while a file name may hold other bytes.
  return util::utf8_lossy(p.string());
}

// An absent value becomes null, so its key is still present for readers of the document.
json::Value optional_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value viewport_json(const model::ViewportSpec& v) {
  json::Value out = {{"dpr", v.dpr},
                     {"height", v.height},
                     {"name", v.name},
                     {"touch", v.touch},
                     {"width", v.width}};
  // Unlike the optional texts of a test, this key is left out when there is no value.
  if (v.userAgent) out["userAgent"] = *v.userAgent;
  return out;
}

}  // namespace

std::expected<int, RunFailure> list_command(const cli::ListArgs& args, std::ostream& out) {
  auto root = find_project_root(args.path);
  if (!root) return std::unexpected(root.error());
  auto project = load_cli_project(*root);
  if (!project) return std::unexpected(project.error());
  if (args.json) {
    out << json::dump(list_json(*project)) << '\n';
  } else {
    out << list_text(*project) << '\n';
  }
  out.flush();
  return 0;
}

json::Value list_json(const TestProject& project) {
  const auto& config = project.config;
  json::Value envs = json::Value::array();
  for (const auto& [name, env] : config.envs) {
    envs.push_back({{"baseUrl", env.base_url.href},
                    {"name", name},
                    {"protected", project::env_is_protected(config, env)}});
  }
  json::Value tests = json::Value::array();
  // Created once from the project's root and shared by the credential checks of all tests.
  project::LocalSecrets local(project.root);
  for (const auto& t : project.tests) {
    const auto& meta = t.test.meta;
    json::Value collections = json::Value::array();
    // The configuration lists tests per collection, and this turns it round to collections per
    // test. The break keeps a collection from appearing twice when it names the same test twice.
    for (const auto& [id, collection] : config.collections) {
      for (const auto& test : collection.tests) {
        if (test == meta.id) {
          collections.push_back(id);
          break;
        }
      }
    }
    // A braced list of key and value pairs becomes a JSON object; the order written here does not
    // matter, as the keys come out sorted.
    tests.push_back({{"id", meta.id},
                     {"name", meta.name},
                     {"ticket", optional_text(meta.ticket)},
                     {"env", optional_text(meta.env)},
                     {"credentials", meta.credentials},
                     {"readOnly", t.read_only_approved},
                     {"record", saved::record_mode_name(meta.record)},
                     {"file", path_text(t.test.path)},
                     {"steps", saved::saved_test_step_names(t.test.source, 100)},
                     {"collections", std::move(collections)},
                     {"warnings", credential_problems(project, t, local)}});
  }
  json::Value collections = json::Value::array();
  for (const auto& [id, c] : config.collections) {
    json::Value entry = {{"id", id}, {"name", c.name}, {"tests", c.tests}};
    // Viewports and layoutCheck appear only when configured, so a reader must take a missing key
    // as none or false.
    if (!c.viewports.empty()) {
      json::Value viewports = json::Value::array();
      for (const auto& v : c.viewports) viewports.push_back(viewport_json(v));
      entry["viewports"] = std::move(viewports);
    }
    if (c.layout_check) entry["layoutCheck"] = true;
    collections.push_back(std::move(entry));
  }
  json::Value invalid = json::Value::array();
  for (const auto& f : project.invalid)
    invalid.push_back({{"file", path_text(f.file)}, {"error", f.error}});
  return {{"schemaVersion", 1},
          {"project", {{"root", path_text(project.root)}, {"name", project.name}}},
          {"defaultEnv", optional_text(config.default_env)},
          {"envs", std::move(envs)},
          {"collections", std::move(collections)},
          {"tests", std::move(tests)},
          {"invalid", std::move(invalid)},
          {"configWarnings", config.warnings}};
}

// Joins the project's texts raw and passes the whole through terminal_text at the single return,
// so a line added in between is covered too.
std::string list_text(const TestProject& project) {
  const auto& config = project.config;
  std::string out = project.name + " (" + path_text(project.root) + ")\n";
  if (!config.envs.empty()) {
    out += "envs: ";
    bool first = true;
    for (const auto& [name, env] : config.envs) {
      if (!first) out += " · ";
      first = false;
      out += name + " " + env.base_url.href;
      if (config.default_env && *config.default_env == name) out += ", default";
      if (project::env_is_protected(config, env)) out += ", protected";
    }
    out += "\n";
  }
  for (const auto& [id, c] : config.collections) {
    out += "collection " + id + ": ";
    // The separator goes before each id but the first, and a collection without tests still gets
    // its line.
    for (std::size_t i = 0; i < c.tests.size(); ++i) out += (i ? ", " : "") + c.tests[i];
    out += "\n";
  }
  // The longest id sets the column, so the subtraction below cannot wrap around. With "login" and
  // "checkout" the width is 8, and "login" gets 3 spaces of padding before the fixed two.
  std::size_t width = 0;
  for (const auto& t : project.tests) width = std::max(width, t.test.meta.id.size());
  for (const auto& t : project.tests) {
    const auto& meta = t.test.meta;
    out += "  " + meta.id + std::string(width - meta.id.size(), ' ') + "  " + meta.name;
    // Collected first so that the brackets appear only when there is something to show, for
    // example "[readOnly, env staging]".
    std::vector<std::string> notes;
    if (t.read_only_approved) notes.emplace_back("readOnly");
    if (meta.env) notes.push_back("env " + *meta.env);
    if (meta.ticket) notes.push_back(*meta.ticket);
    if (!notes.empty()) {
      out += "  [";
      for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "") + notes[i];
      out += "]";
    }
    out += "\n";
  }
  for (const auto& f : project.invalid)
    out += "  invalid " + path_text(f.file) + ": " + f.error + "\n";
  // Counts the loaded tests only, not the invalid files listed above: "0 tests", "1 test", "2
  // tests".
  const std::size_t n = project.tests.size();
  out += std::to_string(n) + " test" + (n == 1 ? "" : "s");
  // Names, tickets, envs and file errors are the project's own texts, shown in a terminal.
  return util::terminal_text(out);
}

}  // namespace velkor::runner
