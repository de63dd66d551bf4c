#include "tools/typing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "input/key_rules.hpp"
#include "pagelib/pagelib.hpp"
#include "project/masking.hpp"
#include "server/state.hpp"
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
using Json = nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds kTypingLimit{10000};
constexpr milliseconds kCheckLimit{1500};
constexpr milliseconds kCheckPause{50};
constexpr std::size_t kMaxTextChars = 100000;
constexpr std::size_t kMaxTypingExpressionBytes = 10000;
constexpr std::size_t kMinMaskedChars = 4;

constexpr std::string_view kNativeMissed = "native typing did not reach the field";
constexpr std::string_view kNativeMissedNote =
    "native typing did not reach the field; typed synthetically";
constexpr std::string_view kFocusLeft =
    "refused: the focus left the field while a secret was being typed (another element, frame "
    "or page took it): typing stopped, and nothing more was typed";
constexpr std::string_view kRewrittenNote =
    "the field holds something other than the text typed (an input mask, maxlength, or the "
    "page rewrote it)";

// How long trusted typing may take to show in the field: 800 ms and 3 ms a character, at most
// 15 s.
milliseconds verify_window(std::size_t characters) {
  return milliseconds(std::min<std::size_t>(800 + 3 * characters, 15000));
}

bool is_true(const Json& value, const char* key) {
  if (!value.is_object()) return false;
  const auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool is_set_false(const Json& value, const char* key) {
  if (!value.is_object()) return false;
  const auto it = value.find(key);
  return it != value.end() && it->is_boolean() && !it->get<bool>();
}

// Calls checkField until it matches or the window has passed; the last answer (none when no
// check answered).
Async<std::optional<Json>> verify_typed(host::PageHost& host, std::string tab_id,
                                        milliseconds window) {
  const auto start = WaitClock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::optional<Json> last;
  for (;;) {
    auto check =
        co_await pagelib::run_page_op(host, tab_id, "checkField", Json::object(), kCheckLimit);
    if (check) last = std::move(*check);
    if (last && is_true(*last, "matches")) co_return last;
    if (WaitClock::now() - start >= window) co_return last;
    pause.expires_after(kCheckPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Sends a secret one key at a time, each only after the page library of the field's own
// document says that the field still holds the focus: a key the page sends elsewhere (a frame
// it focused, a page it navigated to) would carry part of the secret there. Nothing is sent
// after the first key that would not reach the field.
Async<Result<Done>> type_secret_keys(host::PageHost& host, std::string tab_id,
                                     std::vector<host::KeyStroke> strokes, std::string doc,
                                     pagelib::World world) {
  for (host::KeyStroke& stroke : strokes) {
    auto held = co_await pagelib::run_page_op(host, tab_id, "focusHeld", Json::object(),
                                              kCheckLimit, world);
    const auto held_doc = held ? arg_str(*held, "doc") : std::nullopt;
    if (!held || !held_doc || *held_doc != doc || !is_true(*held, "held"))
      co_return fail(Error::Kind::refused, std::string(kFocusLeft));
    std::vector<host::KeyStroke> one;
    one.push_back(std::move(stroke));
    auto sent = co_await host.dispatch_trusted_input(tab_id, std::move(one));
    if (!sent) co_return fail(std::move(sent.error()));
  }
  co_return Done{};
}

// Runs a page op of a typing. One that notes the field a secret goes into runs while no
// screenshot of the tab is under way: a screenshot chooses what it covers before it captures, so
// one that chose before the field was noted could capture it holding the secret.
Async<Result<Json>> run_typing_op(const ToolContext& context, std::string tab_id, std::string op,
                                  Json args, milliseconds limit, pagelib::World world,
                                  bool notes_secret) {
  auto shots = context.server().tab_screenshot_lock(tab_id);
  util::AsyncMutex::Guard held;
  if (notes_secret) held = co_await shots->lock();
  co_return co_await pagelib::run_page_op(context.host(), std::move(tab_id), std::move(op),
                                          std::move(args), limit, world);
}

std::string mask_value(std::string text, std::string_view value) {
  return project::mask_secret_value(text, value);
}

}  // namespace

Async<ToolResult> type_into_target(const ToolContext& context, TypingRequest request) {
  const Json& args = request.args;
  auto target = parse_target_arg(args, false);
  if (!target) co_return fail(std::move(target.error()));
  auto text = required_str_arg(args, "text");
  if (!text) co_return fail(std::move(text.error()));
  const std::size_t characters = util::scalar_count(*text);
  if (characters > kMaxTextChars) co_return fail("text longer than 100000 characters");
  const bool submit = arg_bool(args, "submit");
  const bool append = arg_bool(args, "append");
  auto mode = parse_input_mode(args);
  if (!mode) co_return fail(std::move(mode.error()));
  host::PageHost& host = context.host();
  const std::string& tab = request.tab_id;
  // Typings of one tab go one at a time: the page library keeps the one field a typing goes
  // into, and a second typing that took it over would let the first one's keys, a secret's
  // among them, pass the focus check for the other field.
  auto typing_lock = context.server().tab_typing_lock(tab);
  const auto typing_turn = co_await typing_lock->lock();

  Json focus_args = std::move(*target);
  focus_args["text"] = *text;
  focus_args["append"] = append;
  focus_args["allowPassword"] = request.switches.on(catalog::Switch::password);
  focus_args["secret"] = request.secret;
  focus_args["secretText"] = is_true(args, "secret");
  // What the page says about the field decides where a secret may go, so for a secret, a
  // credential or a computed value the answer must come from the world the page cannot reach.
  const pagelib::World world =
      request.secret || request.expected_document || request.expected_origin
          ? pagelib::World::isolated_only
          : pagelib::World::any;
  // A field the page marks sensitive is covered by every screenshot anyway; one a secret goes
  // into for another reason is covered once the page library has noted it.
  const bool secret_asked = request.secret || is_true(args, "secret");
  auto focused = co_await run_typing_op(context, tab, "focusField", std::move(focus_args),
                                        kTypingLimit, world, secret_asked);
  if (!focused) co_return fail(std::move(focused.error()));

  if (request.expected_document) {
    const auto doc = arg_str(*focused, "doc");
    if (!doc || *doc != *request.expected_document)
      co_return fail(
          "refused: the page changed between computing the value and typing it (a new "
          "document): nothing was typed");
  }
  const bool sensitive = is_true(*focused, "sensitive");
  // A secret: a credential's value, a text the caller calls secret, or whatever goes into a
  // field the page marks sensitive.
  const bool secret_typing = secret_asked || sensitive;
  if (sensitive && context.typed_into_sensitive) context.typed_into_sensitive->store(true);
  if (request.secret && !sensitive)
    co_return fail(
        "refused: a secret is only typed into a password, one-time-code or other sensitive field "
        "(one the page can never read back to you); this field is not one");
  if (request.expected_origin) {
    auto state = co_await host.page_state(tab);
    const auto url = state ? util::parse_url(state->url) : Result<util::Url>(fail(state.error()));
    if (!url || util::url_origin(*url) != *request.expected_origin)
      co_return fail(fmt::format("refused: the tab left {} before the credential was typed",
                                 *request.expected_origin));
  }

  const std::string ref = text_field_or_empty(*focused, "ref");
  server::TabDocument page = document_of(*focused);
  context.server().remember_tab_document(tab, page);
  const bool multiline = is_true(*focused, "multiline");

  InputDelivery delivery{true, true, std::nullopt};
  Json result = Json::object();
  Json submitted = nullptr;
  bool type_synthetically = *mode == InputMode::synthetic;
  bool typed_natively = false;
  if (!type_synthetically) {
    auto strokes = input::check_typed_text(*text, multiline);
    if (!strokes) {
      if (*mode == InputMode::native) co_return fail(std::move(strokes.error()));
      delivery.note = std::move(strokes.error());
      type_synthetically = true;
    } else if (strokes->empty() && append) {
      delivery = InputDelivery{false, false, std::nullopt};
    } else {
      if (strokes->empty()) strokes->push_back(input::char_to_string(input::kBackspaceKey, 0x7F));
      Result<Done> sent = Done{};
      if (secret_typing) {
        sent = co_await type_secret_keys(host, tab, std::move(*strokes), page.doc, world);
      } else {
        sent = co_await host.dispatch_trusted_input(tab, std::move(*strokes));
      }
      // A refusal stands: typing the secret another way would type it where the focus went.
      if (!sent && sent.error().kind == Error::Kind::refused)
        co_return fail(std::move(sent.error()));
      if (!sent) {
        if (*mode == InputMode::native) co_return fail(std::move(sent.error()));
        delivery.note = std::move(sent.error());
        type_synthetically = true;
      } else {
        delivery.synthetic = false;
        const auto check = co_await verify_typed(host, tab, verify_window(characters));
        if (check && is_true(*check, "matches")) {
          typed_natively = true;
        } else if (check && is_set_false(*check, "matches") && is_true(*check, "changed")) {
          typed_natively = true;
          result["valueMatches"] = false;
          delivery.note = std::string(kRewrittenNote);
        } else {
          if (*mode == InputMode::native) co_return fail(std::string(kNativeMissed));
          delivery = InputDelivery{true, true, std::string(kNativeMissedNote)};
          type_synthetically = true;
        }
      }
    }
  }

  if (typed_natively && submit) {
    const std::vector<host::KeyStroke> enter = {input::char_to_string(input::kReturnKey, U'\r')};
    auto pressed = co_await host.dispatch_trusted_input(tab, enter);
    if (pressed) {
      submitted = "enter";
    } else {
      Json key_args = Json::object();
      key_args["key"] = "Enter";
      key_args["ref"] = ref;
      auto key =
          co_await pagelib::run_page_op(host, tab, "pressKey", std::move(key_args), kTypingLimit);
      if (!key) co_return fail(std::move(key.error()));
      submitted = key->is_object() && key->contains("effect") ? (*key)["effect"] : Json("enter");
    }
  }
  if (type_synthetically) {
    Json type_args = Json::object();
    type_args["ref"] = ref;
    type_args["text"] = *text;
    type_args["append"] = append;
    type_args["submit"] = submit;
    type_args["allowPassword"] = request.switches.on(catalog::Switch::password);
    if (secret_typing) type_args["doc"] = page.doc;
    auto typed = co_await run_typing_op(context, tab, "type", std::move(type_args), kTypingLimit,
                                        pagelib::World::any, secret_typing);
    if (!typed) co_return fail(std::move(typed.error()));
    delivery.synthetic = true;
    if (submit) {
      submitted = typed->is_object() && typed->contains("submitted") ? (*typed)["submitted"]
                                                                     : Json(nullptr);
    }
  }

  result["typed"] = request.masked ? Json(true) : Json(characters);
  if (sensitive) result["sensitive"] = true;
  result["ref"] = ref;
  result["target"] = focused->is_object() && focused->contains("fingerprint")
                         ? (*focused)["fingerprint"]
                         : Json(nullptr);
  add_input_fields(result, delivery);
  if (submit) {
    result["submitted"] = std::move(submitted);
    const NavOutcome outcome = co_await wait_timed(context, tab, std::move(page), kActionWait);
    add_navigation_fields(result, action_outcome(outcome));
  }
  co_return LabelledValue{fmt::format("the result of type in tab {}", tab), std::move(result)};
}

Async<ToolResult> type_from_eval(const ToolContext& context, std::string tab_id, Json args,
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

  Json eval_args = Json::object();
  eval_args["expression"] = std::move(*expression);
  eval_args["expectOrigin"] = page_origin;
  auto evaluated = co_await pagelib::run_page_op(context.host(), tab_id, "evalValue",
                                                 std::move(eval_args), kTypingLimit);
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
  if (!typed) co_return fail(Error(typed.error().kind, mask_value(typed.error(), *value)));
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
