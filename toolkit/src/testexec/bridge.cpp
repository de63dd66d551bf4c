#include "testexec/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "catalog/table.hpp"
#include "guide/replay.hpp"
#include "guide/strings.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "script/serve_tools.hpp"
#include "script/tool_calls.hpp"
#include "testexec/describe.hpp"
#include "testexec/guard.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/progress.hpp"
#include "testexec/step_shots.hpp"
#include "testexec/tabs.hpp"
#include "testexec/typing.hpp"
#include "tools/args.hpp"
#include "tools/batch.hpp"
#include "tools/page_compare.hpp"
#include "tools/targets.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"
#include "util/trace.hpp"
#include "util/unicode.hpp"

namespace velkor::testexec {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kMarkLimit = std::chrono::milliseconds(3000);
constexpr auto kMarkPause = std::chrono::milliseconds(150);
constexpr auto kGateSlice = std::chrono::milliseconds(100);
constexpr std::uint64_t kGuideShotRoom = 55;
constexpr std::size_t kActionErrorChars = 500;
constexpr std::size_t kDetailChars = 200;

std::optional<std::string> string_member(const json::Value& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_member(const json::Value& args, const char* key) {
  return args.is_object() && args.contains(key);
}

std::string cut(std::string_view text, std::size_t chars) {
  return util::clip_text(text, chars, false);
}

// What the marker prepared for the record.
struct Marked {
  bool mark = false;
  guide::Lang lang = guide::Lang::en;
  bool guide = false;
  std::string caption;
  std::string name;
  std::string written_name;
  bool hidden_before = false;
  bool page_sensitive = false;
  bool page_password = false;
  std::optional<model::Point> point;
  std::optional<std::string> guide_shot;
};

// One action call as the bridge sees it.
struct ActionCall {
  // The effective name: fill is the script API's alias of type, also when a script names it
  // through velkor.call, so the tool layer is asked for type (it knows no tool called fill).
  std::string tool;
  json::Value args;
  json::Value written_args;
  bool credential = false;
  bool from_eval = false;
  ShownValue shown;
  std::optional<std::string> call_tab;
  std::optional<std::string> run_tab;
};

// The replay's pause gate for one action: its slow motion, then the wait while it is paused.
Async<Result<void>> action_pause_gate(tools::ToolContext session, const ScriptRunState& state) {
  const ReplayContext& replay = *state.replay;
  server::ReplayFlags* flags = replay.flags();
  if (!flags) co_return Result<void>{};
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min<std::uint32_t>(
                                           flags->slow_motion_ms.load(), 5000));
  while (Clock::now() < deadline) {
    if (flags->stop.load()) co_return fail(Error::Kind::stopped, server::replay_stop_text(*flags));
    co_await util::pause_for(std::min<Clock::duration>(deadline - Clock::now(), kGateSlice));
  }
  if (flags->stop.load()) co_return fail(Error::Kind::stopped, server::replay_stop_text(*flags));
  if (!flags->paused.load()) co_return Result<void>{};
  std::uint64_t index = 0;
  std::string step;
  std::optional<std::string> run_id;
  if (state.test_run) {
    const TestRun& run = *state.test_run;
    run_id = run.report.id;
    if (run.open_step) {
      index = run.open_step->step.index;
      step = run.open_step->step.name;
    } else {
      index = run.report.steps.size();
    }
  }
  publish_run_state(session, replay, index, step, server::RunState::paused, std::nullopt,
                    std::nullopt, run_id);
  for (;;) {
    co_await wait_notified_or_200ms(*flags);
    if (flags->stop.load()) co_return fail(Error::Kind::stopped, server::replay_stop_text(*flags));
    if (!flags->paused.load()) co_return Result<void>{};
  }
}

// How an action's record names its element: from the arguments, or, for typing and for an
// action on an element its arguments do not name, from what the page finds.
struct ActionNaming {
  bool typing = false;
  bool page_names = false;
  std::string name;        ///< the arguments' own name of the element
  std::string drawn_name;  ///< in the captions the page draws: the name, or {name} for the page
};

ActionNaming action_naming(const ActionCall& call) {
  ActionNaming naming;
  naming.name = caption_name(call.args, nullptr);
  naming.typing = call.tool == "type";
  // Typing into a field the arguments do not name (a ref, a label, a selector, a credential's
  // field): the record names it from the typing's answer, so the marker leaves {name} to the
  // page, which names the field it finds the same way; the arguments' own name stands in when
  // it finds none.
  // The same holds for any action on an element its arguments do not name (a css selector,
  // a ref): a caption made from the arguments alone would read «».
  const bool targeted = has_member(call.args, "locator") || has_member(call.args, "ref");
  naming.page_names = (naming.typing || targeted) && !locator_caption_name(call.args);
  naming.drawn_name = naming.page_names ? std::string("{name}") : naming.name;
  return naming;
}

// Whether the action is marked on the page, and its names and caption.
Marked describe_action(const TestRun& run, const ActionCall& call, const ActionNaming& naming) {
  Marked m;
  m.mark = is_page_action(call.tool) && run.report.record != model::RecordMode::off;
  m.guide = run.report.guide.has_value();
  if (m.guide) m.lang = guide::parse_lang(run.report.guide->lang).value_or(guide::Lang::en);
  m.name = naming.name;
  m.written_name = caption_name(call.written_args, nullptr);
  if (naming.typing) {
    m.hidden_before = sensitive_before_call(call.args, call.written_args, call.credential,
                                            call.from_eval, call.shown);
  }
  const json::Value named_by_page = {{"target", {{"name", naming.drawn_name}}}};
  if (naming.typing && naming.page_names) {
    m.caption = std::string(guide::guide_strings(m.lang).type_text);
  } else {
    m.caption =
        action_caption(call.tool, call.args, m.lang, naming.page_names ? &named_by_page : nullptr);
  }
  if (naming.typing && m.hidden_before && m.guide) {
    m.caption = guide::caption_with_value(
        m.lang, is_password_name(m.name) || is_password_name(m.written_name), naming.drawn_name);
  }
  return m;
}

// What the page's marker is asked to draw: the target, the caption, and for typing what was
// typed as the record may show it.
json::Value mark_request(const ActionCall& call, const Marked& m, const ActionNaming& naming) {
  json::Value request = json::Value::object();
  if (auto target = tools::parse_target_arg(call.args, false); target && target->is_object()) {
    for (auto& [key, value] : target->items()) request[key] = value;
  }
  request["caption"] = m.caption;
  if (naming.page_names) request["nameFromPage"] = m.name;
  if (m.guide) {
    request["secretCaptions"] = {
        {"password", guide::caption_with_value(m.lang, true, naming.drawn_name)},
        {"other", guide::caption_with_value(m.lang, false, naming.drawn_name)}};
  }
  if (naming.typing) {
    if (m.hidden_before) {
      request["typed"] = std::string(project::secret_mask);
    } else if (call.credential || call.from_eval) {
      request["typed"] = call.shown.text;
    } else {
      request["typed"] = has_member(call.args, "text") ? call.args["text"] : json::Value(nullptr);
    }
  }
  return request;
}

std::optional<double> number_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// What the marker found: whether the field is sensitive or a password, and where the element
// stands in the viewport.
void read_mark_answer(Marked& m, const json::Value& value) {
  if (!value.is_object()) return;
  m.page_sensitive = value.value("sensitive", json::Value(false)) == json::Value(true);
  m.page_password = value.value("password", json::Value(false)) == json::Value(true);
  const auto x = number_member(value, "x");
  const auto y = number_member(value, "y");
  const auto vw = number_member(value, "vw");
  const auto vh = number_member(value, "vh");
  if (value.value("found", json::Value(false)) != json::Value(true) || !x || !y || !vw || !vh)
    return;
  model::Point point;
  point.x = *x;
  point.y = *y;
  point.vw = *vw;
  point.vh = *vh;
  if (const auto box = value.find("box"); box != value.end() && box->is_object()) {
    point.bx = number_member(*box, "x");
    point.by = number_member(*box, "y");
    point.bw = number_member(*box, "w");
    point.bh = number_member(*box, "h");
  }
  m.point = point;
}

// A guide that records actions keeps the page as it was before a click, a choice or a key,
// while the run has room for screenshots.
Async<std::optional<std::string>> guide_before_shot(const tools::ToolContext& session,
                                                    const ScriptRunState& state, TestRun& run,
                                                    const ActionCall& call, const Marked& m) {
  const bool before_shot_tool =
      call.tool == "click" || call.tool == "select" || call.tool == "press_key";
  const bool records_actions = run.report.record == model::RecordMode::actions ||
                               run.report.record == model::RecordMode::video;
  if (!m.guide || !records_actions || !before_shot_tool || run.screenshots_saved > kGuideShotRoom)
    co_return std::nullopt;
  const std::uint64_t step = run.open_step ? run.open_step->step.index : 0;
  auto shot =
      co_await save_step_screenshot(session, run, call.tool + "-before", state.script_run_id, step,
                                    shots::ScreenshotOptions(), true);
  if (!shot) co_return std::nullopt;
  co_return shot->shot.file;
}

Async<Marked> mark_action(tools::ToolContext session, ScriptRunState& state,
                          const ActionCall& call) {
  TestRun& run = *state.test_run;
  const ActionNaming naming = action_naming(call);
  Marked m = describe_action(run, call, naming);
  if (!m.mark || !call.call_tab) co_return m;
  if (auto found = co_await find_tab_info(session, call.tool, *call.call_tab); !found) co_return m;

  auto marking = tools::run_page_op(session, *call.call_tab, "markAction",
                                    mark_request(call, m, naming), kMarkLimit);
  auto answered = co_await util::within_time_limit(kMarkLimit, std::move(marking));
  if (!answered || !*answered) co_return m;
  read_mark_answer(m, **answered);
  {
    util::TraceScope imposed("wait", "mark");
    if (state.replay) state.replay->quiet_moment(kMarkPause);
    co_await util::pause_for(kMarkPause);
  }
  m.guide_shot = co_await guide_before_shot(session, state, run, call, m);
  co_return m;
}

// The detail of an action and whether its typed value stays hidden in the record.
struct Detail {
  std::optional<std::string> text;
  bool hidden_after = false;
};

Detail action_detail(const TestRun& run, const ActionCall& call, const Result<json::Value>& answer,
                     const std::optional<std::string>& typed_secret, const Marked& marked) {
  Detail d;
  if (call.tool == "type" && (call.credential || call.from_eval)) {
    d.hidden_after = typed_secret.has_value() || call.shown.masked;
    d.text = d.hidden_after
                 ? std::string(project::secret_mask)
                 : server::mask_then_clip(call.shown.text, *run.secrets, kDetailChars, false);
  } else if (call.tool == "type") {
    const std::string text = string_member(call.args, "text").value_or("");
    d.hidden_after = typed_text_is_sensitive(call.args, call.written_args,
                                             answer ? &*answer : nullptr, marked.page_sensitive);
    // A plain text that failed to go anywhere is kept out of its own record, though it is no
    // secret of the run and masks nothing else.
    if (d.hidden_after) {
      d.text = std::string(project::secret_mask);
    } else {
      d.text = server::mask_then_clip(text, *run.secrets, kDetailChars, false);
    }
  } else if (call.tool == "upload") {
    if (answer && answer->is_object()) {
      const auto uploaded = answer->find("uploaded");
      std::vector<std::string> names;
      if (uploaded != answer->end() && uploaded->is_array()) {
        for (const json::Value& entry : *uploaded) {
          if (auto name = string_member(entry, "name")) names.push_back(*name);
        }
      }
      if (!names.empty()) d.text = cut(fmt::format("{}", fmt::join(names, ", ")), kDetailChars);
    }
  } else if (call.tool == "stream_send") {
    const bool binary = call.args.value("binary", json::Value(false)) == json::Value(true);
    std::string text = std::string("initiator agent, ") + (binary ? "binary" : "text");
    if (answer && answer->is_object()) {
      if (auto size = tools::arg_u64(*answer, "size")) text += fmt::format(" {} bytes", *size);
    }
    if (auto data = string_member(call.args, "data"); data && !binary) {
      text += ": " + redact::redact_body(*data, 120).text;
    }
    d.text = cut(text, kDetailChars);
  }
  return d;
}

std::string filled_text(const std::string& caption, const Detail& detail) {
  std::string shown =
      detail.hidden_after ? std::string(project::secret_mask) : detail.text.value_or("");
  std::string out = caption;
  util::replace_all(out, "{text}", shown);
  return out;
}

Async<void> record_action(tools::ToolContext session, ScriptRunState& state, const ActionCall& call,
                          const Result<json::Value>& answer,
                          const std::optional<std::string>& typed_secret, const Marked& marked,
                          Clock::time_point start, std::int64_t ts) {
  TestRun& run = *state.test_run;
  const Detail detail = action_detail(run, call, answer, typed_secret, marked);
  if (detail.hidden_after) run.report.secretTyped = true;
  if (!run.open_step) co_return;
  const json::Value* result = answer ? &*answer : nullptr;
  model::Action action;
  action.tool = call.tool;
  action.target = action_target(call.tool, call.args);
  action.detail = detail.text;
  action.ok = answer && !tools::step_result_failed(*answer);
  if (!answer) {
    action.error = server::mask_then_clip(unfence_page_text(answer.error().text()), *run.secrets,
                                          kActionErrorChars, true);
  }
  // An action that reached the page in an unusual way (keys the field took without showing
  // them, a value the page rewrote, a fallback to page events) says so in its own record. A
  // note that quotes the page comes fenced for an agent; the record is read by a person, who
  // gets the page's words as the quoted text they are, as in an action's error.
  if (auto note = result ? string_member(*result, "inputNote") : std::nullopt)
    action.note =
        server::mask_then_clip(unfence_page_text(*note), *run.secrets, kActionErrorChars, false);
  action.ts = ts;
  action.navigated = result && result->is_object() &&
                     result->value("navigated", json::Value(false)) == json::Value(true);
  const bool records_actions = run.report.record == model::RecordMode::actions ||
                               run.report.record == model::RecordMode::video;
  if (marked.mark && answer && records_actions) {
    auto shot =
        co_await save_step_screenshot(session, run, call.tool, state.script_run_id,
                                      run.open_step->step.index, shots::ScreenshotOptions(), true);
    if (shot) action.shot = shot->shot.file;
  }
  if (call.tool == "type") {
    const guide::GuideStrings& texts = guide::guide_strings(marked.lang);
    const std::string shown =
        detail.hidden_after ? std::string(project::secret_mask) : detail.text.value_or("");
    action.caption = guide::fill_placeholders(
        texts.type_text, {{"text", shown}, {"name", caption_name(call.args, result)}});
  } else if (marked.mark) {
    // From the target the call found, as the page drew it.
    action.caption = action_caption(call.tool, call.args, marked.lang, result);
  }
  action.point = marked.point;
  action.guideShot = marked.guide_shot;
  if (marked.guide) {
    if (call.tool == "type" && detail.hidden_after) {
      const std::string name = caption_name(call.args, result);
      const bool password = marked.page_password || is_password_name(name) ||
                            is_password_name(caption_name(call.written_args, nullptr));
      action.guideCaption = guide::caption_with_value(marked.lang, password, name);
    } else if (call.tool != "type" && marked.mark && has_member(call.args, "ref")) {
      action.guideCaption = action_caption(call.tool, call.args, marked.lang, result);
    }
  }
  action.ms = elapsed_ms(start);

  const std::string notice =
      filled_text(action_caption(call.tool, call.args, marked.lang, result), detail);
  const std::string line = "  " + notice + " " + (action.ok ? "ok" : "FAILED");
  const std::string tool = action.tool;
  OpenStep& open = *run.open_step;
  if (open.step.actions.size() < kMaxActions) open.step.actions.push_back(std::move(action));

  // Every action is on disk before it is announced, and the step in progress with it. The
  // copy is the step's only cost: a report waiting to be written is replaced by a newer one,
  // so the writes never pile up.
  std::optional<server::RunStateEvent> status;
  if (state.replay) {
    const bool last_ok = open.step.actions.empty() || open.step.actions.back().ok;
    server::RunStateAction summary{
        tool, server::mask_and_redact_text(util::trim_white_space(notice), *run.secrets),
        last_ok ? 1u : 0u};
    status =
        run_state_event(*state.replay, open.step.index, open.step.name, server::RunState::running,
                        std::move(summary), std::nullopt, run.report.id);
  }
  co_await save_running_report(session, run,
                               run_announcement(session, state, run, line, std::move(status)));
}

// What a batch typed as secrets: the text of each type step that is a secret by its own
// arguments, and, when the page told of a sensitive field, the text of every type step (the
// answer does not say which step it was, and hiding more is accepted).
void add_batch_secrets(ScriptRunState& state, const json::Value& args, bool into_sensitive) {
  const auto steps = args.is_object() ? args.find("steps") : args.end();
  if (!args.is_object() || steps == args.end() || !steps->is_array()) return;
  for (const json::Value& step : *steps) {
    const auto tool = string_member(step, "tool");
    if (!tool || script::script_call_tool(*tool) != "type") continue;
    const auto typed = step.find("args");
    if (typed == step.end()) continue;
    const auto text = string_member(*typed, "text");
    if (text && typed_text_is_secret(*typed, *typed, nullptr, into_sensitive))
      state.add_secret(*text);
  }
}

// Every secret a call typed joins the run's set as soon as the typing is over, on every route and
// before anything reads the answer: a credential's value, a plain text that is a secret by its
// arguments or its field, and what a batch typed. A secret is a secret of the run whatever
// became of the typing, since a failed call may still have put it into the page. A page value
// (fromEval) never passes here, so it has nothing to register.
void register_typed_secrets(ScriptRunState& state, const ActionCall& call, const Typed& typed,
                            bool into_sensitive) {
  if (typed.secret) state.add_secret(*typed.secret);
  const json::Value* result = typed.answer ? &*typed.answer : nullptr;
  if (call.tool == "type" && !call.credential && !call.from_eval &&
      typed_text_is_secret(call.args, call.written_args, result, into_sensitive)) {
    state.add_secret(string_member(call.args, "text").value_or(""));
  }
  if (call.tool == "batch") add_batch_secrets(state, call.args, into_sensitive);
}

// The call by the road its arguments choose: a credential's typing, the typing of a value the
// page computes, or the tool layer.
Async<Typed> call_by_route(tools::ToolContext acting, const ScriptRunState& state,
                           const ActionCall& call, std::optional<std::string> tab,
                           const tools::BatchStepHook* hook) {
  if (call.credential) {
    co_return co_await type_credential_in_script(acting, call.args, state.project, std::move(tab),
                                                 state.script_run_id);
  }
  Typed out;
  if (call.from_eval) {
    out.answer =
        co_await type_text_in_script(acting, call.args, std::move(tab), state.script_run_id);
  } else {
    out.answer = co_await script::call_tool_from_script(call.tool, call.args, acting,
                                                        state.script_run_id, std::move(tab), hook);
  }
  co_return out;
}

bool not_ok_is_undone(std::string_view tool) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  return row && row->traits.not_ok_undone;
}

