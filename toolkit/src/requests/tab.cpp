#include "requests/tab.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "pagefetch/pagefetch.hpp"
#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "requests/direct.hpp"
#include "requests/expect.hpp"
#include "requests/limits.hpp"
#include "requests/stats.hpp"
#include "requests/target.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

constexpr std::size_t host_error_chars = 500;

const json::Value* tab_member(const json::Value& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

bool flag(const json::Value& value, const char* name) {
  const json::Value* found = tab_member(value, name);
  return found && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> origin_of(std::string_view address) {
  auto url = util::parse_url(address);
  if (!url) return std::nullopt;
  return util::ascii_origin(*url);
}

// The tab's address now, read before every send. Only the address: whether the document is
// still loading does not matter to the origin check, and asking the page for it would cost
// every send another round trip. A host that cannot answer still lists its tabs.
Async<std::optional<std::string>> current_tab_url(host::PageHost& host, const std::string& tab_id) {
  auto url = co_await host.tab_url(tab_id);
  if (url) co_return std::move(*url);
  for (auto& tab : co_await host.enumerate_tabs()) {
    if (tab.id == tab_id) co_return std::move(tab.url);
  }
  co_return std::nullopt;
}

ConfirmPrompt tab_write_prompt(const pagefetch::PageFetchSpec& spec, const std::string& env) {
  ConfirmPrompt prompt;
  prompt.kind = ConfirmPrompt::Kind::protected_write;
  prompt.method = spec.method;
  auto url = util::parse_url(spec.url);
  prompt.target =
      spec.expect_origin + std::string(util::first_scalars(url ? url->path : std::string(), 200));
  prompt.body_size = spec.body ? spec.body->size() : 0;
  prompt.env = env;
  return prompt;
}

}  // namespace

SampleOutcome read_tab_fetch_answer(const json::Value& answer,
                                    const std::vector<std::string>& mask) {
  SampleOutcome outcome;
  auto& response = outcome.response;
  if (const json::Value* status = tab_member(answer, "status");
      status && status->is_number_integer() && status->get<std::int64_t>() >= 0 &&
      status->get<std::int64_t>() < 65536) {
    response.status = static_cast<std::uint16_t>(status->get<std::int64_t>());
  }
  if (const json::Value* headers = tab_member(answer, "headers"); headers && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      response.headers.emplace_back(
          name, value.is_string()
                    ? project::mask_and_redact_text(value.get_ref<const std::string&>(), mask)
                    : std::string());
    }
  }
  if (const json::Value* body = tab_member(answer, "body"); body && body->is_string()) {
    response.body = redact::mask_registered_secrets(
        project::mask_and_redact_text(body->get_ref<const std::string&>(), mask));
    response.size = response.body->size();
  }
  response.binary = !response.body && tab_member(answer, "bodyNote");
  response.truncated = flag(answer, "truncated");
  response.redirected = flag(answer, "redirected");
  if (const json::Value* ms = tab_member(answer, "durationMs"); ms && ms->is_number()) {
    outcome.timings.total_ms = ms->get<double>();
  }
  return outcome;
}

model::RequestRunRecord build_tab_run_record(const PreparedRequest& prepared,
                                             model::Transport transport, std::string target,
                                             std::vector<SampleOutcome> outcomes, bool confirmed,
                                             std::vector<std::string> notes) {
  model::RequestRunRecord record;
  record.request.method = prepared.display.method;
  record.request.url = prepared.display.url;
  record.request.path = prepared.display.path;
  record.request.headers = prepared.display.headers;
  record.request.body = prepared.display.body;
  if (prepared.env) record.env = prepared.env->name;
  record.secret_vars = prepared.secret_names;
  record.transport = transport;
  record.target = std::move(target);
  record.confirmed = confirmed;
  record.notes = std::move(notes);

  std::optional<std::string> first_error;
  std::vector<std::pair<double, bool>> answered;
  std::uint64_t unanswered = 0;
  for (auto& outcome : outcomes) {
    model::RequestSample sample;
    if (outcome.error) {
      sample.error = outcome.error;
      if (!first_error) first_error = std::move(outcome.error);
      ++unanswered;
    } else {
      sample.timings = outcome.timings;
      sample.ms = outcome.timings.total_ms;
      sample.status = outcome.response.status;
      sample.ok = request_sample_ok(prepared.expect, outcome.response.status);
      answered.emplace_back(sample.ms, sample.ok);
      record.response = std::move(outcome.response);
      record.timings = outcome.timings;
    }
    record.samples.push_back(std::move(sample));
  }
  record.stats = repeat_stats(answered);
  if (record.stats) record.stats->failed += unanswered;
  if (record.stats && record.response) {
    const std::string empty;
    const ResponseView view{record.response->headers,
                            record.response->body ? *record.response->body : empty,
                            record.stats->stats.median, record.response->status};
    record.expects = evaluate_expectations(prepared.expect, view);
  }
  if (!record.response) record.error = first_error ? *first_error : std::string("no response");
  return record;
}

