#include "tools/tabs.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <set>

#include "hub/hub.hpp"
#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "server/capture_drain.hpp"
#include "tools/args.hpp"
#include "tools/network_requests.hpp"
#include "tools/page_compare.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace tab_rows {

// One row of list_tabs: the tab and its claim. Members are declared in sorted key order, the
// order every JSON object of a tool result has.
struct TabProfileRow {
  std::optional<std::string> id;  ///< a project profile's id
  std::string kind;               ///< "default", "ephemeral" or "project"
};
struct TabRow {
  bool active = false;
  std::string id;
  std::string kind;  ///< "browser" or "streaming"
  bool mine = false;
  std::optional<std::string> owner;  ///< on a tab another session claimed
  TabProfileRow profile;
  bool shared = false;
  std::string title;
  std::string url;
  std::string window;
};
struct TabList {
  std::vector<TabRow> tabs;
};
VELKOR_JSON_RECORD(TabProfileRow);
VELKOR_JSON_RECORD(TabRow);
VELKOR_JSON_RECORD(TabList);

namespace {
constexpr auto tab_profile_row_json =
    json::record<TabProfileRow>("TabProfileRow", json::field("id", &TabProfileRow::id).defaulted(),
                                json::field("kind", &TabProfileRow::kind));
constexpr auto tab_row_json = json::record<TabRow>(
    "TabRow", json::field("active", &TabRow::active), json::field("id", &TabRow::id),
    json::field("kind", &TabRow::kind), json::field("mine", &TabRow::mine),
    json::field("owner", &TabRow::owner).defaulted(), json::field("profile", &TabRow::profile),
    json::field("shared", &TabRow::shared), json::field("title", &TabRow::title),
    json::field("url", &TabRow::url), json::field("window", &TabRow::window));
constexpr auto tab_list_json =
    json::record<TabList>("TabList", json::field("tabs", &TabList::tabs));
}  // namespace

VELKOR_JSON_RECORD_DEFINE(TabProfileRow, tab_profile_row_json)
VELKOR_JSON_RECORD_DEFINE(TabRow, tab_row_json)
VELKOR_JSON_RECORD_DEFINE(TabList, tab_list_json)

}  // namespace tab_rows

