#include "tools/typing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "input/key_rules.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "project/masking.hpp"
#include "server/state.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/tabs.hpp"
#include "tools/targets.hpp"
#include "util/async_mutex.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

constexpr milliseconds kTypingLimit{10000};
constexpr milliseconds kCheckLimit{1500};
constexpr milliseconds kCheckPause{50};
constexpr milliseconds kGuardLimit{3000};
constexpr std::size_t kMaxTextChars = 100000;
constexpr std::size_t kMaxTypingExpressionBytes = 10000;
constexpr std::size_t kMinMaskedChars = 4;

constexpr std::string_view kNativeMissed = "native typing did not reach the field";
constexpr std::string_view kNativeMissedNote =
    "native typing did not reach the field; typed synthetically";
constexpr std::string_view kFocusLeft =
    "refused: the focus left the field while a secret was being typed (another element, frame "
    "or page took it): typing stopped, and nothing more was typed";
constexpr std::string_view kKeyElsewhere =
    "refused: one key of a secret being typed reached another document, {}, instead of the "
    "field (the focus was there when it arrived): typing stopped, and nothing more was typed";
constexpr std::string_view kKeyHeldBack =
    "refused: one key of a secret being typed went to another document, {}, which took the "
    "focus; it was held back there, so its page did not get it: typing stopped, and nothing "
    "more was typed";
constexpr std::string_view kRewrittenNote =
    "the field holds something other than the text typed (an input mask, maxlength, or the "
    "page rewrote it)";
constexpr std::string_view kKeysKeptNote =
    "the field received the keys but does not hold the text (the page keeps the text itself, as "
    "a terminal does, or refused the keys); the text was not typed again";
constexpr std::string_view kKeysElsewhere =
    "native typing did not reach the field: its keys went to {}, so the text was not typed again";
constexpr std::string_view kReplacedNote =
    "the page put another field in this one's place as it took the focus (its role and name, "
    "holding the focus and the text): the text went into that one, [ref={}]";
constexpr std::string_view kWholeValueByKeys =
    "a {} field takes its value whole, not key by key: type it with input auto or synthetic";

// How long trusted typing may take to show in the field: 800 ms and 3 ms a character, at most
// 15 s.
milliseconds verify_window(std::size_t characters) {
  return milliseconds(std::min<std::size_t>(800 + 3 * characters, 15000));
}

// Whether the page received every one of the `sent` key strokes, by a check's account.
bool every_stroke_arrived(const json::Value& check, std::size_t sent) {
  const auto strokes = arg_f64(check, "strokes");
  return strokes && *strokes >= static_cast<double>(sent);
}