Async<Result<model::RequestRunRecord>> send_request_via_tab(const PreparedRequest& prepared,
                                                            const RequestRunArgs& args,
                                                            host::PageHost& host,
                                                            TabSendLimits limits) {
  if (!args.tab_id) {
    co_return fail("the tab transport needs a tabId: a shared tab on the site the request goes to");
  }
  const std::string& tab_id = *args.tab_id;
  std::optional<host::TabInfo> tab;
  for (auto& listed : co_await host.enumerate_tabs()) {
    if (listed.id == tab_id) {
      tab = std::move(listed);
      break;
    }
  }
  if (!tab) co_return fail(fmt::format("no tab {}", tab_id));
  if (!tab->shared) co_return fail(fmt::format("tab {} is not shared with agents", tab_id));

  RenderedRequest request = prepared.request;
  if (request.url.starts_with("/")) {
    if (!util::parse_url(tab->url)) co_return fail("the tab's address cannot be read");
    auto resolved = util::resolve_url(request.url, tab->url);
    if (!resolved) co_return fail("the URL does not parse");
    request.url = resolved->href;
  }
  auto url_text = build_request_url(request);
  if (!url_text) co_return fail(std::move(url_text.error()));
  auto body = encode_request_body(request.body);
  if (!body) co_return fail(std::move(body.error()));
  std::map<std::string, std::string> headers = request.headers;
  if (*body && lacks_header(headers, "content-type"))
    headers["content-type"] = (*body)->content_type;

  json::Value fetch = json::Value::object();
  if (*body) fetch["body"] = util::utf8_lossy((*body)->bytes);
  fetch["headers"] = json::Value::object();
  for (const auto& [name, value] : headers) fetch["headers"][name] = value;
  fetch["method"] = request.method;
  fetch["url"] = *url_text;
  auto spec = pagefetch::parse_page_fetch_args(fetch, tab->url);
  if (!spec) co_return fail(std::move(spec.error()));

  auto spec_url = util::parse_url(spec->url);
  const bool write = is_write_request(
      spec->method, headers, spec_url ? url_query_pairs(*spec_url) : std::vector<util::FormPair>{},
      request.body);
  const std::optional<std::string> protected_env =
      spec_url ? protected_env_for_url(prepared.projects.all, *spec_url) : std::nullopt;
  if (write && !prepared.projects.all_readable) {
    co_return fail(
        "refused: the .velkor/config.json of a known project could not be read, so a protected "
        "env cannot be ruled out; only reads are sent until it is fixed");
  }
  const auto capped =
      cap_repeat(write, protected_env.has_value(), args.repeat.value_or(1), args.repeatWrites);
  if (capped.repeat < 1 || capped.repeat > max_repeat) {
    co_return fail(fmt::format("repeat must be 1 to {}", max_repeat));
  }
  bool confirmed = false;
  if (write && protected_env) {
    if (args.from_script) {
      co_return fail(
          "refused: this is a write (POST, PUT, PATCH, DELETE or a method-override header) on a "
          "protected env, and a script or saved test never sends one. Run it from the request "
          "tool, where a person confirms it, or use another env");
    }
    ConfirmPrompt prompt = tab_write_prompt(*spec, *protected_env);
    prompt.project = request_project_text(args.project_folder);
    if (!co_await request_host_of(host).confirm_protected_write(std::move(prompt))) {
      co_return fail(
          "refused: a write on a protected env needs a person's confirmation, and it was not "
          "given (declined, closed, no answer in 60 s, or this host cannot ask)");
    }
    confirmed = true;
  }

  std::vector<std::string> notes = capped.notes;
  std::vector<SampleOutcome> outcomes;
  const std::string request_json = pagefetch::page_fetch_spec_json(*spec);
  const auto started = std::chrono::steady_clock::now();
  for (std::uint32_t send = 0; send < capped.repeat; ++send) {
    if (send > 0 && std::chrono::steady_clock::now() - started > limits.series_budget) {
      // A series cut short says so: fewer samples than asked must not read as the whole run.
      notes.push_back(fmt::format(
          "stopped after {} of {} sends: the {} s budget ran out", send, capped.repeat,
          std::chrono::duration_cast<std::chrono::seconds>(limits.series_budget).count()));
      break;
    }
    const auto now = co_await current_tab_url(host, tab_id);
    if (!now || origin_of(*now) != spec->expect_origin) {
      SampleOutcome left;
      left.error =
          fmt::format("refused: the tab left {} before the request was sent", spec->expect_origin);
      outcomes.push_back(std::move(left));
      break;
    }
    auto answer = co_await host.capture_fetch(tab_id, request_json, limits.per_send);
    SampleOutcome outcome;
    if (!answer) {
      outcome.error = project::mask_and_redact_text(
          util::clip_text(answer.error().text(), host_error_chars, false), prepared.mask);
    } else if (auto result = pagefetch::parse_page_fetch_result(*answer, *spec); !result) {
      outcome.error = std::move(result.error()).text();
    } else {
      outcome = read_tab_fetch_answer(*result, prepared.mask);
    }
    outcomes.push_back(std::move(outcome));
  }
  co_return build_tab_run_record(prepared, model::Transport::tab, "tab", std::move(outcomes),
                                 confirmed, std::move(notes));
}

}  // namespace velkor::requests
