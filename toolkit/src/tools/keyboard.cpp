/*
 * Sends one key chord to a tab and reports how it was delivered and whether the tab navigated. The
 * focus is resolved first, because it decides whether a key could move the tab through its
 * history. The key then goes out as native input or as a synthetic event made in the page: where
 * automatic mode falls back to the synthetic one, a demanded native mode fails instead. The
 * document noted before the key is the baseline for the probe, the quick check and the navigation
 * wait, so it has to be read before anything is sent.
 */
#include "tools/keyboard.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "input/key_rules.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/click.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/targets.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

constexpr milliseconds kKeyboardLimit{10000};
constexpr milliseconds kQuickCheckPause{120};

constexpr std::string_view kCmdNote =
    "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or "
    "reach Velkor's own shortcuts";

constexpr std::string_view kIntoFrameKeyNote =
    "the focus is in a frame of another origin: the key went there, where only that frame's "
    "document hears it";

// Backspace, and Alt or Cmd with a left or right arrow, take a tab back in its history when no
// text field has focus.
bool is_history_chord(const host::KeyStroke& stroke) {
  // Backspace counts whatever modifiers are held, while an arrow needs Alt or Cmd: Shift with the
  // left arrow is not a history chord.
  if (stroke.key_code == input::kBackspaceKey) return true;
  const bool arrow =
      stroke.key_code == input::kLeftArrowKey || stroke.key_code == input::kRightArrowKey;
  return arrow && (stroke.alt || stroke.meta);
}

// Keys after which a navigation is likely enough to watch for at once.
bool is_navigating_chord(const host::KeyStroke& stroke) {
  return stroke.key_code == input::kReturnKey || stroke.key_code == input::kSpaceKey ||
         is_history_chord(stroke);
}

// Without a '#', find gives npos and substr returns the whole text; "/p?q=1#top" gives "/p?q=1".
std::string_view before_fragment(std::string_view url) {
  return url.substr(0, url.find('#'));
}

// After a key that rarely navigates: a quick look whether it did anyway.
Async<bool> key_seems_to_navigate(const ToolContext& context, const std::string& tab,
                                  const server::TabDocument& before) {
  // The pause gives the page's key handlers time to start a navigation before the tab is asked
  // about it.
  asio::steady_timer pause(co_await asio::this_coro::executor, kQuickCheckPause);
  co_await pause.async_wait(asio::use_awaitable);
  // A failed state query is passed over, and the document comparison below decides.
  auto state = co_await context.host().page_state(tab);
  if (state && state->loading) co_return true;
  auto now = co_await current_document(context, tab);
  // A document that cannot be read counts as a sign of navigation: the cost is a longer wait,
  // while the opposite answer could miss a page change.
  if (!now) co_return true;
  if (now->doc != before.doc) co_return true;
  // The document is the same and no earlier URL is known, so there is nothing left to compare.
  if (before.url.empty()) co_return false;
  // The same document under a new URL still counts, as when a script pushes a history entry; a
  // change of fragment alone does not.
  co_return before_fragment(now->url) != before_fragment(before.url);
}

