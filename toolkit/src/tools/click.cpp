#include "tools/click.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/targets.hpp"
#include "util/time_limit.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// The click's own time limit: each page op, and the wait for the target to be pressable.
constexpr milliseconds kClickLimit{10000};
// How soon a covered target is looked at again.
constexpr milliseconds kCoverPause{50};
constexpr milliseconds kProbeLimit{1500};
constexpr milliseconds kProbePause{40};
constexpr int kProbeAttempts = 8;

constexpr std::string_view kCoveredError =
    "another element covers the target at every point tried: dismiss or act on obscuredBy (it "
    "has a ref), scroll, or pass force=true to click the target anyway";
constexpr std::string_view kForcedNote =
    "force=true: a synthetic click goes to the target even though something covers it";
constexpr std::string_view kNoMouseDownNote =
    "the page saw no native mousedown (a listener may have swallowed it); sent a synthetic click";
constexpr std::string_view kNoMouseDownError =
    "the native click was sent but the page saw no trusted mousedown";
constexpr std::string_view kIntoFrameNote =
    "the press went into a frame of another origin, which took the focus; what it reached there "
    "only that frame's document hears";
constexpr std::string_view kMovedLabel =
    "the click's account of what it pressed instead, which quotes page content";
constexpr std::string_view kReleasedLabel =
    "the click's account of where the mouse button came up, which quotes page content";

// Where a confirmed trusted press went, as the page's input probe saw it: `stopped` is a press
// that went elsewhere and that the page library stopped before any of the page's handlers
// heard it, so pressing again presses once.
// `moved_while_down`: the button went down on the element, and the page then moved the element
// itself (not by the press's own handlers) before the button came up elsewhere, so the element
// heard no click: a person presses it again where it went.
enum class Reach { target, missed, released_elsewhere, moved_while_down, stopped };

struct PressReach {
  Reach reach = Reach::target;
  std::string hit;  ///< what a press that missed reached instead ("" when unknown)
};

// Judged only from an answer of the probe in the clicked document: a press that took the page
// to another document, or that the probe could not see, reached what it pressed.
PressReach press_reach(const json::Value& answer) {
  PressReach out;
  if (!answer.is_object()) return out;
  if (const auto stopped = answer.find("pressStopped");
      stopped != answer.end() && stopped->is_object() && !arg_bool(*stopped, "heard")) {
    out.reach = Reach::stopped;
    out.hit = text_field_or_empty(*stopped, "hit");
    return out;
  }
  const auto it = answer.find("pressOnTarget");
  if (it == answer.end() || !it->is_object()) return out;
  out.hit = text_field_or_empty(*it, "hit");
  if (!arg_bool(*it, "down")) {
    out.reach = Reach::missed;
  } else if (!arg_bool(*it, "up")) {
    out.reach =
        arg_bool(*it, "movedAfterDown") ? Reach::moved_while_down : Reach::released_elsewhere;
  }
  return out;
}

std::string quoting_page(const std::string& hit, std::string text,
                         std::string_view label = kMovedLabel) {
  if (hit.empty()) return text;
  return pagelib::fence_untrusted_page_text(label, text);
}

std::string pressed_elsewhere_error(const PressReach& reach, const host::TrustedClick& press) {
  const std::string hit = reach.hit.empty() ? std::string("another element") : reach.hit;
  return quoting_page(
      reach.hit, fmt::format("the element moved as it was pressed: the press at ({:.0f}, {:.0f}) "
                             "reached {} instead; it was not clicked",
                             press.x, press.y, hit));
}

// A press whose button went down on the element is its press, as a person's is, wherever the
// page put what is under the pointer when the button came up (a picker that opens over its
// field). Whether the element heard a click of it is told: a test may wait for what a click
// does.
std::string released_elsewhere_note(const PressReach& reach, const host::TrustedClick& press,
                                    bool heard_click) {
  const std::string hit = reach.hit.empty() ? std::string("another element") : reach.hit;
  return quoting_page(
      reach.hit,
      fmt::format("the mouse button went down on the element and came up on {} at ({:.0f}, "
                  "{:.0f}), which the page put under the pointer; {}",
                  hit, press.x, press.y,
                  heard_click ? "the element heard its click" : "the element heard no click"),
      kReleasedLabel);
}

