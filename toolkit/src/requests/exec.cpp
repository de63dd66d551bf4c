/*
 * Runs one saved or edited request and turns the outcome into text and JSON. execute_request loads
 * the known project configs, picks the environment, resolves variables and secrets, then sends
 * through the tab or directly and masks the record that comes back. The formatting functions take
 * a finished record and do not send anything; request_run_text and request_run_data build on the
 * headline, repeat and details helpers. The list of secret values gathered before sending ties the
 * steps together: it masks the displayed request, the transport's error and the record. The
 * process-wide registry filled at the same point serves the later text and JSON.
 */
#include "requests/exec.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "pagelib/pagelib.hpp"
#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "requests/direct.hpp"
#include "requests/expect.hpp"
#include "requests/scope.hpp"
#include "requests/tab.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {

namespace {

// Each unit starts at its exact power of 1024, before rounding: 1023 gives "1023 B", 1536 gives
// "1.5 KB", and 1048575 still takes the KB branch and prints "1024.0 KB".
std::string body_size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576);
}

// The check text is the only sign of a status expectation, so request_run_ok depends on such
// checks starting with this word and a space.
bool is_status_result(const model::ExpectResult& result) {
  return result.check.starts_with("status ");
}

}  // namespace

// A stated status expectation replaces the default rule instead of adding to it: a 404 passes when
// the expectation matches 404, and a 200 then fails.
bool request_sample_ok(const model::Expect& expect, std::uint16_t status) {
  if (expect.status) return status_spec_matches(*expect.status, status);
  return status < 400;
}

// Failures are ruled out first: an error, no response, a failed repeat or one failed expectation.
// What remains is the status, where a passed status expectation lifts the below-400 rule. A 404
// with a passing "status 404" check is ok; the same 404 with only a passing body check is not.
bool request_run_ok(const model::RequestRunRecord& record) {
  if (record.error || !record.response) return false;
  if (record.stats && record.stats->failed != 0) return false;
  bool status_expected = false;
  for (const auto& result : record.expects) {
    if (!result.pass) return false;
    status_expected = status_expected || is_status_result(result);
  }
  return status_expected || record.response->status < 400;
}

namespace {

std::string mask_text(std::string_view text, const std::vector<std::string>& mask) {
  // The pattern masking leaves values under 3 characters alone; a run's own secrets are hidden
  // however short they are, so they are replaced first.
  std::string out(text);
  for (const auto& secret : mask) {
    if (!secret.empty()) util::replace_all(out, secret, project::secret_mask);
  }
  return project::mask_and_redact_text(out, mask);
}

void mask_in_place(std::string& text, const std::vector<std::string>& mask) {
  text = mask_text(text, mask);
}

void mask_in_place(std::optional<std::string>& text, const std::vector<std::string>& mask) {
  if (text) mask_in_place(*text, mask);
}

// Names are masked as well as values, since a variable can put a secret into either half of the
// pair.
void mask_in_place(std::vector<model::HeaderPair>& headers, const std::vector<std::string>& mask) {
  for (auto& [name, value] : headers) {
    mask_in_place(name, mask);
    mask_in_place(value, mask);
  }
}

// Runs once per secret reference, as the callback execute_request hands over. A keychain reference
// goes on to the resolver for whichever project folder is set; other kinds do so only when the
// folder is among the added roots.
Result<std::string> resolve_request_secret(const RequestRunArgs& args, bool added_project,
                                           const std::string& env_origin,
                                           const project::SecretRef& ref) {
  if (!args.project_folder)
    return fail("this request has no project folder to read its secrets from");
  if (added_project || ref.kind == project::SecretRef::Kind::keychain) {
    return project::resolve_secret(*args.project_folder, ref, env_origin,
                                   project::keychain_unavailable);
  }
  return fail(
      "refused: this project is not one you added in Velkor, so only keychain secrets are read "
      "from it (not environment variables or secrets.local.json). Add the folder in Velkor → "
      "Settings → Developer → Projects");
}

}  // namespace