// Reads every argument before touching the page, so a malformed chord, mode or target fails with
// no focus moved and no key sent.
Async<ToolResult> press_key_tool(const ToolCall& call) {
  auto key_text = required_str_arg(call.args, "key");
  if (!key_text) co_return fail(std::move(key_text.error()));
  auto chord = input::parse_key_chord(*key_text);
  if (!chord) co_return fail(std::move(chord.error()));
  auto mode = parse_input_mode(call.args);
  if (!mode) co_return fail(std::move(mode.error()));
  auto target = parse_target_arg(call.args, false);
  if (!target) co_return fail(std::move(target.error()));
  const std::string& key = *key_text;
  const host::KeyStroke& stroke = chord->stroke;

  auto focus = co_await run_page_op(call.context, call.tab_id, "focusTarget", std::move(*target),
                                    kKeyboardLimit);
  if (!focus) co_return fail(std::move(focus.error()));
  const auto ref = arg_str(*focus, "ref");
  server::TabDocument before = document_of(*focus);
  // Stored before the key goes out, so that a later wait can compare against the document the key
  // was pressed in.
  call.state().remember_tab_document(call.tab_id, before);
  const bool editable = arg_bool(*focus, "editable");
  const bool focus_unknown = arg_bool(*focus, "focusUnknown");

  std::optional<std::string> note;
  bool synthetic = *mode == InputMode::synthetic;
  // Cmd chords are left to the block below, and a key that is already synthetic cannot trigger the
  // browser's history handling.
  if (is_history_chord(stroke) && !stroke.meta && !editable && !synthetic) {
    if (focus_unknown) {
      note = fmt::format(
          "focus is inside a frame or shadow root Velkor cannot inspect, so it could not tell "
          "whether a text field has it; {} was sent natively and takes the tab back in its "
          "history if none does",
          key);
    } else {
      const std::string tag = describe_focus(arg_str(*focus, "activeTag"));
      // A demand for native input is refused rather than quietly changed; automatic mode goes on
      // to the page-only key.
      if (*mode == InputMode::native)
        co_return fail(fmt::format(
            "refused: {} would take the tab back in its history because no editable element has "
            "focus (focus is on {}). Pass a ref or locator of the field, or click it first; "
            "input=auto sends the key to the page only",
            key, tag));
      note = fmt::format(
          "no editable element has focus (focus is on {}), so {} was sent to the page only, as a "
          "synthetic event: a native one would take the tab back in its history. Pass "
          "input=native to refuse instead",
          tag, key);
      synthetic = true;
    }
  }
  if (stroke.meta) {
    if (*mode == InputMode::native)
      co_return fail("Cmd combinations are never sent as native input");
    // Plain assignment loses nothing here, since the history case above skips Cmd chords and has
    // left no note.
    note = std::string(kCmdNote);
    synthetic = true;
  }

  if (!synthetic) {
    const std::vector<host::KeyStroke> keys = {stroke};
    auto sent = co_await call.host().dispatch_trusted_input(call.tab_id, keys);
    if (!sent) {
      if (*mode == InputMode::native) co_return fail(std::move(sent.error()));
      // Replaces an earlier note on purpose: one saying that the key was sent natively would no
      // longer hold.
      note = std::move(sent.error()).text();
      synthetic = true;
    } else {
      // A successful dispatch only means the key was handed over, so the page of the earlier
      // document is asked whether a trusted keydown arrived.
      const ProbeOutcome seen =
          co_await probe_trusted_input(call.context, call.tab_id, before.doc, "trustedKeyDown");
      if (!seen.received) {
        if (*mode == InputMode::native)
          co_return fail("the native key was sent but the page saw no trusted keydown");
        // Joined to the earlier note, which stays true because the native key did go out.
        note = join_input_note(note, "the page saw no native keydown; sent a synthetic one");
        synthetic = true;
      } else if (arg_bool(seen.answer, "intoFrame") && !arg_bool(seen.answer, "trustedKeyDown")) {
        // Sent once: a synthetic key after it would go to this document, beside the frame.
        note = join_input_note(note, kIntoFrameKeyNote);
      }
    }
  }

  json::Value answer = json::Value::object();
  answer["pressed"] = key;
  if (synthetic) {
    json::Value args = json::Value::object();
    args["key"] = key;
    // An explicit null is passed when the focus step gave no ref.
    args["ref"] = ref ? json::Value(*ref) : json::Value(nullptr);
    auto pressed = co_await run_page_op(call.context, call.tab_id, "pressKey", std::move(args),
                                        kKeyboardLimit);
    if (!pressed) co_return fail(std::move(pressed.error()));
    if (pressed->is_object()) {
      if (auto it = pressed->find("effect"); it != pressed->end() && !it->is_null())
        answer["effect"] = *it;
    }
  }
  if (ref) {
    answer["ref"] = *ref;
    answer["target"] =
        focus->contains("fingerprint") ? (*focus)["fingerprint"] : json::Value(nullptr);
  }
  add_input_fields(answer, InputDelivery{synthetic, true, note});

  // Likely navigators such as Return skip the 120 ms check and go straight to the full wait; other
  // keys pay for that wait only if the check finds a sign of navigation.
  bool watch = is_navigating_chord(stroke);
  if (!watch) watch = co_await key_seems_to_navigate(call.context, call.tab_id, before);
  if (watch) {
    // This moves the baseline document away, so it has to stay after the quick check that reads
    // it.
    const NavOutcome outcome =
        co_await wait_timed(call.context, call.tab_id, std::move(before), kActionWait);
    add_navigation_fields(answer, action_outcome(outcome));
  }
  co_return LabelledValue{fmt::format("the result of press_key in tab {}", call.tab_id),
                          std::move(answer)};
}

}  // namespace

void register_keyboard_tool(ToolRegistry& registry) {
  registry.add("press_key", press_key_tool);
}

}  // namespace velkor::tools