// The call as the script made it: the guide's names applied, fill taken for type, and its tabs.
ActionCall script_action_call(const ScriptRunState& state, std::string tool, json::Value args) {
  ActionCall call;
  call.written_args = args;
  const std::shared_ptr<ReplayContext>& replay = state.replay;
  if (replay && replay->guide_texts && !replay->guide_texts->names.empty()) {
    guide::apply_guide_names(replay->guide_texts->names, tool, args);
  }
  call.tool = std::string(script::script_call_tool(tool));
  call.args = std::move(args);
  call.credential = call.tool == "type" && has_member(call.args, "credential");
  call.from_eval = call.tool == "type" && !call.credential && has_member(call.args, "fromEval");
  if (state.test_run && (call.credential || call.from_eval)) {
    call.shown = credential_shown_value(state.project.config, call.args);
  }
  call.run_tab = run_tab(state);
  call.call_tab = call_tab(state, call.args);
  return call;
}

// A page fetch that writes to an address the project protects is refused. A guarded replay
// refuses it through its guard, with the replay's own words, so it is not asked twice.
Async<std::optional<std::string>> protected_fetch_refusal(tools::ToolContext session,
                                                          const ScriptRunState& state,
                                                          const ActionCall& call) {
  if (call.tool != "page_fetch" || (state.replay && state.replay->guard) || !state.project.config)
    co_return std::nullopt;
  const project::ProjectConfig& config = *state.project.config;
  ProtectedUrl protected_url = [&config](std::string_view url) {
    return project::is_protected_url(config, url);
  };
  co_return co_await refusal_message(session, std::move(protected_url), call.args, call.call_tab);
}