// Masks text fields in place and leaves numbers alone, so the status, size and timings stay as
// recorded. The list is written out by hand: a new text field in the record has to be added here,
// or execute_request returns it without this masking.
void mask_run_record(model::RequestRunRecord& record, const std::vector<std::string>& mask) {
  mask_in_place(record.request.method, mask);
  mask_in_place(record.request.url, mask);
  mask_in_place(record.request.path, mask);
  mask_in_place(record.request.headers, mask);
  mask_in_place(record.request.body, mask);
  mask_in_place(record.env, mask);
  mask_in_place(record.target, mask);
  for (auto& sample : record.samples) mask_in_place(sample.error, mask);
  if (record.response) {
    mask_in_place(record.response->headers, mask);
    mask_in_place(record.response->body, mask);
    mask_in_place(record.response->location, mask);
    mask_in_place(record.response->remote_ip, mask);
  }
  for (auto& result : record.expects) {
    mask_in_place(result.check, mask);
    mask_in_place(result.detail, mask);
  }
  mask_in_place(record.error, mask);
  for (auto& note : record.notes) mask_in_place(note, mask);
}

// Walks added roots first, then client roots, then the request's own folder. The order matters
// because the first visit to a folder decides its group: one that is both an added and a client
// root counts as added. The own folder comes last so that its config is loaded even when neither
// list has it.
LoadedProjects load_known_projects(const RequestRunArgs& args) {
  LoadedProjects out;
  std::vector<project::ProjectConfig> others;
  std::vector<std::filesystem::path> walked;
  auto walk = [&](const std::filesystem::path& folder, bool added) {
    for (const auto& seen : walked) {
      if (util::same_path(seen, folder)) return;
    }
    walked.push_back(folder);
    auto loaded = project::load_project_config(folder);
    if (!loaded) {
      // An unreadable config clears the flag and the walk goes on, while a folder that simply has
      // no config is skipped below with the flag untouched.
      out.known.all_readable = false;
      return;
    }
    if (!*loaded) return;
    // The copy into own must come before the next statement, which moves the config away.
    if (args.project_folder && util::same_path(folder, *args.project_folder)) out.own = **loaded;
    (added ? out.known.added : others).push_back(std::move(**loaded));
  };
  for (const auto& root : args.added_roots) walk(root, true);
  for (const auto& root : args.client_roots) walk(root, false);
  if (args.project_folder) walk(*args.project_folder, false);
  // Added projects are copied because known.added is still needed by itself; the others are moved
  // in behind them.
  out.known.all = out.known.added;
  out.known.all.insert(out.known.all.end(), std::make_move_iterator(others.begin()),
                       std::make_move_iterator(others.end()));
  return out;
}

