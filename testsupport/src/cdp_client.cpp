/*
 * Drives a browser over one blocking DevTools connection: the event loop runs only while a call
 * waits for a message. Replies and events share that socket, so whichever call is reading sorts
 * what arrives: a command takes the reply with its own id and queues events, and a wait for an
 * event takes the one it wants and queues the others. Tabs are sessions on the same connection and
 * hold a reference to the client, which must outlive them. Each tab remembers the execution
 * context its page functions run in and replaces it when the document changes.
 */
#include "cdp_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <stdexcept>

#include "json/value_fwd.hpp"

namespace velkor::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct CdpClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  long long next_id = 1;
  std::deque<json::Value> events;

  // Reads one message before the deadline, or nothing.
  std::optional<json::Value> read_one(std::chrono::steady_clock::time_point deadline) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // A context that ran out of work stays stopped; without the restart, run_until would return at
    // once and look like a time-out.
    ioc.restart();
    ioc.run_until(deadline);
    // The pending handler refers to this frame's buffer, flag and error code, so it is cancelled
    // and run to its end before they go out of scope.
    if (!done) {
      beast::get_lowest_layer(ws).cancel();
      ioc.restart();
      ioc.run();
      return std::nullopt;
    }
    if (ec) throw std::runtime_error("DevTools connection: " + ec.message());
    return json::Value::parse(beast::buffers_to_string(buffer.data()));
  }
};

CdpClient::CdpClient(const std::string& ws_url) : impl_(std::make_unique<Impl>()) {
  const std::string prefix = "ws://";
  if (ws_url.rfind(prefix, 0) != 0) throw std::runtime_error("not a ws:// address: " + ws_url);
  const auto slash = ws_url.find('/', prefix.size());
  const std::string hostport = ws_url.substr(prefix.size(), slash - prefix.size());
  const std::string path = slash == std::string::npos ? "/" : ws_url.substr(slash);
  const auto colon = hostport.rfind(':');
  asio::ip::tcp::resolver resolver(impl_->ioc);
  auto results = resolver.resolve(hostport.substr(0, colon), hostport.substr(colon + 1));
  beast::get_lowest_layer(impl_->ws).connect(results);
  impl_->ws.read_message_max(256u * 1024 * 1024);
  impl_->ws.handshake(hostport, path);
}

CdpClient::~CdpClient() {
  // The error code overload keeps a failed close from throwing out of the destructor.
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

json::Value CdpClient::send(const std::string& method, const json::Value& params,
                            const std::string& session, std::chrono::milliseconds timeout) {
  const long long id = impl_->next_id++;
  json::Value msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) msg["sessionId"] = session;
  impl_->ws.write(asio::buffer(msg.dump()));
  // Fixed once for the whole wait, so a steady stream of events cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto in = impl_->read_one(deadline);
    if (!in) throw std::runtime_error("no reply to " + method + " in time");
    if (in->contains("id") && (*in)["id"] == id) {
      if (in->contains("error"))
        throw std::runtime_error((*in)["error"].value("message", std::string("error")));
      return in->value("result", json::Value::object());
    }
    // A reply to some other id has no method and is dropped here.
    if (in->contains("method")) impl_->events.push_back(std::move(*in));
  }
}