// A control too small or hidden to be hit itself (a clipped 1 px switch input) that the point
// op aimed at through its label; none when it aimed at the element itself.
std::optional<std::string> through_label_note(const json::Value& point) {
  const json::Value label =
      point.is_object() ? point.value("throughLabel", json::Value()) : json::Value();
  if (!label.is_object()) return std::nullopt;
  return fmt::format(
      "the element is too small or hidden to be pressed itself ({:.0f}\u00d7{:.0f} px), so it "
      "was pressed through its label [ref={}], as a person presses it",
      arg_f64(label, "w").value_or(0), arg_f64(label, "h").value_or(0),
      text_field_or_empty(label, "ref"));
}

// Two notes of one click, in the order they arose.
std::optional<std::string> joined_notes(std::optional<std::string> first,
                                        std::optional<std::string> second) {
  if (!first) return second;
  if (!second) return first;
  return *first + "; " + *second;
}

double coordinate(const json::Value& answer, const char* key) {
  const auto value = arg_f64(answer, key);
  return value ? *value : 0.0;
}

json::Value member_or_null(const json::Value& answer, const char* key) {
  if (answer.is_object()) {
    if (auto it = answer.find(key); it != answer.end()) return *it;
  }
  return nullptr;
}

// Where this click last moved the mouse to.
struct MousePoint {
  double x = 0;
  double y = 0;
};

bool same_point(const std::optional<MousePoint>& mouse, const host::TrustedClick& press) {
  return mouse && std::abs(mouse->x - press.x) < 0.5 && std::abs(mouse->y - press.y) < 0.5;
}

// Where the press goes, once the page shows the target there.
struct Aim {
  json::Value point;  ///< the last answer of the point op
  json::Value cover;  ///< what covers the target (null: nothing)
  host::TrustedClick press;
  std::optional<std::string> move_failed;  ///< with input auto: the trusted move's failure
};

// The target as the page shows it when it may be pressed: found, uncovered and, for a trusted
// press, under the mouse, holding still and the topmost element at the point once the page has
// handled the pointer's arrival. Until then (a box still moving or re-rendered, a hover that
// moves it, something on top) the target is found and pointed at again, up to the click's own
// time limit; then a cover still there is answered as one, and a target still moving fails
// naming what the point reached and for how long. No press goes out before this answers.
// The mouse moves only when the point is not where it already is: a move is an arrival the
// page may answer by drawing the target anew, and one each round would never let it settle.
Async<Result<Aim>> aim_press(const ToolCall& call, const json::Value& target, InputMode mode,
                             bool force, std::uint8_t clicks, WaitClock::time_point deadline,
                             std::optional<MousePoint>& mouse) {
  std::optional<WaitClock::time_point> moving_since;
  std::string hit;
  for (;;) {
    auto point = co_await run_page_op(call.context, call.tab_id, "point", target, kClickLimit);
    if (!point) co_return fail(std::move(point.error()));
    Aim aim;
    aim.cover = member_or_null(*point, "obscuredBy");
    aim.press = host::TrustedClick{coordinate(*point, "x"), coordinate(*point, "y"), clicks};
    aim.point = std::move(*point);
    if (!aim.cover.is_null()) {
      if (force || WaitClock::now() >= deadline) co_return aim;
      moving_since.reset();
      co_await util::pause_for(kCoverPause);
      continue;
    }
    // Page events go to the element itself, wherever it is drawn.
    if (mode == InputMode::synthetic) co_return aim;
    if (!same_point(mouse, aim.press)) {
      auto moved = co_await call.host().dispatch_trusted_input(
          call.tab_id, host::TrustedMove{aim.press.x, aim.press.y});
      if (!moved) {
        if (mode == InputMode::native) co_return fail(std::move(moved.error()));
        aim.move_failed = std::move(moved.error()).text();
        co_return aim;
      }
      mouse = MousePoint{aim.press.x, aim.press.y};
    }
    // Moved again, the mouse would give the page another arrival to act on after the look.
    aim.press.move_first = false;
    json::Value at = {{"x", aim.press.x}, {"y", aim.press.y}, {"presses", clicks}};
    auto checked =
        co_await run_page_op(call.context, call.tab_id, "hitTest", std::move(at), kClickLimit);
    if (checked && arg_bool(*checked, "onTarget")) co_return aim;
    const auto now = WaitClock::now();
    if (!moving_since) moving_since = now;
    if (checked) hit = text_field_or_empty(*checked, "hit");
    if (now < deadline) continue;
    const double seconds = std::chrono::duration<double>(now - *moving_since).count();
    const std::string reached = hit.empty() ? std::string() : ", which reached " + hit + " instead";
    co_return fail(quoting_page(
        hit, fmt::format("the element moved: for {:.1f} s it did not stay under the point at "
                         "({:.0f}, {:.0f}){}; it was not clicked",
                         seconds, aim.press.x, aim.press.y, reached)));
  }
}

