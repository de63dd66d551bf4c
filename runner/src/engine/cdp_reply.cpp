/*
 * Reduces one parsed DevTools reply to a Result: the result value, moved out, or an error whose
 * text is put together from the reply's message, data and code. The two text predicates run on
 * that finished text, so the code in parentheses is part of what they can match, and their answer
 * sets the error's kind.
 */
#include "engine/cdp_reply.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::engine {

Result<json::Value> devtools_call_error(json::Value reply) {
  // A reply that is no object counts as a success with an empty result.
  if (!reply.is_object()) return json::Value::object();
  const auto error = reply.find("error");
  if (error != reply.end()) {
    // Stays when the error is no object or its message is no string.
    std::string text = "the DevTools call failed";
    std::string data;
    std::string code;
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) text = message->get<std::string>();
      const auto d = error->find("data");
      if (d != error->end() && d->is_string()) data = ": " + d->get<std::string>();
      const auto c = error->find("code");
      if (c != error->end()) {
        // The library's is_number_integer is also true for unsigned numbers, so the unsigned case
        // is tested first; values above INT64_MAX leave the code out.
        if (c->is_number_unsigned()) {
          const auto v = c->get<std::uint64_t>();
          if (v <= static_cast<std::uint64_t>(INT64_MAX)) code = " (" + std::to_string(v) + ")";
        } else if (c->is_number_integer()) {
          code = " (" + std::to_string(c->get<std::int64_t>()) + ")";
        }
      }
    }
    // Message "Bad call", data "x" and code -32000 give "Bad call: x (-32000)".
    std::string whole(util::first_scalars(text + data + code, 500));
    // Engines say in their own words that they lack a method or that a call's context is gone:
    // they are read once, here, where the reply is, and the callers that fall back to another
    // way or try again decide on the kind.
    Error::Kind kind = Error::Kind::other;
    if (is_unknown_method_error(whole))
      kind = Error::Kind::unsupported;
    else if (is_context_gone_error(whole))
      kind = Error::Kind::context_gone;
    return fail(kind, std::move(whole));
  }
  const auto result = reply.find("result");
  if (result == reply.end()) return json::Value::object();
  return std::move(*result);
}

bool is_unknown_method_error(std::string_view text) {
  const std::string t = util::ascii_lower(text);
  // The first test matches the code as devtools_call_error writes it, JSON-RPC's number for an
  // unknown method. A bare "not found" counts only beside "method", so "node not found" stays an
  // ordinary error.
  return t.find("(-32601)") != std::string::npos || t.find("wasn't found") != std::string::npos ||
         (t.find("not found") != std::string::npos && t.find("method") != std::string::npos) ||
         t.find("not implemented") != std::string::npos ||
         t.find("unknown method") != std::string::npos ||
         t.find("unknownmethod") != std::string::npos;
}

bool is_context_gone_error(std::string_view text) {
  const std::string t = util::ascii_lower(text);
  // The text is lowercased first, so these phrases must be written in lower case.
  return t.find("cannot find context") != std::string::npos ||
         t.find("execution context was destroyed") != std::string::npos ||
         t.find("cannot find default execution context") != std::string::npos;
}

}  // namespace velkor::engine
