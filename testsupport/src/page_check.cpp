/*
 * Serves a folder over HTTP, loads one of its pages in a Chromium tab and gathers what scripts run
 * inside that page report into one JSON object.
 */
#include "page_check.hpp"

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"

namespace velkor::testing {

namespace fs = std::filesystem;

json::Value open_page_in_chromium(const fs::path& folder, const std::string& page,
                                  bool press_copy) {
  HttpServer server;
  server.serve_folder(folder);
  Chromium chromium;
  CdpClient client(chromium.ws_url());
  CdpTab tab(client, "");
  // Registered before navigating, so the listener is in place ahead of the page's own scripts and
  // violations raised during loading are recorded too.
  client.send(
      "Page.addScriptToEvaluateOnNewDocument",
      {{"source",
        "window.__violations = []; document.addEventListener('securitypolicyviolation', e => "
        "window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));"}},
      tab.session());
  tab.navigate(server.url("/" + page), std::chrono::seconds(60));
  json::Value seen;
  seen["violations"] = tab.eval_page("window.__violations");
  // A rejected decode becomes false, so one bad picture is counted instead of rejecting the whole
  // Promise.all: [true, false, true] gives 1.
  seen["broken"] = tab.eval_page(
      "Promise.all([...document.images].map(i => i.decode().then(() => i.naturalWidth > 0, () => "
      "false)))"
      ".then(r => r.filter(ok => !ok).length)");
  seen["images"] = tab.eval_page("document.images.length");
  if (press_copy) {
    const json::Value box = tab.eval_page(
        "(() => { const r = document.getElementById('copy').getBoundingClientRect(); return [r.x + "
        "r.width / 2, r.y + "
        "r.height / 2]; })()");
    tab.click_at(box[0].get<double>(), box[1].get<double>());
    // Polls every 20 ms, and the promise stays pending as long as #status is empty.
    seen["status"] = tab.eval_page(
        "new Promise(done => { const s = document.getElementById('status'); const t = "
        "setInterval(() => { if "
        "(s.textContent) { clearInterval(t); done(s.textContent); } }, 20); })");
  }
  return seen;
}

}  // namespace velkor::testing