json::Value CdpClient::wait_event(const std::string& method, const std::string& session,
                                  std::chrono::milliseconds timeout) {
  // An empty session matches only events that carry no sessionId, or an empty one.
  const auto matches = [&](const json::Value& e) {
    return e.value("method", std::string()) == method &&
           e.value("sessionId", std::string()) == session;
  };
  // The event may have arrived while a command was waiting for its reply, so the queue is searched
  // first, oldest match first. Only that one is removed; a second of the same name answers the
  // next wait.
  for (auto it = impl_->events.begin(); it != impl_->events.end(); ++it) {
    if (matches(*it)) {
      json::Value params = it->value("params", json::Value::object());
      impl_->events.erase(it);
      return params;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto in = impl_->read_one(deadline);
    if (!in) throw std::runtime_error("no " + method + " event in time");
    if (in->contains("method")) {
      if (matches(*in)) return in->value("params", json::Value::object());
      impl_->events.push_back(std::move(*in));
    }
  }
}

void CdpClient::clear_events() {
  impl_->events.clear();
}

CdpTab::CdpTab(CdpClient& client, std::string library_source, bool own_context)
    : client_(client), source_(std::move(library_source)) {
  json::Value create = {{"url", "about:blank"}};
  if (own_context) {
    browser_context_ = client_.send("Target.createBrowserContext")["browserContextId"];
    create["browserContextId"] = browser_context_;
  }
  target_id_ = client_.send("Target.createTarget", create)["targetId"];
  session_ = client_.send("Target.attachToTarget",
                          {{"targetId", target_id_}, {"flatten", true}})["sessionId"];
  // The browser sends page events, including the load event navigate waits for, only after this.
  client_.send("Page.enable", json::Value::object(), session_);
  // The script is also run in child frames; the check on window.top keeps the library out of them.
  client_.send("Page.addScriptToEvaluateOnNewDocument",
               {{"source", "if (window === window.top) {\n" + source_ + "\n}"},
                {"worldName", "velkor-vadidu"}},
               session_);
}

CdpTab::~CdpTab() {
  try {
    if (!browser_context_.empty())
      client_.send("Target.disposeBrowserContext", {{"browserContextId", browser_context_}}, {},
                   std::chrono::seconds(30));
  } catch (const std::exception&) {
    // The browser is gone or stuck: nothing of the test is left to end in it.
  }
}

void CdpTab::make_world() {
  const json::Value tree = client_.send("Page.getFrameTree", json::Value::object(), session_);
  const std::string frame = tree["frameTree"]["frame"]["id"];
  const json::Value world = client_.send(
      "Page.createIsolatedWorld", {{"frameId", frame}, {"worldName", "velkor-vadidu"}}, session_);
  context_ = world["executionContextId"];
}

void CdpTab::navigate(const std::string& url, std::chrono::milliseconds timeout) {
  // A load event kept from an earlier page would end the wait below before the new page has
  // loaded. This drops the kept events of the client's other tabs too.
  client_.clear_events();
  client_.send("Page.navigate", {{"url", url}}, session_);
  client_.wait_event("Page.loadEventFired", session_, timeout);
  make_world();
}

std::string CdpTab::call_function(const std::string& function_body, const std::string& op,
                                  const std::string& args_json, std::chrono::milliseconds timeout) {
  // Zero means no world has been made yet, as in a call before the first navigate.
  if (!context_) make_world();
  const json::Value params = {
      {"functionDeclaration", "async function (op, args) {\n" + function_body + "\n}"},
      {"executionContextId", context_},
      {"arguments", json::Value::array({{{"value", op}}, {{"value", args_json}}})},
      {"awaitPromise", true},
      {"returnByValue", true}};
  json::Value result;
  try {
    result = client_.send("Runtime.callFunctionOn", params, session_, timeout);
  } catch (const std::runtime_error& e) {
    // The page navigated by itself: its world went with the old document.
    if (std::string(e.what()).find("context") == std::string::npos) throw;
    // Retried once, in the new document's world; a second failure reaches the caller. A function
    // cut off midway by the navigation starts again from its beginning.
    make_world();
    json::Value again = params;
    again["executionContextId"] = context_;
    result = client_.send("Runtime.callFunctionOn", again, session_, timeout);
  }
  // An exception in the page comes back as a successful reply, so send does not throw for it.
  if (result.contains("exceptionDetails")) {
    const json::Value& d = result["exceptionDetails"];
    throw std::runtime_error(
        d.contains("exception")
            ? d["exception"].value("description", d.value("text", std::string()))
            : d.value("text", std::string("exception")));
  }
  const json::Value& value = result["result"];
  // A function that returns nothing, or something other than a string, gives an empty string.
  if (!value.contains("value") || !value["value"].is_string()) return {};
  return value["value"].get<std::string>();
}

std::string CdpTab::call(const std::string& op, const std::string& args_json,
                         std::chrono::milliseconds timeout) {
  // Carrying the library in the call makes it work in the first blank document too, which was open
  // before the new-document script was installed.
  return call_function(source_ + "\nreturn await globalThis.__velkorDev.call(op, args);", op,
                       args_json, timeout);
}

json::Value CdpTab::eval_page(const std::string& expression) {
  const json::Value r = client_.send(
      "Runtime.evaluate",
      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session_);
  if (r.contains("exceptionDetails"))
    throw std::runtime_error(r["exceptionDetails"].value("text", std::string("exception")));
  // An expression with no JSON value, such as undefined, gives null.
  return r["result"].value("value", json::Value());
}

void CdpTab::click_at(double x, double y) {
  // The page sees a click only from a press and a release at the same point; send waits for each
  // reply, which keeps them in order.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    client_.send("Input.dispatchMouseEvent",
                 {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}},
                 session_);
  }
}

}  // namespace velkor::testing