// args is taken by value so that it lives in the coroutine across the awaits. host is a reference
// and has to outlive the whole run.
Async<Result<model::RequestRunRecord>> execute_request(RequestRunArgs args, host::PageHost& host) {
  LoadedProjects loaded = load_known_projects(args);
  auto env = project::select_env(loaded.own, args.env);
  if (!env) co_return fail(std::move(env.error()));

  model::SavedRequest request = args.request;
  const model::Transport chosen = args.transport.value_or(request.transport);
  // Whatever is chosen other than tab becomes direct, so the code below has just two cases to tell
  // apart.
  request.transport =
      chosen == model::Transport::tab ? model::Transport::tab : model::Transport::direct;
  // An expectation given with the call replaces the saved one whole, with no merging of the two,
  // and is validated before use.
  if (args.expect) {
    if (auto valid = validate_expect(*args.expect); !valid)
      co_return fail(std::move(valid.error()));
    request.expect = *args.expect;
  }
  const VarScope scope = build_var_scope(loaded.own, *env, args.vars, make_builtin_values());
  std::vector<std::string> secret_names;
  // Collects only the secrets this request refers to; a secret that is in scope but not used does
  // not take part in the placement check.
  for (const auto& name : referenced_request_vars(request)) {
    auto it = scope.vars.find(name);
    if (it != scope.vars.end() && std::holds_alternative<project::SecretRef>(it->second)) {
      secret_names.push_back(name);
    }
  }
  if (!secret_names.empty()) {
    // Placement is checked before the resolver callback is passed on, so a misplaced secret ends
    // the run without its value having been read.
    if (auto placed = check_secret_placement(scope, request, *env, secret_names); !placed) {
      co_return fail(std::move(placed.error()));
    }
  }
  const std::string env_origin = *env ? util::url_origin((*env)->base_url) : std::string();
  bool added_project = false;
  if (args.project_folder) {
    for (const auto& root : args.added_roots) {
      added_project = added_project || util::same_path(root, *args.project_folder);
    }
  }
  // Called for both transports despite its name. Its result holds the resolved values that the
  // mask list and both renderings below are built from.
  auto resolved = check_tab_transport_vars(
      scope, request, [&](const std::string&, const project::SecretRef& ref) {
        return resolve_request_secret(args, added_project, env_origin, ref);
      });
  if (!resolved) co_return fail(std::move(resolved.error()));
  std::vector<std::string> mask = secret_mask_list(*resolved);
  // Registered before anything is sent, and kept after the run: whatever this process shows
  // later (logs, other tools' answers) must not carry these values either.
  if (auto registrable = registrable_secrets(mask); !registrable.empty()) {
    // The registry takes a bounded number of values, but the record of this run is still masked
    // with the full list in mask.
    redact::SecretRegistry::add_keeping_longest(redact::saved_requests_source, registrable,
                                                registered_request_secrets_limit);
  }

  PreparedRequest prepared;
  prepared.request = render_request(
      request, [&](std::string_view text) { return render_vars(resolved->values, text); });
  // The request is rendered twice: the one above carries the real values and is what gets sent,
  // this one is for showing. It is masked while variables are filled in and once more against the
  // mask list on the next statement.
  const RenderedRequest display = render_request(
      request, [&](std::string_view text) { return render_vars_masked(*resolved, text); });
  prepared.display = render_request_masked(display, mask);
  prepared.secret_names = secret_var_names(*resolved);
  prepared.expect = render_expect(request.expect, *resolved);
  prepared.mask = mask;
  prepared.projects = std::move(loaded.known);
  prepared.env = *env;

  Result<model::RequestRunRecord> result = fail("no transport");
  if (request.transport == model::Transport::tab) {
    result = co_await send_request_via_tab(prepared, args, host);
  } else {
    result = co_await send_request_direct(prepared, args, host);
  }
  // The error text can quote parts of the request, such as its URL, so it gets the same masking as
  // a record.
  if (!result) co_return fail(mask_text(result.error().text(), mask));
  // Whatever the transport or the host put into the record, no value of this run's secrets
  // leaves it, however short.
  mask_run_record(*result, mask);
  co_return result;
}

std::string format_repeat_line(const model::RepeatStats& stats) {
  const auto& s = stats.stats;
  std::string line = fmt::format("repeat {}: min {} · median {} · p95 {} · max {} ms · {} failed",
                                 s.n, no_decimals(s.min), no_decimals(s.median), no_decimals(s.p95),
                                 no_decimals(s.max), stats.failed);
  if (s.n >= 2) line += " (first cold)";
  return line;
}

// With a median of 120 ms, 1536 bytes and two passed expectations this gives "GET [local] 200 ·
// 120 ms · 1.5 KB · expects 2/2 PASS". PASS here covers the expectations only: a run with failed
// repeats can show it while request_run_ok returns false.
std::string format_run_headline(const model::RequestRunRecord& record) {
  std::string line = fmt::format("{} [{}]", record.request.method, record.target);
  if (!record.response) return line + " failed";
  const auto& response = *record.response;
  line += fmt::format(" {}", response.status);
  if (record.stats) line += fmt::format(" · {} ms", no_decimals(record.stats->stats.median));
  // Both figures are needed; if either is missing the whole bracket is left out.
  if (record.timings && record.timings->ttfb_ms && record.timings->dns_ms) {
    line += fmt::format(" (ttfb {}, dns {})", no_decimals(*record.timings->ttfb_ms),
                        no_decimals(*record.timings->dns_ms));
  }
  line += fmt::format(" · {}", body_size_text(response.size));
  if (response.redirected) line += " · redirected (not followed)";
  if (!record.expects.empty()) {
    std::size_t passed = 0;
    for (const auto& result : record.expects) passed += result.pass ? 1 : 0;
    line += fmt::format(" · expects {}/{} {}", passed, record.expects.size(),
                        passed == record.expects.size() ? "PASS" : "FAIL");
  }
  return line;
}

// A single sample has no spread to report, so it gives nothing, and callers leave the repeat line
// or member out.
std::optional<std::string> repeat_text(const model::RequestRunRecord& record) {
  if (!record.stats || record.stats->stats.n < 2) return std::nullopt;
  std::string text = format_repeat_line(*record.stats);
  if (record.stats->cold_extra_ms) {
    text += fmt::format(" · cold start ≈ +{} ms (connect + TLS, approx)",
                        no_decimals(*record.stats->cold_extra_ms));
  }
  return text;
}