// What a trusted press came to: delivered (`synthetic` false), not seen by the page and to be
// sent as a synthetic click instead (with `note`), or stopped by the page library before the
// page heard any of it, to be aimed and pressed `again`.
struct Pressed {
  bool again = false;
  bool synthetic = true;
  std::optional<std::string> note;
};

// Whether anything of the page listens for the button going down on the path the last press
// went down through; a host that cannot tell counts as yes, so a press is never made twice on a
// guess.
Async<bool> press_heard_going_down(const ToolCall& call) {
  auto types = co_await call.host().press_path_listeners(call.tab_id, kProbeLimit);
  if (!types) co_return true;
  for (const std::string& type : *types)
    if (type == "pointerdown" || type == "mousedown") co_return true;
  co_return false;
}

Async<Result<Pressed>> press_trusted(const ToolCall& call, InputMode mode,
                                     const host::TrustedClick& press, const std::string& doc,
                                     WaitClock::time_point deadline) {
  Pressed out;
  auto pressed = co_await call.host().dispatch_trusted_input(call.tab_id, press);
  if (!pressed) {
    if (mode == InputMode::native) co_return fail(std::move(pressed.error()));
    out.note = std::move(pressed.error()).text();
    co_return out;
  }
  const ProbeOutcome seen =
      co_await probe_trusted_input(call.context, call.tab_id, doc, "trustedMouseDown");
  if (!seen.received) {
    if (mode == InputMode::native) co_return fail(std::string(kNoMouseDownError));
    out.note = std::string(kNoMouseDownNote);
    co_return out;
  }
  // The page moved the element between the last look and the press, or on the press. Nothing
  // of a press the library stopped reached the page, so it is aimed again within the click's
  // limit. One whose element moved away while its button was down is pressed again, as a
  // person presses again where it went, only where it can have done nothing: its element heard
  // no click and nothing on its path listens for the button going down. Otherwise the move was
  // the press's own doing (a listener of the page for it, the focus it gave, a style that
  // follows the focus), and pressing again would press twice.
  if (arg_bool(seen.answer, "intoFrame") && !arg_bool(seen.answer, "trustedMouseDown")) {
    out.synthetic = false;
    out.note = std::string(kIntoFrameNote);
    co_return out;
  }
  const PressReach reach = press_reach(seen.answer);
  const bool heard_click = arg_bool(seen.answer, "clickOnTarget");
  if (reach.reach == Reach::stopped && WaitClock::now() < deadline) {
    out.again = true;
    co_return out;
  }
  if (reach.reach == Reach::moved_while_down && !heard_click && WaitClock::now() < deadline &&
      !co_await press_heard_going_down(call)) {
    out.again = true;
    co_return out;
  }
  if (reach.reach == Reach::released_elsewhere || reach.reach == Reach::moved_while_down) {
    out.note = released_elsewhere_note(reach, press, heard_click);
  } else if (reach.reach != Reach::target) {
    co_return fail(pressed_elsewhere_error(reach, press));
  }
  out.synthetic = false;
  co_return out;
}