// Calls checkField until it matches, or until the page received every one of the `sent` key
// strokes: what the field holds once the page has drawn its next frame after them is what they
// made of it (a mask, capitals, a length limit, boxes that pass the focus on), so a field that
// holds another text is judged then, with no wait beyond it. Strokes the page has not all
// received are waited for until the window has passed. The last answer (none when no check
// answered).
Async<std::optional<json::Value>> verify_typed(const ToolContext& context, std::string tab_id,
                                               milliseconds window, std::size_t sent) {
  const auto start = WaitClock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::optional<json::Value> last;
  for (;;) {
    auto check =
        co_await run_page_op(context, tab_id, "checkField", json::Value::object(), kCheckLimit);
    if (check) last = std::move(*check);
    if (last && arg_bool(*last, "matches")) co_return last;
    if (last && every_stroke_arrived(*last, sent)) {
      json::Value after_frame = json::Value::object();
      after_frame["afterFrame"] = true;
      auto drawn =
          co_await run_page_op(context, tab_id, "checkField", std::move(after_frame), kCheckLimit);
      if (drawn) last = std::move(*drawn);
      co_return last;
    }
    if (WaitClock::now() - start >= window) co_return last;
    pause.expires_after(kCheckPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Sends a secret one key at a time, each only after the page library of the field's own
// document says that the field still holds the focus and heard every key sent before as its
// own: a key the page sends elsewhere (a frame it focused, a page it navigated to) would carry
// part of the secret there. The check and the key are two calls, so a frame that takes the
// focus between them would get that key; the frames' guard hands the focus back as the frame
// takes it and holds back a key that reached it anyway. The next check finds that the field did
// not hear it and names where the focus was (`elsewhere`). Nothing is sent after the first key
// that would not reach the field.
Async<Result<Done>> send_secret_keys(const ToolContext& context, const std::string& tab_id,
                                     std::vector<host::KeyStroke> strokes, const std::string& doc,
                                     pagelib::World world, std::optional<std::string>& elsewhere) {
  const std::size_t count = strokes.size();
  for (std::size_t sent = 0; sent <= count; ++sent) {
    json::Value check = json::Value::object();
    check["more"] = sent < count;
    check["regain"] = sent == 0;
    auto held =
        co_await run_page_op(context, tab_id, "focusHeld", std::move(check), kCheckLimit, world);
    const auto held_doc = held ? arg_str(*held, "doc") : std::nullopt;
    if (!held || !held_doc || *held_doc != doc)
      co_return fail(Error::Kind::refused, std::string(kFocusLeft));
    const auto heard = arg_f64(*held, "fieldKeys");
    if (sent > 0 && (!heard || *heard < static_cast<double>(sent))) {
      elsewhere = text_field_or_empty(*held, "focusIn");
      co_return fail(Error::Kind::refused, std::string());
    }
    // Once the field heard every key, where the focus went afterwards no longer matters.
    if (sent == count) break;
    if (!arg_bool(*held, "held")) co_return fail(Error::Kind::refused, std::string(kFocusLeft));
    std::vector<host::KeyStroke> one;
    one.push_back(std::move(strokes[sent]));
    auto dispatched = co_await context.host().dispatch_trusted_input(tab_id, std::move(one));
    if (!dispatched) co_return fail(std::move(dispatched.error()));
  }
  co_return Done{};
}

// Types a secret with the tab's other documents guarded from the first key to the last, on
// every way out. A key that went to another document is told with the document: one whose guard
// held it back kept it from its page; one the guard does not reach (a frame of another process
// that appeared after the guard went on) received it.
Async<Result<Done>> type_secret_keys(const ToolContext& context, std::string tab_id,
                                     std::vector<host::KeyStroke> strokes, std::string doc,
                                     pagelib::World world) {
  // A host that cannot guard leaves the check before each key to stop the secret.
  (void)co_await context.host().guard_other_documents(tab_id, true, kGuardLimit);
  std::optional<std::string> elsewhere;
  auto sent = co_await send_secret_keys(context, tab_id, std::move(strokes), doc, world, elsewhere);
  auto held_back = co_await context.host().guard_other_documents(tab_id, false, kGuardLimit);
  if (!elsewhere) co_return sent;
  if (held_back && !held_back->empty())
    co_return fail(Error::Kind::refused,
                   fmt::format(fmt::runtime(kKeyHeldBack), held_back->front()));
  co_return fail(Error::Kind::refused,
                 fmt::format(fmt::runtime(kKeyElsewhere),
                             elsewhere->empty() ? std::string("another document") : *elsewhere));
}

// Runs a page op of a typing. One that notes the field a secret goes into runs while no
// screenshot of the tab is under way: a screenshot chooses what it covers before it captures, so
// one that chose before the field was noted could capture it holding the secret.
Async<Result<json::Value>> run_typing_op(const ToolContext& context, std::string tab_id,
                                         std::string op, json::Value args, milliseconds limit,
                                         pagelib::World world, bool notes_secret) {
  auto shots = context.server().tab_screenshot_lock(tab_id);
  util::AsyncMutex::Guard held;
  if (notes_secret) held = co_await shots->lock();
  co_return co_await run_page_op(context, std::move(tab_id), std::move(op), std::move(args), limit,
                                 world);
}

std::string mask_value(std::string text, std::string_view value) {
  return project::mask_secret_value(text, value);
}

// The arguments of one typing, read before anything reaches the page.
struct TypingArgs {
  json::Value target;  ///< `ref` or `locator`, as focusField takes it
  std::string text;
  std::size_t characters = 0;
  bool submit = false;
  bool append = false;
  InputMode mode = InputMode::automatic;
};

Result<TypingArgs> read_typing_args(const json::Value& args) {
  TypingArgs typing;
  auto target = parse_target_arg(args, false);
  if (!target) return fail(std::move(target.error()));
  typing.target = std::move(*target);
  auto text = required_str_arg(args, "text");
  if (!text) return fail(std::move(text.error()));
  typing.text = std::move(*text);
  typing.characters = util::scalar_count(typing.text);
  if (typing.characters > kMaxTextChars) return fail("text longer than 100000 characters");
  typing.submit = arg_bool(args, "submit");
  typing.append = arg_bool(args, "append");
  auto mode = parse_input_mode(args);
  if (!mode) return fail(std::move(mode.error()));
  typing.mode = *mode;
  return typing;
}

// Focuses the target and answers what the page library says of the field: its ref, document,
// fingerprint, and whether it is sensitive or multiline.
Async<Result<json::Value>> focus_typing_field(const ToolContext& context,
                                              const TypingRequest& request,
                                              const TypingArgs& typing, pagelib::World world,
                                              bool secret_asked) {
  json::Value focus_args = typing.target;
  focus_args["text"] = typing.text;
  focus_args["append"] = typing.append;
  focus_args["allowPassword"] = request.switches.on(catalog::Switch::password);
  focus_args["secret"] = request.secret;
  focus_args["secretText"] = arg_bool(request.args, "secret");
  co_return co_await run_typing_op(context, request.tab_id, "focusField", std::move(focus_args),
                                   kTypingLimit, world, secret_asked);
}

// The caller's guards on the focused field, checked before a key is sent.
Async<Result<Done>> check_typing_guards(const ToolContext& context, const TypingRequest& request,
                                        const json::Value& focused, bool sensitive) {
  if (request.expected_document) {
    const auto doc = arg_str(focused, "doc");
    if (!doc || *doc != *request.expected_document)
      co_return fail(
          "refused: the page changed between computing the value and typing it (a new "
          "document): nothing was typed");
  }
  if (request.secret && !sensitive)
    co_return fail(
        "refused: a secret is only typed into a password, one-time-code or other sensitive field "
        "(one the page can never read back to you); this field is not one");
  if (request.expected_origin) {
    auto state = co_await context.host().page_state(request.tab_id);
    const auto url = state ? util::parse_url(state->url) : Result<util::Url>(fail(state.error()));
    if (!url || util::url_origin(*url) != *request.expected_origin)
      co_return fail(fmt::format("refused: the tab left {} before the credential was typed",
                                 *request.expected_origin));
  }
  co_return Done{};
}

// A field is kept out of every record by what the page says of its type and autocomplete, or
// by its own name, id or label naming a secret (a PIN, a one-time code), never by a text that
// merely holds such a word (its role, a selector, the fingerprint as a whole).
bool named_as_secret(const json::Value& focused) {
  const auto names = focused.is_object() ? focused.find("ownNames") : focused.end();
  if (!focused.is_object() || names == focused.end() || !names->is_array()) return false;
  return std::any_of(names->begin(), names->end(), [](const json::Value& name) {
    return name.is_string() && project::is_sensitive_field_name(name.get_ref<const std::string&>());
  });
}

// The keys that empty a field whose text the page keeps in its own model, as a person empties
// it: select all, then delete.
std::vector<host::KeyStroke> clearing_keys() {
  host::KeyStroke select_all = input::key_stroke_for_char(U'a');
  select_all.control = true;
  return {select_all, input::char_to_string(input::kBackspaceKey, 0x7F)};
}

// How trusted key strokes went: whether they reached the field, whether the field holds
// something else than the text, and whether the text is to be typed with DOM events instead.
struct NativeTyping {
  InputDelivery delivery{true, true, std::nullopt};
  bool reached = false;
  bool rewritten = false;
  bool fall_back = false;
  std::optional<std::string> replaced_by;  ///< the ref of the field that took this one's place
};

// What focusField said of how the field takes keys.
struct FieldKeys {
  bool multiline = false;
  bool keys_only = false;    ///< the page draws the text itself: page events cannot reach it
  bool clear_first = false;  ///< the page keeps the text: keys empty it before a replacing text
};

// Judges the trusted keys by the last check of the field. Its value decides first. A field that
// received the keys without showing them keeps its own text and has taken them; keys that
// reached another element of the page are never typed again, since the text would then be on
// the page twice. Only keys the page never saw let the text be typed with DOM events.
Result<NativeTyping> judge_native_keys(const std::optional<json::Value>& check, bool native_only) {
  NativeTyping native;
  native.delivery.synthetic = false;
  native.replaced_by = check ? arg_str(*check, "replaced") : std::nullopt;
  if (check && arg_bool(*check, "matches")) {
    native.reached = true;
    if (native.replaced_by)
      native.delivery.note = fmt::format(fmt::runtime(kReplacedNote), *native.replaced_by);
  } else if (check && arg_false(*check, "matches") && arg_bool(*check, "changed")) {
    native.reached = true;
    native.rewritten = true;
    native.delivery.note = std::string(kRewrittenNote);
  } else if (check && arg_bool(*check, "received")) {
    native.reached = true;
    native.delivery.note = std::string(kKeysKeptNote);
  } else if (const auto elsewhere = check ? arg_str(*check, "elsewhere") : std::nullopt) {
    return fail(fmt::format(fmt::runtime(kKeysElsewhere), *elsewhere));
  } else if (native_only) {
    return fail(std::string(kNativeMissed));
  } else {
    native.delivery = InputDelivery{true, true, std::string(kNativeMissedNote)};
    native.fall_back = true;
  }
  return native;
}

// Types the text with trusted key strokes and checks in the page that the field holds it or
// received them. In the native mode, and for a field that page events cannot reach, a miss is
// the answer; otherwise only keys the page never saw fall back to DOM events, and a refusal
// never does.
Async<Result<NativeTyping>> type_natively(const ToolContext& context, const std::string& tab,
                                          const TypingArgs& typing, FieldKeys field,
                                          bool secret_typing, const std::string& doc,
                                          pagelib::World world) {
  NativeTyping native;
  const bool native_only = typing.mode == InputMode::native || field.keys_only;
  auto strokes = input::check_typed_text(typing.text, field.multiline);
  if (!strokes) {
    if (native_only) co_return fail(std::move(strokes.error()));
    native.delivery.note = std::move(strokes.error()).text();
    native.fall_back = true;
    co_return native;
  }
  if (strokes->empty() && typing.append) {
    native.delivery = InputDelivery{false, false, std::nullopt};
    co_return native;
  }
  if (field.clear_first) {
    std::vector<host::KeyStroke> keys = clearing_keys();
    keys.insert(keys.end(), strokes->begin(), strokes->end());
    *strokes = std::move(keys);
  }
  if (strokes->empty()) strokes->push_back(input::char_to_string(input::kBackspaceKey, 0x7F));
  const std::size_t sent_count = strokes->size();
  Result<Done> sent = Done{};
  if (secret_typing) {
    sent = co_await type_secret_keys(context, tab, std::move(*strokes), doc, world);
  } else {
    sent = co_await context.host().dispatch_trusted_input(tab, std::move(*strokes));
  }
  // A refusal stands: typing the secret another way would type it where the focus went.
  if (!sent && sent.error().kind == Error::Kind::refused) co_return fail(std::move(sent.error()));
  if (!sent) {
    if (native_only) co_return fail(std::move(sent.error()));
    native.delivery.note = std::move(sent.error()).text();
    native.fall_back = true;
    co_return native;
  }
  const auto check =
      co_await verify_typed(context, tab, verify_window(typing.characters), sent_count);
  co_return judge_native_keys(check, native_only);
}

// Submits a field typed into by trusted keys: a trusted Enter, or the page library's when that
// does not arrive. Answers what the submission was.
Async<Result<json::Value>> submit_with_enter(const ToolContext& context, const std::string& tab,
                                             const std::string& ref) {
  const std::vector<host::KeyStroke> enter = {input::char_to_string(input::kReturnKey, U'\r')};
  auto pressed = co_await context.host().dispatch_trusted_input(tab, enter);
  if (pressed) co_return json::Value("enter");
  json::Value key_args = json::Value::object();
  key_args["key"] = "Enter";
  key_args["ref"] = ref;
  auto key = co_await run_page_op(context, tab, "pressKey", std::move(key_args), kTypingLimit);
  if (!key) co_return fail(std::move(key.error()));
  co_return key->is_object() && key->contains("effect") ? (*key)["effect"] : json::Value("enter");
}

// The arguments of a page op that puts the text into the field itself (`type`, `setValue`): a
// secret goes only into the field's document.
json::Value page_typing_args(const TypingRequest& request, const TypingArgs& typing,
                             const std::string& ref, bool secret_typing, const std::string& doc) {
  json::Value args = json::Value::object();
  args["ref"] = ref;
  args["text"] = typing.text;
  args["append"] = typing.append;
  args["submit"] = typing.submit;
  args["allowPassword"] = request.switches.on(catalog::Switch::password);
  if (secret_typing) args["doc"] = doc;
  return args;
}

// Types the text with DOM events made in the page (a secret only into the field's document),
// and submits with them when asked. Answers what the submission was (null when none was).
Async<Result<json::Value>> type_synthetically(const ToolContext& context,
                                              const TypingRequest& request,
                                              const TypingArgs& typing, const std::string& ref,
                                              bool secret_typing, const std::string& doc) {
  auto typed = co_await run_typing_op(context, request.tab_id, "type",
                                      page_typing_args(request, typing, ref, secret_typing, doc),
                                      kTypingLimit, pagelib::World::any, secret_typing);
  if (!typed) co_return fail(std::move(typed.error()));
  co_return typed->is_object() && typed->contains("submitted") ? (*typed)["submitted"]
                                                               : json::Value(nullptr);
}

// What setting a whole value did: whether the field kept it and what the submission was.
struct WholeValue {
  bool matches = true;
  json::Value submitted = nullptr;
};

// Sets the text as the whole value of a date, time, month, week, datetime-local, range or colour
// field (the page library refuses a text not in the value's own form, naming the form), in the
// world the field was found in and, for a secret, only in its document.
Async<Result<WholeValue>> set_whole_value(const ToolContext& context, const TypingRequest& request,
                                          const TypingArgs& typing, const std::string& kind,
                                          const std::string& ref, bool secret_typing,
                                          const std::string& doc, pagelib::World world) {
  if (typing.mode == InputMode::native)
    co_return fail(fmt::format(fmt::runtime(kWholeValueByKeys), kind));
  auto set = co_await run_typing_op(context, request.tab_id, "setValue",
                                    page_typing_args(request, typing, ref, secret_typing, doc),
                                    kTypingLimit, world, secret_typing);
  if (!set) co_return fail(std::move(set.error()));
  WholeValue whole;
  whole.matches = !arg_false(*set, "matches");
  if (set->is_object() && set->contains("submitted")) whole.submitted = (*set)["submitted"];
  co_return whole;
}

// How the text went in: the delivery, whether the field holds something else, the submission.
struct TextTyped {
  InputDelivery delivery;
  bool rewritten = false;
  json::Value submitted = nullptr;
  std::optional<std::string> replaced_by;  ///< the ref of the field that took the target's place
};

// Types the text with trusted keys, or with DOM events when asked or when the keys never reached
// the page, and submits as the way it was typed can.
Async<Result<TextTyped>> type_text(const ToolContext& context, const TypingRequest& request,
                                   const TypingArgs& typing, const json::Value& focused,
                                   const std::string& ref, bool secret_typing,
                                   const std::string& doc, pagelib::World world) {
  const std::string& tab = request.tab_id;
  NativeTyping native;
  native.fall_back = typing.mode == InputMode::synthetic;
  if (!native.fall_back) {
    const FieldKeys field{arg_bool(focused, "multiline"), arg_bool(focused, "drawn"),
                          arg_bool(focused, "clearKeys")};
    auto typed = co_await type_natively(context, tab, typing, field, secret_typing, doc, world);
    if (!typed) co_return fail(std::move(typed.error()));
    native = std::move(*typed);
  }
  TextTyped out;
  out.delivery = std::move(native.delivery);
  out.rewritten = native.rewritten;
  out.replaced_by = std::move(native.replaced_by);
  if (native.reached && typing.submit) {
    auto enter = co_await submit_with_enter(context, tab, ref);
    if (!enter) co_return fail(std::move(enter.error()));
    out.submitted = std::move(*enter);
  }
  if (native.fall_back) {
    auto typed = co_await type_synthetically(context, request, typing, ref, secret_typing, doc);
    if (!typed) co_return fail(std::move(typed.error()));
    out.delivery.synthetic = true;
    out.submitted = std::move(*typed);
  }
  co_return out;
}

}  // namespace

Async<ToolResult> type_into_target(const ToolContext& context, TypingRequest request) {
  auto typing = read_typing_args(request.args);
  if (!typing) co_return fail(std::move(typing.error()));
  const std::string& tab = request.tab_id;
  // Typings of one tab go one at a time: the page library keeps the one field a typing goes
  // into, and a second typing that took it over would let the first one's keys, a secret's
  // among them, pass the focus check for the other field.
  auto typing_lock = context.server().tab_typing_lock(tab);
  const auto typing_turn = co_await typing_lock->lock();

  // What the page says about the field decides where a secret may go, so for a secret, a
  // credential or a computed value the answer must come from the world the page cannot reach.
  const pagelib::World world =
      request.secret || request.expected_document || request.expected_origin
          ? pagelib::World::isolated_only
          : pagelib::World::any;
  // A field the page marks sensitive is covered by every screenshot anyway; one a secret goes
  // into for another reason is covered once the page library has noted it.
  const bool secret_asked = request.secret || arg_bool(request.args, "secret");
  auto focused = co_await focus_typing_field(context, request, *typing, world, secret_asked);
  if (!focused) co_return fail(std::move(focused.error()));
  const bool sensitive = arg_bool(*focused, "sensitive");
  const bool kept_out = sensitive || named_as_secret(*focused);
  if (kept_out && context.typed_into_sensitive) context.typed_into_sensitive->store(true);
  auto guarded = co_await check_typing_guards(context, request, *focused, sensitive);
  if (!guarded) co_return fail(std::move(guarded.error()));
  // A secret: a credential's value, a text the caller calls secret, or whatever goes into a
  // field the page marks sensitive.
  const bool secret_typing = secret_asked || sensitive;

  std::string ref = text_field_or_empty(*focused, "ref");
  server::TabDocument page = document_of(*focused);
  context.server().remember_tab_document(tab, page);

  TextTyped typed;
  if (const auto kind = arg_str(*focused, "valueType")) {
    auto whole = co_await set_whole_value(context, request, *typing, *kind, ref, secret_typing,
                                          page.doc, world);
    if (!whole) co_return fail(std::move(whole.error()));
    typed.delivery = InputDelivery{true, true, std::nullopt};
    typed.rewritten = !whole->matches;
    if (typed.rewritten) typed.delivery.note = std::string(kRewrittenNote);
    typed.submitted = std::move(whole->submitted);
  } else {
    auto text = co_await type_text(context, request, *typing, *focused, ref, secret_typing,
                                   page.doc, world);
    if (!text) co_return fail(std::move(text.error()));
    typed = std::move(*text);
  }
  InputDelivery delivery = std::move(typed.delivery);
  json::Value submitted = std::move(typed.submitted);
  // Later calls act on the field the text is in.
  if (typed.replaced_by) ref = *typed.replaced_by;

  json::Value result = json::Value::object();
  if (typed.rewritten) result["valueMatches"] = false;
  result["typed"] = request.masked ? json::Value(true) : json::Value(typing->characters);
  if (kept_out) result["sensitive"] = true;
  result["ref"] = ref;
  result["target"] = focused->is_object() && focused->contains("fingerprint")
                         ? (*focused)["fingerprint"]
                         : json::Value(nullptr);
  add_input_fields(result, delivery);
  if (typing->submit) {
    result["submitted"] = std::move(submitted);
    const NavOutcome outcome = co_await wait_timed(context, tab, std::move(page), kActionWait);
    add_navigation_fields(result, action_outcome(outcome));
  }
  co_return LabelledValue{fmt::format("the result of type in tab {}", tab), std::move(result)};
}

Async<ToolResult> type_from_eval(const ToolContext& context, std::string tab_id, json::Value args,
                                 catalog::ToolSwitches switches) {
  auto expression = required_str_arg(args, "fromEval");
  if (!expression) co_return fail(std::move(expression.error()));
  if (args.contains("text")) co_return fail("pass either text or fromEval, not both");
  if (expression->size() > kMaxTypingExpressionBytes || util::trim_white_space(*expression).empty())
    co_return fail("fromEval must be an expression of 1 to 10000 bytes");
  if (!switches.on(catalog::Switch::evaluate))
    co_return fail(
        "fromEval runs code in the page, so it needs the evaluate tool group, which the user "
        "turned off (Velkor \u2192 Settings \u2192 Developer)");
  auto address = co_await tab_url(context.host(), tab_id);
  if (!address) co_return fail(std::move(address.error()));
  auto url = util::parse_url(*address);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    co_return fail("refused: fromEval needs a tab on an http(s) page");
  const std::string expected_origin = util::url_origin(*url);
  const std::string page_origin = util::ascii_origin(*url);

  json::Value eval_args = json::Value::object();
  eval_args["expression"] = std::move(*expression);
  eval_args["expectOrigin"] = page_origin;
  auto evaluated =
      co_await run_page_op(context, tab_id, "evalValue", std::move(eval_args), kTypingLimit);
  if (!evaluated) co_return fail(std::move(evaluated.error()));
  const auto value = arg_str(*evaluated, "value");
  if (!value) co_return fail("the expression gave no value");
  const auto origin = arg_str(*evaluated, "origin");
  const auto doc = arg_str(*evaluated, "doc");
  const bool mask = util::scalar_count(*value) >= kMinMaskedChars;
  if (!origin || *origin != page_origin || !doc || doc->empty()) {
    const std::string refusal =
        fmt::format("refused: the expression did not run on {}", expected_origin);
    co_return fail(mask ? mask_value(refusal, *value) : refusal);
  }

  TypingRequest request(tab_id, std::move(args), switches);
  request.args.erase("fromEval");
  request.args["text"] = *value;
  request.expected_origin = expected_origin;
  request.expected_document = *doc;
  request.masked = true;
  auto typed = co_await type_into_target(context, std::move(request));
  if (!mask) co_return typed;
  if (!typed) co_return fail(Error(typed.error().kind, mask_value(typed.error().text(), *value)));
  if (auto* labelled = std::get_if<LabelledValue>(&typed->shape))
    project::mask_secret_in_json(labelled->value, *value);
  co_return typed;
}

namespace {

Async<ToolResult> type_tool(const ToolCall& call) {
  const bool has_from_eval = call.args.is_object() && call.args.contains("fromEval");
  if (has_from_eval)
    co_return co_await type_from_eval(call.context, call.tab_id, call.args, call.switches);
  if (!call.args.is_object() || !call.args.contains("text"))
    co_return fail("pass text, or fromEval to type a value computed in the page");
  co_return co_await type_into_target(call.context,
                                      TypingRequest(call.tab_id, call.args, call.switches));
}

}  // namespace

void register_typing_tool(ToolRegistry& registry) {
  registry.add("type", type_tool);
}

}  // namespace velkor::tools