// Each entry ends with a line feed, so the body can follow directly in request_run_text; the
// result is empty when there is nothing to report.
std::string run_details_text(const model::RequestRunRecord& record) {
  std::string text;
  if (record.error) text += fmt::format("error: {}\n", *record.error);
  if (record.response && record.response->redirected && record.response->location) {
    text += fmt::format("redirect location: {}\n", *record.response->location);
  }
  for (const auto& result : record.expects) {
    if (!result.pass) text += fmt::format("FAIL {}: {}\n", result.check, result.detail);
  }
  return text;
}

// The headline, repeat line, notes and names of failed checks stand outside the fence. The path,
// error, redirect location, failure details and body go inside it, because they can carry text the
// server chose. Registered secrets are masked last, over the joined text.
std::string request_run_text(const model::RequestRunRecord& record, std::size_t body_chars) {
  std::string text = format_run_headline(record);
  if (auto repeat = repeat_text(record)) text += "\n" + *repeat;
  for (const auto& note : record.notes) text += "\nnote: " + note;
  for (const auto& result : record.expects) {
    if (!result.pass)
      text += fmt::format("\nFAIL {} (what was found is in the block below)", result.check);
  }
  std::string block = fmt::format("request: {} {}\n", record.request.method, record.request.path);
  block += run_details_text(record);
  if (record.response && record.response->body) {
    const std::string& body = *record.response->body;
    // The limit counts characters while the comparison below is in bytes; a shorter piece means
    // something was cut. An empty piece adds neither body nor cut mark.
    const std::string_view piece = util::first_scalars(body, body_chars);
    if (!piece.empty()) {
      block += piece;
      if (piece.size() < body.size()) block += "\n… (cut)";
    }
  }
  text += "\n";
  text += pagelib::fence_untrusted_page_text(
      fmt::format("the request path and the response to {}", record.request.method), block);
  return redact::mask_registered_secrets(text);
}

// Keeps the full record and adds shortcuts at the top level. Without a response, status, size and
// body are null and headers is an empty object, so readers find the same keys either way; repeat
// and runId appear only when there is something to put in them.
json::Value request_run_data(const model::RequestRunRecord& record,
                             const std::optional<std::string>& run_id) {
  json::Value value = model::request_run_record_to_value(record);
  // Masking comes before the members are lifted out, so the copies are masked too. The headline
  // and repeat text are built from the record itself and therefore need their own masking below.
  redact::mask_registered_secrets_in_json(value);
  if (!value.is_object()) return nullptr;
  const json::Value* response = nullptr;
  // Points into value and is still used while keys are being added to value below, so it relies on
  // an object type that does not move its members on insertion.
  if (auto it = value.find("response"); it != value.end() && it->is_object()) response = &*it;
  auto response_member = [&](const char* name) -> json::Value {
    if (!response) return nullptr;
    auto it = response->find(name);
    return it == response->end() ? json::Value() : *it;
  };
  json::Value headers = json::Value::object();
  if (response) {
    if (auto it = response->find("headers"); it != response->end() && it->is_array()) {
      for (const auto& pair : *it) {
        if (pair.is_array() && pair.size() >= 2 && pair[0].is_string()) {
          // A repeated name keeps its last value: of two "set-cookie" pairs only the second is
          // found here, while the full list stays under response.
          headers[pair[0].get<std::string>()] = pair[1];
        }
      }
    }
  }
  json::Value ms = nullptr;
  // The lookup is tested first because at() throws on a missing path; a run without stats leaves
  // ms null.
  if (const auto pointer = json::Value::json_pointer("/stats/stats/median");
      value.contains(pointer)) {
    ms = value.at(pointer);
  }
  json::Value expects = json::Value::array();
  if (auto it = value.find("expects"); it != value.end()) expects = *it;

  value["status"] = response_member("status");
  value["ok"] = request_run_ok(record);
  value["ms"] = std::move(ms);
  value["size"] = response_member("size");
  value["body"] = response_member("body");
  value["headers"] = std::move(headers);
  value["expects"] = std::move(expects);
  value["headline"] = redact::mask_registered_secrets(format_run_headline(record));
  if (auto repeat = repeat_text(record)) value["repeat"] = redact::mask_registered_secrets(*repeat);
  if (run_id) value["runId"] = *run_id;
  return value;
}

}  // namespace velkor::requests
