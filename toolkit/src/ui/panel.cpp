/*
 * Turns the JSON arguments of a drawer request into a checked PanelRequest, and passes a finished
 * DrawerRequest on to the host's drawer. Parsing has no side effects: fields are type-checked as
 * they are read, then their combinations are judged, so a successful result is either a bare close
 * or has a view. The two steps do not call each other, and neither turns a PanelRequest into a
 * DrawerRequest.
 */
#include "ui/panel.hpp"

#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::ui {

namespace {

// The order must match DrawerView, because an index into this table is cast to the enum and back.
constexpr std::string_view kViews[] = {"issues", "network", "console", "performance"};
constexpr const char* kMissingView =
    "missing view (issues, network, console or performance), or close: true";
constexpr const char* kBadRequestId = "requestId must be a request id or a positive seq";

// A JSON null counts as absent, so {"view": null} is answered like {}. The result points into args
// and must not outlive it.
const json::Value* present(const json::Value& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A seq written as decimal digits after an optional "+", fitting 64 bits and not 0.
std::optional<std::uint64_t> seq_text(std::string_view text) {
  // from_chars accepts no plus sign itself; "++5" still fails at the second one.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12ab" yields 12 but stops at "a", so it is no seq.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::string_view drawer_view_name(DrawerView view) {
  return kViews[static_cast<std::size_t>(view)];
}

Result<PanelRequest> parse_ui_panel_request(const json::Value& args) {
  PanelRequest out;
  if (const json::Value* close = present(args, "close")) {
    if (!close->is_boolean()) return fail("close must be a boolean");
    out.close = close->get<bool>();
  }
  if (const json::Value* id = present(args, "requestId")) {
    // is_number_integer is also true for unsigned values, so the signed branch excludes them
    // before reading an int64. A float such as 3.0 is refused.
    const bool positive_integer =
        (id->is_number_unsigned() && id->get<std::uint64_t>() != 0) ||
        (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() > 0);
    if (positive_integer) {
      out.requestId = id->get<std::uint64_t>();
    } else if (id->is_string()) {
      const std::string_view trimmed = util::trim_white_space(id->get_ref<const std::string&>());
      if (trimmed.empty() || util::scalar_count(trimmed) > 200) return fail(kBadRequestId);
      // 42, "42" and "+42" all become seq 42, while "0" or a number beyond 64 bits stays a text
      // id.
      if (auto seq = seq_text(trimmed)) {
        out.requestId = *seq;
      } else {
        out.requestId = std::string(trimmed);
      }
    } else {
      return fail(kBadRequestId);
    }
  }
  if (const json::Value* detail = present(args, "detail")) {
    if (!detail->is_string()) return fail("detail must be timing, response or preview");
    const std::string& text = detail->get_ref<const std::string&>();
    if (text == "timing") {
      out.detail = PanelDetail::timing;
    } else if (text == "response" || text == "preview") {
      out.detail = PanelDetail::response;
    } else {
      return fail("detail must be timing, response or preview (headers cannot be shown)");
    }
  }
  if (const json::Value* view = present(args, "view")) {
    if (!view->is_string()) return fail("view must be issues, network, console or performance");
    const std::string& text = view->get_ref<const std::string&>();
    for (std::size_t i = 0; i < std::size(kViews); ++i)
      if (kViews[i] == text) out.view = static_cast<DrawerView>(i);
    if (!out.view)
      return fail("view must be issues, network, console or performance, not " +
                  util::json_quote_string(util::clip_text(text, 20, false)));
  }
  // With close set this check is passed over, so the message about close answers instead.
  if (out.detail && !out.requestId && !out.close)
    return fail("detail needs the requestId of the request to open");
  if (!out.close) {
    if (!out.view && !out.requestId) return fail(kMissingView);
    // A requestId alone implies the network view.
    if (!out.view) out.view = DrawerView::network;
    if (out.requestId && out.view != DrawerView::network)
      return fail("requestId only goes with view: network");
  } else if (out.view || out.requestId || out.detail) {
    return fail("close: true closes the drawer; leave out view and requestId");
  }
  return out;
}

Async<Result<json::Value>> show_devtools_drawer(host::PageHost& host, std::string tab_id,
                                                DrawerRequest request) {
  // A cross-cast between unrelated bases: it succeeds just when the host object also derives from
  // DrawerHost.
  auto* drawers = dynamic_cast<DrawerHost*>(&host);
  if (!drawers) co_return fail(kNoDrawer);
  co_return co_await drawers->show_devtools_drawer(std::move(tab_id), std::move(request));
}

}  // namespace velkor::ui