Async<ToolResult> click_tool(const ToolCall& call) {
  auto target = parse_target_arg(call.args, true);
  if (!target) co_return fail(std::move(target.error()));
  auto mode = parse_input_mode(call.args);
  if (!mode) co_return fail(std::move(mode.error()));
  const std::uint8_t clicks = arg_bool(call.args, "doubleClick") ? 2 : 1;
  const bool force = arg_bool(call.args, "force");
  const auto deadline = WaitClock::now() + kClickLimit;
  std::optional<MousePoint> mouse;

  for (;;) {
    auto aimed = co_await aim_press(call, *target, *mode, force, clicks, deadline, mouse);
    if (!aimed) co_return fail(std::move(aimed.error()));
    const json::Value& point = aimed->point;
    const std::string ref = text_field_or_empty(point, "ref");
    json::Value fingerprint = member_or_null(point, "fingerprint");
    json::Value& cover = aimed->cover;
    const std::string label = fmt::format("the result of click in tab {}", call.tab_id);

    if (!cover.is_null() && !force) {
      json::Value covered = json::Value::object();
      covered["ok"] = false;
      covered["clicked"] = false;
      covered["ref"] = ref;
      covered["target"] = std::move(fingerprint);
      covered["obscuredBy"] = std::move(cover);
      covered["error"] = kCoveredError;
      co_return LabelledValue{label, std::move(covered)};
    }
    json::Value answer = json::Value::object();
    if (!cover.is_null()) answer["obscuredBy"] = cover;

    server::TabDocument before = document_of(point);
    call.state().remember_tab_document(call.tab_id, before);

    InputDelivery delivery{true, true, std::nullopt};
    bool synthetic = true;
    if (!cover.is_null()) {
      delivery.note = std::string(kForcedNote);
    } else if (aimed->move_failed) {
      delivery.note = std::move(aimed->move_failed);
    } else if (*mode != InputMode::synthetic) {
      auto pressed = co_await press_trusted(call, *mode, aimed->press, before.doc, deadline);
      if (!pressed) co_return fail(std::move(pressed.error()));
      if (pressed->again) continue;
      synthetic = pressed->synthetic;
      delivery.note = std::move(pressed->note);
    }
    if (synthetic) {
      json::Value args = json::Value::object();
      args["ref"] = ref;
      args["clickCount"] = clicks;
      auto clicked =
          co_await run_page_op(call.context, call.tab_id, "click", std::move(args), kClickLimit);
      if (!clicked) co_return fail(std::move(clicked.error()));
    }
    delivery.synthetic = synthetic;
    // Page events go to the element itself; only a real press went through its label.
    if (!synthetic)
      delivery.note = joined_notes(through_label_note(point), std::move(delivery.note));

    const NavOutcome outcome =
        co_await wait_timed(call.context, call.tab_id, std::move(before), kActionWait);
    answer["clicked"] = true;
    answer["ref"] = ref;
    answer["target"] = std::move(fingerprint);
    add_input_fields(answer, delivery);
    add_navigation_fields(answer, action_outcome(outcome));
    co_return LabelledValue{label, std::move(answer)};
  }
}

}  // namespace

Async<ProbeOutcome> probe_trusted_input(ToolContext context, std::string tab_id,
                                        std::string expected_doc, std::string flag) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (attempt > 0) {
      pause.expires_after(kProbePause);
      co_await pause.async_wait(asio::use_awaitable);
    }
    auto probe = co_await run_page_op(context, tab_id, "probe", json::Value::object(), kProbeLimit);
    // A page that went away, or another document, took the input with it.
    if (!probe) co_return ProbeOutcome{true, nullptr};
    if (text_field_or_empty(*probe, "doc") != expected_doc) co_return ProbeOutcome{true, nullptr};
    if (probe->is_object()) {
      const auto armed = probe->find("armed");
      if (armed != probe->end() && armed->is_boolean() && !armed->get<bool>())
        co_return ProbeOutcome{true, nullptr};
    }
    // Input that went into a frame of another origin is heard there only: the browser
    // delivered it, and nothing of it comes back to this document.
    if (arg_bool(*probe, flag) || arg_bool(*probe, "intoFrame"))
      co_return ProbeOutcome{true, std::move(*probe)};
    auto state = co_await context.host().page_state(tab_id);
    if (state && state->loading) co_return ProbeOutcome{true, nullptr};
  }
  co_return ProbeOutcome{false, nullptr};
}

Async<bool> trusted_input_probe(ToolContext context, std::string tab_id, std::string expected_doc,
                                std::string flag) {
  const ProbeOutcome seen = co_await probe_trusted_input(std::move(context), std::move(tab_id),
                                                         std::move(expected_doc), std::move(flag));
  co_return seen.received;
}

void register_click_tool(ToolRegistry& registry) {
  registry.add("click", click_tool);
}

}  // namespace velkor::tools