namespace {

using tab_rows::TabList;
using tab_rows::TabProfileRow;
using tab_rows::TabRow;

using Clock = std::chrono::steady_clock;

constexpr auto kOpenTabWait = std::chrono::seconds(10);
constexpr auto kReadyPoll = std::chrono::milliseconds(150);
constexpr auto kTabInfoLimit = std::chrono::milliseconds(1500);
// How long a wait for a new tab trusts the engine's report that its page is still loading.
constexpr auto kPendingLookEvery = std::chrono::milliseconds(500);
constexpr std::size_t kPopupChars = 120;
constexpr std::string_view kAskToShare =
    "Ask the user to share a tab with AI in Velkor, or open one with open_tab.";

TabProfileRow profile_row(const host::TabProfile& profile) {
  switch (profile.kind) {
    case host::TabProfile::Kind::Default:
      return {std::nullopt, "default"};
    case host::TabProfile::Kind::Ephemeral:
      return {std::nullopt, "ephemeral"};
    case host::TabProfile::Kind::Project:
      break;
  }
  return {profile.project_id, "project"};
}

std::string popup_notice(std::string_view tab_id, const std::vector<std::string>& popups) {
  std::string addresses;
  for (const std::string& popup : popups) {
    if (!addresses.empty()) addresses += ", ";
    addresses += util::clip_text(popup, kPopupChars, false);
  }
  return fmt::format(
      "Notice: tab {0} opened a popup window ({1}), for example a sign-in. A popup is not a tab: "
      "it has no id and you cannot drive it. Tab {0} keeps its id; only its page (document) "
      "changes, for example after the sign-in completes. Call list_tabs to confirm.",
      tab_id, addresses);
}

void append_sentence(std::string& notice, std::string_view sentence) {
  if (!notice.empty()) notice += ' ';
  notice += sentence;
}

// The origin of a URL text as the URL filter compares it; none when it does not parse or its
// origin is opaque, so two opaque origins never match.
std::optional<std::string> origin_text(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = util::url_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin;
}

Async<ToolResult> list_tabs(const ToolCall& call) {
  const std::string filter(util::trim_white_space(arg_str(call.args, "url").value_or("")));
  std::set<std::string, std::less<>> live;
  for (const host::TabInfo& tab : call.tabs) live.insert(tab.id);
  call.state().prune_tab_claims(live);
  const auto caller_key = call.state().session_owner_key(call.context.session_id);

  std::vector<const host::TabInfo*> kept;
  if (catalog::developer_mode_on(call.switches)) {
    for (const host::TabInfo& tab : call.tabs) {
      if (!tab_in_scope(call.switches.tab_scope, tab)) continue;
      if (!filter.empty() &&
          (!tab.shared || tab_hidden_from_caller(call.context, caller_key, tab.id) ||
           !url_filter_matches(tab.url, filter))) {
        continue;
      }
      kept.push_back(&tab);
    }
  }

  // The capture side fills these lists from the host's tab events; the list reads them here.
  hub::CaptureHub& hub = call.state().host_session().capture().hub;
  std::string notice;
  const bool any_shared =
      std::any_of(kept.begin(), kept.end(), [](const host::TabInfo* tab) { return tab->shared; });
  if (any_shared) {
    hub::forget_closed_shared_tabs(hub);
  } else {
    if (!filter.empty()) {
      notice = "No shared tab matches. ";
    } else if (kept.empty()) {
      notice = "No tabs are shared with you. ";
    }
    const std::vector<std::string> closed = hub::closed_shared_tabs(hub);
    if (!closed.empty()) {
      std::string names;
      for (const std::string& name : closed) {
        if (!names.empty()) names += ", ";
        names += name;
      }
      notice += fmt::format(
          "A tab that was shared ({}) has been closed; a new tab is never shared automatically. ",
          names);
      notice += kAskToShare;
    } else if (!filter.empty() || kept.empty()) {
      notice += kAskToShare;
    }
  }
  for (const host::TabInfo* tab : kept) {
    if (!tab->shared) continue;
    const std::vector<std::string> popups = hub::take_tab_popups(hub, tab->id);
    if (!popups.empty()) append_sentence(notice, popup_notice(tab->id, popups));
    if (auto origin = parse_url_origin(tab->url)) {
      if (auto hint = own_requests_hint(hub, tab->id, *origin)) {
        append_sentence(notice, fmt::format("{} [{}]", *hint, tab->id));
      }
    }
  }

  TabList list;
  list.tabs.reserve(kept.size());
  for (const host::TabInfo* tab : kept) {
    auto claim = call.state().tab_claim_of(tab->id);
    const bool mine = claim && caller_key && claim->owner == *caller_key;
    const bool hidden = claim && !mine && tab_hidden_from_caller(call.context, caller_key, tab->id);
    TabRow row;
    row.active = tab->active;
    row.id = tab->id;
    row.kind = tab->kind == host::TabInfo::Kind::Streaming ? "streaming" : "browser";
    row.mine = mine;
    if (claim && !mine) row.owner = claim->name.value_or("another agent");
    row.profile = profile_row(tab->profile);
    row.shared = tab->shared;
    if (!hidden) {
      row.title = tab->title;
      row.url = tab->url;
    }
    row.window = tab->window;
    list.tabs.push_back(std::move(row));
  }
  co_return LabelledText{"the list of Velkor tabs (titles and URLs are page-controlled)",
                         json::to_text(list, json::Style::pretty), std::move(notice)};
}

// The project a client works in, named by the last component of its first root.
std::optional<std::string> project_name_of(const std::vector<std::filesystem::path>& roots) {
  if (roots.empty()) return std::nullopt;
  const std::filesystem::path name = roots.front().lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return util::utf8_lossy(name.string());
}

Async<ToolResult> open_tab(const ToolCall& call) {
  auto url = required_str_arg(call.args, "url");
  if (!url) co_return fail(std::move(url.error()));
  auto normalised = util::normalize_url_to_open(*url);
  if (!normalised) co_return fail(std::move(normalised.error()));

  server::ServerState& state = call.state();
  const std::uint64_t session = call.context.session_id;
  auto opener = state.session_display_name(session);
  auto roots = co_await state.request_client_roots(session);
  auto options = parse_open_tab_options(call.args, std::move(opener), project_name_of(roots));
  if (!options) co_return fail(std::move(options.error()));

  auto opened =
      co_await call.host().open_new_tab(normalised->href, options->window, options->profile);
  if (!opened) co_return fail(std::move(opened.error()));
  const std::string tab_id = std::move(*opened);
  state.claim_tab(session, tab_id);

  std::optional<util::TraceScope> traced(std::in_place, "phase", "ready");
  const ReadyState ready = co_await wait_ready_state(call.context, tab_id, kOpenTabWait);
  traced.reset();
  std::string window = "main";
  const std::vector<host::TabInfo> tabs = co_await call.host().enumerate_tabs();
  for (const host::TabInfo& tab : tabs) {
    if (tab.id == tab_id) {
      window = tab.window;
      break;
    }
  }
  json::Value loaded = ready == ReadyState::unknown ? json::Value(nullptr)
                                                    : json::Value(ready == ReadyState::loaded);
  co_return Plain{json::Value{{"tabId", tab_id},
                              {"window", std::move(window)},
                              {"loaded", std::move(loaded)},
                              {"note", "The tab is shared with you. snapshot it next."}}};
}

Async<ToolResult> activate_tab(const ToolCall& call) {
  if (call.tab && call.tab->kind == host::TabInfo::Kind::Streaming) {
    co_return fail("activate_tab is not available on streaming tabs");
  }
  if (!call.tab || !call.tab->shared) {
    co_return fail(fmt::format(
        "tab {} is not shared with AI: activate_tab only brings shared tabs forward", call.tab_id));
  }
  auto brought = co_await call.host().bring_tab_to_front(call.tab_id);
  if (!brought) co_return fail(std::move(brought.error()));
  co_return Plain{
      json::Value{{"tabId", call.tab_id},
                  {"requested", true},
                  {"note", "list_tabs shows active: true once the panel is in front."}}};
}

}  // namespace

