#include "testexec/evidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/own_calls.hpp"
#include "redact/redact.hpp"
#include "server/run_secrets.hpp"
#include "testexec/captured.hpp"
#include "testexec/step_shots.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/time_limit.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {

namespace {

constexpr std::uint32_t kMaxRequests = 500;
constexpr std::size_t kMaxLines = 40;
constexpr std::size_t kMaxFailing = 10;
constexpr std::uint32_t kMaxConsole = 30;
constexpr std::size_t kMaxErrorLines = 20;
constexpr std::size_t kMaxDetails = 3;
constexpr std::size_t kBodyChars = 2000;

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = util::url_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin;
}

json::Value headers_or_null(const std::vector<std::pair<std::string, std::string>>& headers) {
  if (headers.empty()) return nullptr;
  json::Value out = json::Value::array();
  for (const auto& [name, value] : headers) out.push_back(json::Value::array({name, value}));
  return out;
}

json::Value body_or_null(const std::optional<std::string>& body,
                         const server::RunSecrets& secrets) {
  if (!body) return nullptr;
  return server::mask_then_clip(*body, secrets, kBodyChars, true);
}

json::Value failing_request_json(const CapturedRequest& r, const server::RunSecrets& secrets) {
  json::Value out = json::Value::object();
  const double rounded = std::round(r.duration_ms * 10) / 10;
  out["durationMs"] = std::isfinite(rounded) ? json::Value(rounded) : json::Value(nullptr);
  out["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  out["method"] = r.method.value_or("GET");
  out["requestBody"] = body_or_null(r.request_body, secrets);
  out["requestHeaders"] = headers_or_null(r.request_headers);
  out["responseBody"] = body_or_null(r.response_body, secrets);
  out["responseHeaders"] = headers_or_null(r.response_headers);
  out["seq"] = r.seq;
  out["status"] = r.status;
  out["url"] = r.url;
  return out;
}

model::NetEvidence network_evidence(const std::vector<CapturedRequest>& requests,
                                    const server::RunSecrets& secrets) {
  model::NetEvidence net;
  net.total = requests.size();
  std::vector<const CapturedRequest*> failing;
  std::vector<const CapturedRequest*> others;
  for (const CapturedRequest& r : requests) (request_failed(r) ? failing : others).push_back(&r);
  net.failed = failing.size();
  for (const auto* list : {&failing, &others}) {
    for (const CapturedRequest* r : *list) {
      if (net.lines.size() >= kMaxLines) break;
      net.lines.push_back(r->line);
    }
  }
  for (std::size_t i = 0; i < failing.size() && i < kMaxFailing; ++i) {
    net.failing.push_back(failing_request_json(*failing[i], secrets));
  }
  net.truncated = net.total > net.lines.size();
  return net;
}

model::ConsoleLine console_line(const CapturedConsole& entry, const server::RunSecrets& secrets) {
  model::ConsoleLine line;
  line.level = entry.level;
  line.kind = entry.kind;
  line.text = server::mask_then_clip(entry.text, secrets, 500, true);
  if (entry.source) {
    line.source =
        fmt::format("{}:{}:{}", util::clip_text(redact::redact_url(*entry.source), 200, false),
                    entry.line.value_or(0), entry.column.value_or(0));
  }
  return line;
}

std::string text_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

model::ErrorLine error_line(const json::Value& group) {
  model::ErrorLine line;
  if (!group.is_object()) return line;
  line.id = text_member(group, "id");
  line.kind = text_member(group, "kind");
  line.message = text_member(group, "message");
  if (const auto it = group.find("count"); it != group.end()) {
    if (it->is_number_unsigned()) line.count = it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      line.count = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  if (const auto it = group.find("at"); it != group.end() && it->is_string()) {
    line.at = it->get<std::string>();
  }
  if (const auto it = group.find("action"); it != group.end()) {
    line.action = fmt::format("{} \"{}\"", text_member(*it, "kind"), text_member(*it, "label"));
  }
  return line;
}

int error_priority(std::string_view kind) {
  if (kind == "exception" || kind == "rejection") return 0;
  if (kind == "http" || kind == "network") return 1;
  return 2;
}

json::Value debug_object(const model::Evidence& evidence, const std::string& tab,
                         CapturePositions baseline) {
  json::Value ids = json::Value::array();
  for (const model::ErrorLine& line : evidence.errors) ids.push_back(line.id);
  json::Value failing = json::Value::array();
  if (evidence.network) {
    for (const json::Value& r : evidence.network->failing) {
      json::Value entry = json::Value::object();
      for (const char* key : {"method", "seq", "status", "url"}) {
        const auto it = r.find(key);
        entry[key] = it == r.end() ? json::Value(nullptr) : *it;
      }
      failing.push_back(std::move(entry));
    }
  }
  json::Value next = json::Value::array({
      fmt::format("error_detail({{tabId: \"{}\", id: <errorId>}})", tab),
      fmt::format("network_requests({{tabId: \"{}\", seq: <seq>, verbose: true}})", tab),
      fmt::format("console_messages({{tabId: \"{}\", since: {}}})", tab, baseline.network),
      fmt::format("errors({{tabId: \"{}\", sinceSeq: {}}})", tab, baseline.errors),
  });
  json::Value debug = json::Value::object();
  debug["errorIds"] = std::move(ids);
  debug["errorsSinceSeq"] = baseline.errors;
  debug["failingRequests"] = std::move(failing);
  debug["next"] = std::move(next);
  debug["sinceSeq"] = baseline.network;
  debug["tabId"] = tab;
  return debug;
}

void add_failure_extras(const tools::ToolContext& session, const std::string& tab,
                        const catalog::ToolSwitches& switches, CapturePositions baseline,
                        model::Evidence& evidence) {
  std::vector<std::pair<int, std::string>> ranked;
  for (const model::ErrorLine& line : evidence.errors) {
    ranked.emplace_back(error_priority(line.kind), line.id);
  }
  std::sort(ranked.begin(), ranked.end());
  for (std::size_t i = 0; i < ranked.size() && i < kMaxDetails; ++i) {
    if (auto detail = error_detail_entry(session, tab, ranked[i].second, switches)) {
      evidence.errorDetails.push_back(std::move(*detail));
    }
  }
  evidence.debug = debug_object(evidence, tab, baseline);
}

// The drain of the tab's page, and whether it came to its end.
Async<Result<void>> drain_noting(tools::ToolContext session, std::string tab,
                                 std::shared_ptr<bool> done) {
  auto drained = co_await drain_page_capture(session, std::move(tab));
  *done = true;
  co_return drained;
}

}  // namespace

bool request_failed(const CapturedRequest& request) {
  if (request.error) return true;
  if (request.status >= 400) return true;
  return request.status == 0 && request.kind != "resource";
}

Async<bool> page_answers(tools::ToolContext session, TestRun& run) {
  run.page_unanswered = false;
  if (!run.tab) co_return true;
  auto answer = co_await pagelib::run_own_page_op(session.host(), *run.tab, "info",
                                                  json::Value::object(), kPageAnswerLimit);
  run.page_unanswered = !answer && answer.error().kind == Error::Kind::unanswered;
  co_return !run.page_unanswered;
}

void add_evidence_note(TestRun& run, model::Evidence& evidence, std::string note) {
  if (std::find(run.notes.begin(), run.notes.end(), note) != run.notes.end()) return;
  run.notes.push_back(note);
  evidence.notes.push_back(std::move(note));
}

void keep_earlier_evidence(model::Evidence earlier, model::Evidence& evidence) {
  for (model::Shot& shot : evidence.screenshots) earlier.screenshots.push_back(std::move(shot));
  evidence.screenshots = std::move(earlier.screenshots);
  for (std::string& note : evidence.notes) earlier.notes.push_back(std::move(note));
  evidence.notes = std::move(earlier.notes);
}

Async<model::Evidence> capture_step_evidence(tools::ToolContext session, TestRun& run,
                                             CapturePositions baseline, std::string reason,
                                             std::string script_run_id, std::uint64_t step,
                                             bool with_screenshot, EvidenceReads* reads) {
  if (reads) *reads = EvidenceReads{};
  model::Evidence evidence;
  if (!run.tab) {
    add_evidence_note(run, evidence,
                      "no tab: pass tabId to run_script or velkor.test to capture evidence");
    co_return evidence;
  }
  const std::string tab = *run.tab;
  const auto usable = [](const Result<FoundTab>& found) {
    return found && catalog::developer_mode_on(found->switches) &&
           tools::tab_in_scope(found->switches.tab_scope, found->tab);
  };
  const std::string gone = fmt::format("tab {} is no longer shared or does not exist", tab);
  // Whether the tab may still be looked at is the host's own list's answer; what it shows and
  // whether its page answers are then asked together. The answer is asked before the page's
  // own calls: a page that stopped answering would make each of them wait out its limit (the
  // screenshot alone up to 18 s) and the evidence would outlast the test's time. What the
  // browser captured beside the page is still read below.
  const std::vector<host::TabInfo> held = co_await session.host().held_tabs();
  if (!usable(gate_listed_tab(session, "list_tabs", tab, tools::find_tab_info(held, tab)))) {
    add_evidence_note(run, evidence, gone);
    co_return evidence;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto listing = session.host().enumerate_tabs();
  auto answering = page_answers(session, run);
  auto both = util::on_own_strand(std::move(listing) && std::move(answering));
  auto [tabs, answers] = co_await std::move(both);
  auto found = gate_listed_tab(session, "list_tabs", tab, tools::find_tab_info(tabs, tab));
  if (!usable(found)) {
    add_evidence_note(run, evidence, gone);
    co_return evidence;
  }
  const catalog::ToolSwitches switches = found->switches;
  // The page's address as the tab list just read it: the host answers both from the same
  // question to the browser, so it is asked again only when the list had none.
  std::string url = found->tab.url;
  if (url.empty()) {
    if (auto address = co_await session.host().tab_url(tab)) url = std::move(*address);
  }
  evidence.url = server::mask_then_clip(redact::redact_url(url), *run.secrets, 500, false);
  evidence.title = server::mask_then_clip(found->tab.title, *run.secrets, 200, false);

  if (reads) reads->listed = found->tab;

  if (!answers) add_evidence_note(run, evidence, std::string(kPageStoppedNote));
  // The drain of what the page captured waits for nothing of the picture but its capture: it
  // goes out beside the page's undo, so what the page did until its picture was taken is in the
  // step's evidence. A picture that never reached its capture leaves the drain to follow.
  const auto drained_beside = std::make_shared<bool>(false);
  if (with_screenshot && answers) {
    const ShotCap cap = reason == "failure" ? ShotCap::failure : ShotCap::counted;
    shots::BesideUndo beside = [session, tab, drained_beside] {
      return drain_noting(session, tab, drained_beside);
    };
    auto shot =
        co_await save_step_screenshot(session, run, reason, script_run_id, step,
                                      shots::ScreenshotOptions(), true, found->tab, cap, beside);
    if (shot) {
      file_shot(evidence, std::move(*shot));
    } else {
      // Said in every evidence that lacks its screenshot, not once a run: each step's reader
      // needs to know why its own picture is missing.
      evidence.notes.push_back(std::string(model::kScreenshotUnavailableNote) +
                               shot.error().text());
    }
  }
  if (answers) {
    // A tab that cannot be drained any more leaves the stores as they were: the evidence is
    // what they hold.
    if (!*drained_beside) (void)co_await drain_page_capture(session, tab);
    if (reads) reads->drained = true;
  }

  const bool network_on = switches.on(catalog::Switch::network);
  const bool console_on = switches.on(catalog::Switch::console);
  if (network_on) {
    json::Value filter = {{"since", baseline.network}, {"limit", kMaxRequests}};
    auto requests = query_requests(session, tab, filter, origin_of(found->tab.url));
    evidence.network =
        network_evidence(requests ? *requests : std::vector<CapturedRequest>{}, *run.secrets);
  } else {
    add_evidence_note(run, evidence, "network: the network tool group is off");
  }
  if (console_on) {
    for (const CapturedConsole& entry :
         console_problems_after(session, tab, baseline.network, kMaxConsole)) {
      evidence.console.push_back(console_line(entry, *run.secrets));
    }
  } else {
    add_evidence_note(run, evidence, "console: the console tool group is off");
  }
  if (network_on || console_on) {
    const json::Value answer =
        list_error_groups(session, tab, switches, baseline.errors, std::nullopt);
    const auto groups = answer.find("groups");
    if (groups != answer.end() && groups->is_array()) {
      for (const json::Value& group : *groups) {
        if (evidence.errors.size() >= kMaxErrorLines) break;
        evidence.errors.push_back(error_line(group));
      }
    }
  }
  if (reason == "failure") add_failure_extras(session, tab, switches, baseline, evidence);
  session.server().record_audit_entry(session.session_id, "run_script:evidence", tab, std::nullopt,
                                      "run_script:" + script_run_id, std::nullopt);
  co_return evidence;
}

}  // namespace velkor::testexec