// A call outside a test run: routed and answered unchanged, an action held to a guarded replay's
// protections first, as inside a test. What it typed as a secret is a secret of the script all
// the same.
Async<Result<json::Value>> route_without_run(tools::ToolContext session, ScriptRunState& state,
                                             const ActionCall& call, bool action) {
  if (action && state.replay && state.replay->guard) {
    if (auto refusal = co_await guard_script_tool_call(session, state.replay, call.tool, call.args,
                                                       call.call_tab)) {
      co_return fail(std::move(*refusal));
    }
  }
  tools::ToolContext acting = session;
  acting.typed_into_sensitive = std::make_shared<std::atomic<bool>>(false);
  Typed typed = co_await call_by_route(acting, state, call, call.run_tab, nullptr);
  register_typed_secrets(state, call, typed, acting.typed_into_sensitive->load());
  co_return std::move(typed.answer);
}

// An action inside a test run: marked, held to the replay's guard, routed, its typed secrets
// registered, its answer judged and recorded in the open step.
Async<Result<json::Value>> act_in_run(tools::ToolContext session, ScriptRunState& state,
                                      const ActionCall& call) {
  const std::shared_ptr<ReplayContext> replay = state.replay;
  const Marked marked = co_await mark_action(session, state, call);
  const Clock::time_point start = Clock::now();
  const std::int64_t ts = state.test_run->clock.now_unix_ms();
  std::optional<std::string> refusal;
  if (replay) {
    refusal = co_await guard_script_tool_call(session, replay, call.tool, call.args, call.call_tab);
  }
  tools::BatchStepHook hook;
  if (replay && replay->guard && call.tool == "batch") {
    hook = guard_batch_step(session, replay, call.call_tab);
  }
  tools::ToolContext acting = session;
  acting.typed_into_sensitive = std::make_shared<std::atomic<bool>>(false);
  Typed typed;
  if (refusal) {
    typed.answer = fail(std::move(*refusal));
  } else {
    typed = co_await call_by_route(acting, state, call, call.run_tab, hook ? &hook : nullptr);
  }
  // The typing's own word that its field is sensitive counts as the marker's: a run that
  // records nothing has no marker, and a failed call no answer.
  Marked seen = marked;
  if (acting.typed_into_sensitive->load()) seen.page_sensitive = true;
  register_typed_secrets(state, call, typed, seen.page_sensitive);
  Result<json::Value> answer = std::move(typed.answer);
  // An action whose answer says it did not happen fails here, at the script's call, so that its
  // step fails there (or the script catches it) rather than passing with the action crossed out.
  if (answer && not_ok_is_undone(call.tool)) {
    if (auto undone = tools::undone_action_error(*answer)) answer = fail(std::move(*undone));
  }
  // So does a batch that stopped at a step that failed: the steps after it did not run.
  if (answer && call.tool == "batch") {
    if (auto stopped = tools::stopped_batch_error(*answer)) answer = fail(std::move(*stopped));
  }
  if (state.test_run) {
    co_await record_action(session, state, call, answer, typed.secret, seen, start, ts);
  }
  co_return answer;
}

}  // namespace

bool is_page_action(std::string_view tool) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  return row && row->traits.action == catalog::ToolAction::page;
}

bool is_action(std::string_view tool) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  return row && row->traits.action != catalog::ToolAction::none;
}

Async<Result<json::Value>> script_tool_call(tools::ToolContext session, ScriptRunState& state,
                                            std::string tool, json::Value args) {
  ActionCall call = script_action_call(state, std::move(tool), std::move(args));
  const bool action = is_action(call.tool);
  if (auto refusal = co_await protected_fetch_refusal(session, state, call))
    co_return fail(std::move(*refusal));
  if (state.replay && action) {
    if (auto gate = co_await action_pause_gate(session, state); !gate) co_return fail(gate.error());
  }
  if (!state.test_run) co_return co_await route_without_run(session, state, call, action);
  if (!action) {
    co_return co_await script::call_tool_from_script(call.tool, call.args, session,
                                                     state.script_run_id, call.run_tab, nullptr);
  }
  co_return co_await act_in_run(session, state, call);
}

}  // namespace velkor::testexec