bool url_filter_matches(std::string_view tab_url, std::string_view filter) {
  auto parsed = util::parse_url(filter);
  if (parsed && parsed->path == "/" && parsed->query.empty() && parsed->fragment.empty()) {
    auto filter_origin = origin_text(filter);
    auto tab_origin = origin_text(tab_url);
    return filter_origin && tab_origin && *tab_origin == *filter_origin;
  }
  return tab_url.starts_with(filter);
}

bool tab_hidden_from_caller(const ToolContext& context,
                            const std::optional<std::string>& caller_owner_key,
                            std::string_view tab_id) {
  if (!caller_owner_key) return false;
  auto claim = context.server().tab_claim_of(tab_id);
  if (!claim || claim->owner == *caller_owner_key) return false;
  return context.server().check_tab_claim(context.session_id, "snapshot", tab_id).has_value();
}

Async<ReadyState> wait_ready_state(ToolContext context, std::string tab_id,
                                   std::chrono::milliseconds limit) {
  host::PageHost& host = context.host();
  const auto start = Clock::now();
  auto looked = start;
  for (;;) {
    // The pause between two looks ends as soon as the page reports progress (a new document,
    // DOMContentLoaded, load): sleeping it out made every new tab wait up to a whole pause
    // longer than its page took to load.
    const std::uint64_t seen = host.page_progress(tab_id);
    // While the engine has yet to report the load of the tab's document, a look can only find
    // it loading, and on a page busy with its own scripts each question of the look waits
    // behind them: the wait looks once the load is reported, and now and then in case a report
    // never comes (a navigation that ends in no new document).
    if (!host.page_load_pending(tab_id) || Clock::now() - looked >= kPendingLookEvery) {
      looked = Clock::now();
      auto state = co_await host.page_state(tab_id);
      if (!state) co_return ReadyState::unknown;
      if (!state->loading && !state->url.empty() && state->url != "about:blank") {
        auto info =
            co_await run_page_op(context, tab_id, "info", json::Value::object(), kTabInfoLimit);
        if (info && text_field_or_empty(*info, "readyState") == "complete") {
          co_return ReadyState::loaded;
        }
      }
    }
    if (Clock::now() - start >= limit) co_return ReadyState::not_loaded;
    // A pause while the page is known to load is the page's own time.
    std::optional<util::TraceScope> loading;
    if (host.page_load_pending(tab_id)) loading.emplace("idle", "page load");
    co_await host.wait_page_progress(tab_id, seen, kReadyPoll);
  }
}

Async<Result<std::string>> tab_url(host::PageHost& host, std::string tab_id) {
  auto state = co_await host.page_state(tab_id);
  if (state) co_return std::move(state->url);
  std::vector<host::TabInfo> tabs = co_await host.enumerate_tabs();
  for (host::TabInfo& tab : tabs) {
    if (tab.id == tab_id) co_return std::move(tab.url);
  }
  co_return fail("the tab's address cannot be read");
}

void register_tab_tools(ToolRegistry& registry) {
  registry.add("list_tabs", list_tabs);
  registry.add("open_tab", open_tab);
  registry.add("activate_tab", activate_tab);
}

}  // namespace velkor::tools
