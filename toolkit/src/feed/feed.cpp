/*
 * Turns drained captures into the rows of a tab's capped rings and answers what changed as a
 * delta. A finished request replaces its pending row by id, and a fetch timing waits in the tab
 * until its request turns up, or joins a request already filed. Rows carry numbers from a counter
 * the store shares among its tabs, and a reader asks for rows above a number it has seen.
 * Navigations are filed before requests and console lines, because those are assigned to a page by
 * time. Both drain functions release the feed lock before page loads are recorded under the
 * history lock.
 */
#include "feed/feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "errors/event_reader.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::feed {
using capture::NavKind;
using capture::NetEntry;
using capture::NetKind;

namespace {

constexpr const char* kNoResponse = "no response (network error, CORS or canceled)";
constexpr const char* kNavigatedAway = "canceled: the page navigated away";

// Drops the oldest item to make room. `cap` must be at least 1, since popping an empty deque is
// undefined. The request ring does its own eviction because its index has to lose the same row.
template <class T>
void push_capped(std::deque<T>& ring, T item, std::size_t cap) {
  if (ring.size() >= cap) ring.pop_front();
  ring.push_back(std::move(item));
}

// Also raises `highest_seq`, the number the readers hand back beside their rows. The caller holds
// the feed lock.
std::uint64_t take_seq(TabFeed& feed) {
  const std::uint64_t seq = capture::next_seq(*feed.counter);
  feed.highest_seq = std::max(feed.highest_seq, seq);
  return seq;
}

// The issues view's rows for the groups a drain's error events went to, each group once, in
// the order the events came; a group already listed moves to the newest end with a new number.
void file_issues(TabFeed& feed, const errors::ErrorLinks& links) {
  // Pointers into `links` suffice here because nothing in this function moves or erases a link.
  std::vector<const std::string*> groups;
  const auto add = [&groups](const std::string& id) {
    for (const std::string* seen : groups)
      if (*seen == id) return;
    groups.push_back(&id);
  };
  // An id found in more than one list takes its place from the first one: request, then console,
  // then resource.
  for (const auto& link : links.request_links) add(link.id);
  for (const auto& link : links.console_links) add(link.id);
  for (const auto& link : links.resource_links) add(link.id);
  for (const std::string* id : groups) {
    // Erasing before the push also frees a place, so listing a known group again in a full ring
    // does not push out another group.
    std::erase_if(feed.issues, [id](const FeedIssue& issue) { return issue.key == *id; });
    push_capped(feed.issues, FeedIssue{*id, take_seq(feed)}, kMaxIssues);
  }
}

// The newest navigation that began at or before `t`. With navigation 1 at 100 and 2 at 200, time
// 150 gives 1 and 200 gives 2. A time before every kept navigation, such as 50, gets the oldest
// one; with none kept, the counter's current value is used.
std::uint64_t nav_of_time(const TabFeed& feed, std::int64_t t) {
  for (auto it = feed.navigations.rbegin(); it != feed.navigations.rend(); ++it)
    if (it->ts <= t) return it->nav;
  if (!feed.navigations.empty()) return feed.navigations.front().nav;
  return feed.nav_counter;
}

// Lets a record's time differ from its page load's by up to 2 ms either way. For a load at 200, a
// record at 198 belongs to it, where time order alone would give the page before; 197 falls back
// to time order. In-page (spa) navigations are skipped in the close match.
std::uint64_t nav_of_perf(const TabFeed& feed, std::int64_t t) {
  for (auto it = feed.navigations.rbegin(); it != feed.navigations.rend(); ++it)
    if (it->kind != NavKind::spa && std::llabs(it->ts - t) < 3) return it->nav;
  return nav_of_time(feed, t);
}

FeedTiming feed_timing(const capture::ResourceTiming& timing) {
  FeedTiming out;
  // Without detail the phases are left unset and the row is marked restricted, so that missing
  // figures are not shown as measured ones.
  if (!timing.detailed) {
    out.restricted = true;
    return out;
  }
  out.queue = timing.queue;
  out.dns = timing.dns;
  out.connect = timing.connect;
  out.tls = timing.tls;
  out.ttfb = timing.ttfb;
  out.download = timing.download;
  return out;
}

// The first positive size wins: transfer 0, encoded 5120 and decoded 20000 give 5120. Browsers
// report 0 for a transfer from cache or a size they withhold, so 0 counts as unknown.
std::optional<double> timing_size(const capture::ResourceTiming& timing) {
  for (double size : {timing.transferSize, timing.encodedBodySize, timing.decodedBodySize})
    if (size > 0) return size;
  return std::nullopt;
}

// The first content-length header decides, even when its value is unusable. Names are compared in
// lower case.
std::optional<double> content_length(const errors::HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    const std::string_view text = util::trim_white_space(value);
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must fill the whole trimmed text: "1234" is accepted, "1234abc" and an empty
    // value are not.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also reads "inf" and "nan", and NaN would pass the sign test by itself.
    if (!std::isfinite(number) || number < 0) return std::nullopt;
    // "-0" parses as negative zero, which is not below 0; adding 0.0 makes it plain zero.
    return number + 0.0;
  }
  return std::nullopt;
}

std::optional<std::string> feed_body(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  if (body->size() <= kMaxFeedBody) return body;
  // The cut moves back over UTF-8 continuation bytes so that no character is split. If the limit
  // falls on the second byte of a two-byte character, the cut steps back one and drops that
  // character whole. The ellipsis comes on top of the limit.
  std::size_t cut = kMaxFeedBody;
  while (cut > 0 && (static_cast<unsigned char>((*body)[cut]) & 0xC0) == 0x80) --cut;
  return body->substr(0, cut) + "…";
}

// Guesses a kind from the path's extension, ignoring case, query and fragment: "/lib/App.JS?v=3"
// gives script.
std::optional<FeedKind> extension_type(std::string_view url) {
  const std::string path = util::ascii_lower(url.substr(0, url.find_first_of("?#")));
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string ext = path.substr(dot + 1);
  // A slash after the last dot means the dot was in an earlier segment: "/v1.2/list" yields
  // "2/list", which is no extension.
  if (ext.empty() || ext.find('/') != std::string::npos) return std::nullopt;
  const auto any = [&ext](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), ext) != names.end();
  };
  if (any({"js", "mjs", "cjs"})) return FeedKind::script;
  if (any({"css"})) return FeedKind::stylesheet;
  if (any({"png", "jpg", "jpeg", "gif", "webp", "avif", "svg", "ico", "bmp"}))
    return FeedKind::image;
  if (any({"woff", "woff2", "ttf", "otf", "eot"})) return FeedKind::font;
  return std::nullopt;
}

// The initiator decides where it is specific; otherwise the extension does. A "link" loading a
// .woff2 is a font, and one without a known extension counts as a stylesheet. A "css" initiator
// loading a .png gives an image.
FeedKind resource_kind(std::string_view initiator, std::string_view url) {
  if (initiator == "navigation" || initiator == "frame" || initiator == "iframe")
    return FeedKind::document;
  if (initiator == "script") return FeedKind::script;
  if (initiator == "img" || initiator == "image") return FeedKind::image;
  if (initiator == "link") return extension_type(url).value_or(FeedKind::stylesheet);
  return extension_type(url).value_or(FeedKind::other);
}

// Start plus rounded duration, held within the 64-bit range. A NaN duration counts as 0, and an
// infinite one ends up at a limit.
std::int64_t end_time(const NetEntry& request) {
  double duration = std::round(request.durationMs);
  if (std::isnan(duration)) duration = 0;
  const double end = static_cast<double>(request.ts) + duration;
  // As a double the largest 64-bit value rounds up to 2^63, which no longer fits. Hence the test
  // is `>=`: casting a value equal to `top` would be undefined.
  constexpr double top = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  constexpr double bottom = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  if (end >= top) return std::numeric_limits<std::int64_t>::max();
  if (end <= bottom) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(end);
}

// Takes the link with the row's method and URL whose time is nearest to the request's end. For an
// end of 1000, links at 990 and 1004 give the one at 1004; a tie keeps the earlier in the list.
// The link is removed, so repeated requests to one URL do not share it.
std::optional<std::string> take_request_link(errors::ErrorLinks& links, const FeedEntry& row,
                                             std::int64_t end) {
  auto best = links.request_links.end();
  std::uint64_t best_distance = 0;
  for (auto it = links.request_links.begin(); it != links.request_links.end(); ++it) {
    if (it->method != row.method || it->url != row.url) continue;
    // Subtracting as unsigned, larger minus smaller, avoids signed overflow when `end` was clamped
    // to a limit.
    const std::uint64_t distance =
        it->ts > end ? static_cast<std::uint64_t>(it->ts) - static_cast<std::uint64_t>(end)
                     : static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(it->ts);
    if (best == links.request_links.end() || distance < best_distance) {
      best = it;
      best_distance = distance;
    }
  }
  if (best == links.request_links.end()) return std::nullopt;
  std::string id = std::move(best->id);
  links.request_links.erase(best);
  return id;
}

// Takes the first link of this kind within 50 ms of the line, not the nearest, and removes it so
// that it serves one line.
std::optional<std::string> take_console_link(errors::ErrorLinks& links, errors::ErrorKind kind,
                                             std::int64_t ts) {
  for (auto it = links.console_links.begin(); it != links.console_links.end(); ++it) {
    if (it->kind != kind || std::llabs(it->ts - ts) >= 51) continue;
    std::string id = std::move(it->id);
    links.console_links.erase(it);
    return id;
  }
  return std::nullopt;
}

// `a` is the row already kept and `b` the later one. A later line without an issue still matches,
// because the first line may have used up the link. Time, number and stack are not compared.
bool same_console_row(const FeedConsoleEntry& a, const FeedConsoleEntry& b) {
  return a.level == b.level && a.text == b.text && a.location == b.location && a.nav == b.nav &&
         (!b.issue || a.issue == b.issue);
}

FeedConsoleEntry console_row(const TabFeed& feed, const capture::ConsoleEntry& line) {
  FeedConsoleEntry row;
  row.nav = nav_of_time(feed, line.ts);
  row.pageUrl = feed.url;
  // A line may belong to an earlier page than the current one, so its URL comes from its own
  // navigation. The tab's URL stands in when that navigation is no longer kept.
  for (auto it = feed.navigations.rbegin(); it != feed.navigations.rend(); ++it) {
    if (it->nav == row.nav) {
      row.pageUrl = it->url;
      break;
    }
  }
  // The line's own source needs both file and line number, and a missing column becomes 0. Without
  // both, the captured location is used if there is one.
  if (line.source && line.line) {
    row.location = FeedLocation{*line.source, *line.line, line.column.value_or(0)};
  } else if (line.at) {
    row.location = FeedLocation{line.at->url, line.at->line, line.at->col};
  }
  // The drain reader has redacted the text and the stack already (every captured text is
  // redacted as it is read), so they are taken as they are.
  row.text = line.text;
  row.stack = line.stack;
  row.level = line.level;
  row.seq = line.seq;
  row.ts = line.ts;
  return row;
}

// `entry.timing` must be set; the caller skips entries without it. The fresh id means that such a
// row is added and does not replace another.
FeedEntry resource_row(TabFeed& feed, const NetEntry& entry) {
  const capture::ResourceTiming& timing = *entry.timing;
  FeedEntry row;
  row.id = "res-" + std::to_string(++feed.key_counter);
  row.seq = entry.seq;
  row.nav = nav_of_time(feed, entry.ts);
  row.ts = entry.ts;
  row.kind = resource_kind(timing.initiatorType, entry.url);
  row.url = entry.url;
  // Status 0 means that none was reported, so the field stays empty.
  if (entry.status != 0) row.status = entry.status;
  if (entry.status >= 400) row.error = "HTTP " + std::to_string(entry.status);
  row.durationMs = entry.durationMs;
  row.size = timing_size(timing);
  row.timing = feed_timing(timing);
  std::string at = util::clip_text(timing.initiatorType, 32, false);
  if (!at.empty()) row.at = std::move(at);
  // Links left by earlier feed_drain calls are matched by URL alone, oldest first, and each is
  // used once.
  for (auto it = feed.resource_issues.begin(); it != feed.resource_issues.end(); ++it) {
    if (it->url != entry.url) continue;
    row.issue = std::move(it->id);
    feed.resource_issues.erase(it);
    break;
  }
  return row;
}

// The caller holds the feed lock. A new tab gets the store's counter at once, because every number
// drawn for it goes through that pointer.
TabFeed& tab_feed(FeedStore& store, std::string_view tab) {
  auto it = store.tabs.find(tab);
  if (it == store.tabs.end()) {
    it = store.tabs.emplace(std::string(tab), TabFeed{}).first;
    it->second.counter = store.counter;
  }
  return it->second;
}

}  // namespace

// A pending row leaves error, status, size and duration unset, since the request has not ended.
// The caller sets `seq` and any issue.
FeedEntry feed_entry_from_request(const NetEntry& request, std::string id, std::uint64_t nav,
                                  bool pending) {
  FeedEntry row;
  if (!pending) {
    // The captured error text takes precedence; the general text is used for a request that ended
    // with status 0 and no explanation.
    if (request.error) {
      row.error = request.error;
    } else if (request.kind != NetKind::resource && request.status == 0) {
      row.error = kNoResponse;
    }
    // A measured size is preferred, and the content-length header fills in when there is none.
    if (request.timing) row.size = timing_size(*request.timing);
    if (!row.size) row.size = content_length(request.responseHeaders);
    row.statusText = request.statusText;
    row.durationMs = request.durationMs;
    if (request.status != 0) row.status = request.status;
  }
  if (request.timing) row.timing = feed_timing(*request.timing);
  for (const auto& [name, value] : request.responseHeaders) {
    if (name != "server-timing") continue;
    auto metrics = errors::parse_server_timing(value);
    if (!metrics.empty()) row.serverTiming = std::move(metrics);
    break;
  }
  row.method = request.method.value_or("GET");
  row.url = request.url;
  row.requestHeaders = request.requestHeaders;
  row.responseHeaders = request.responseHeaders;
  row.action = request.action;
  row.at = request.at;
  row.ts = request.ts;
  row.requestBody = feed_body(request.requestBody);
  row.responseBody = feed_body(request.responseBody);
  row.kind = request.kind == NetKind::xhr ? FeedKind::xhr : FeedKind::fetch;
  row.pending = pending;
  row.nav = nav;
  row.id = std::move(id);
  return row;
}

// Files a row at the newest end, replacing any row of the same id in both the ring and the delta.
// The id must not be empty, since the delta uses an empty id to mark a hole. The caller holds the
// feed lock.
void feed_upsert_entry(TabFeed& feed, FeedEntry row, FeedDelta& delta) {
  if (auto found = feed.request_index.find(row.id); found != feed.request_index.end()) {
    // The index entry holds the ring iterator, so the row is erased through it before the entry
    // goes.
    feed.requests.erase(found->second);
    feed.request_index.erase(found);
  }
  // 0 stands for "not numbered yet"; a row that brings its own number keeps it.
  if (row.seq == 0) row.seq = capture::next_seq(*feed.counter);
  feed.highest_seq = std::max(feed.highest_seq, row.seq);
  // The older copy is blanked, not erased, because erasing would shift the positions stored in
  // `request_slots`.
  if (auto slot = delta.request_slots.find(row.id); slot != delta.request_slots.end())
    delta.requests[slot->second].id.clear();
  delta.request_slots[row.id] = delta.requests.size();
  delta.requests.push_back(row);
  if (feed.requests.size() >= kMaxRequests) {
    // The index entry goes first, as its key is read from the row about to be dropped.
    feed.request_index.erase(feed.requests.front().id);
    feed.requests.pop_front();
  }
  feed.requests.push_back(std::move(row));
  // `row` has been moved from, so the key is read from the stored row.
  feed.request_index[feed.requests.back().id] = std::prev(feed.requests.end());
}

namespace {

// Drops the holes that replaced rows left in the delta.
void close_holes(FeedDelta& delta) {
  std::erase_if(delta.requests, [](const FeedEntry& row) { return row.id.empty(); });
  // Positions no longer hold once the holes are gone, so this runs after the drain's last upsert.
  delta.request_slots.clear();
}

}  // namespace

// Compares everything except the number and the update time, which would differ even when the
// content is the same.
bool perf_record_unchanged(const model::PerfRecord& a, const model::PerfRecord& b) {
  model::PerfRecord copy = b;
  copy.seq = a.seq;
  copy.updatedTs = a.updatedTs;
  return copy == a;
}

// A known record is replaced where it stands; a new one is appended and may push out the oldest.
void ring_upsert_by_key(std::deque<model::PerfRecord>& ring, model::PerfRecord record) {
  for (auto& kept : ring) {
    if (kept.id == record.id) {
      kept = std::move(record);
      return;
    }
  }
  push_capped(ring, std::move(record), kMaxPerf);
}

void feed_file_perf_record(TabFeed& feed, model::PerfRecord record, FeedDelta& delta) {
  // The navigation is set before the comparison, so a record that now belongs to another page
  // counts as changed.
  record.navId = nav_of_perf(feed, record.ts);
  for (const auto& kept : feed.performance)
    if (kept.id == record.id && perf_record_unchanged(kept, record)) return;
  record.seq = take_seq(feed);
  ring_upsert_by_key(feed.performance, record);
  // The delta keeps one copy of a record, its latest.
  std::erase_if(delta.perf, [&record](const model::PerfRecord& r) { return r.id == record.id; });
  delta.perf.push_back(std::move(record));
}

// Files one drain for a tab. Without `full`, just issues and navigations, with the rows they
// affect, are filed. `links` is taken by value because matching uses it up.
FeedDelta feed_drain(FeedStore& store, std::string_view tab, const capture::CaptureDrain& drain,
                     bool full, errors::ErrorLinks links) {
  FeedDelta delta;
  {
    std::lock_guard lock(store.feed_mutex);
    TabFeed& feed = tab_feed(store, tab);
    // Must precede the loop below, which moves the resource links' ids away, and the request and
    // console matching, which erases links.
    file_issues(feed, links);
    for (auto& link : links.resource_links)
      push_capped(feed.resource_issues, std::move(link), kMaxResourceIssues);

    std::vector<capture::NavMark> marks = drain.navs;
    // Looking up a page by time walks from the newest end and relies on time order. The stable
    // sort keeps marks of equal time as they came.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.ts < b.ts; });
    for (const auto& mark : marks) {
      const std::uint64_t n = ++feed.nav_counter;
      FeedNav nav{mark.url, mark.seq, n, mark.ts, mark.kind};
      if (nav.seq == 0) nav.seq = capture::next_seq(*feed.counter);
      feed.highest_seq = std::max(feed.highest_seq, nav.seq);
      feed.url = mark.url;
      push_capped(feed.navigations, nav, kMaxNavigations);
      if (mark.kind != NavKind::spa) {
        // Copies are collected first because feed_upsert_entry erases from and appends to the very
        // ring being walked.
        std::vector<FeedEntry> canceled;
        for (const auto& row : feed.requests) {
          if (!row.pending || row.nav >= n) continue;
          FeedEntry copy = row;
          copy.error = kNavigatedAway;
          copy.pending = false;
          // Clearing the number makes the upsert draw a new one, so readers past the old row see
          // it as canceled.
          copy.seq = 0;
          canceled.push_back(std::move(copy));
        }
        for (auto& row : canceled) feed_upsert_entry(feed, std::move(row), delta);
        // A record may have been filed before its page load was known. Those within 2 ms of the
        // mark are filed again and so get the new navigation; copies are used because filing
        // replaces ring items.
        std::vector<model::PerfRecord> moved;
        for (const auto& record : feed.performance)
          if (std::llabs(record.ts - mark.ts) < 3 && record.navId != n) moved.push_back(record);
        for (auto& record : moved) feed_file_perf_record(feed, std::move(record), delta);
      }
      delta.navs.push_back(std::move(nav));
    }

    if (full) {
      for (const NetEntry& request : drain.pend) {
        if (!request.rid) continue;
        // Row ids are unique in the feed (a row replaces the row of its id), so the index
        // finds the one row a pending report could have ended.
        const auto kept = feed.request_index.find(*request.rid);
        if (kept != feed.request_index.end() && !kept->second->pending) continue;
        FeedEntry row =
            feed_entry_from_request(request, *request.rid, nav_of_time(feed, request.ts), true);
        row.seq = request.seq;
        feed_upsert_entry(feed, std::move(row), delta);
      }
      // Finished requests follow pending ones, so a request reported both ways in one drain ends
      // as its finished row, in the ring and in the delta.
      for (const NetEntry& request : drain.net) {
        std::string id = request.rid ? *request.rid : "api-" + std::to_string(++feed.key_counter);
        FeedEntry row =
            feed_entry_from_request(request, std::move(id), nav_of_time(feed, request.ts), false);
        row.seq = request.seq;
        row.issue = take_request_link(links, row, end_time(request));
        // The timing may have come first and been parked by feed_drain_resources. The newest one
        // for this URL is taken, and its size is used if the row has none.
        if (!row.timing) {
          for (auto it = feed.pending_timings.rbegin(); it != feed.pending_timings.rend(); ++it) {
            if (it->url != row.url) continue;
            row.timing = it->timing;
            if (!row.size) row.size = it->size;
            // A reverse iterator's base is one past its element, so it is advanced once to erase
            // the element itself.
            feed.pending_timings.erase(std::next(it).base());
            break;
          }
        }
        feed_upsert_entry(feed, std::move(row), delta);
      }
      std::vector<FeedConsoleEntry> batch;
      for (const auto& line : drain.con) {
        FeedConsoleEntry row = console_row(feed, line);
        if (line.level == capture::ConsoleLevel::error) {
          const errors::ErrorKind wanted = line.kind == "uncaught" ? errors::ErrorKind::exception
                                           : line.kind == "unhandledrejection"
                                               ? errors::ErrorKind::rejection
                                               : errors::ErrorKind::console;
          row.issue = take_console_link(links, wanted, line.ts);
        }
        // Folds neighbouring repeats within this drain: lines A, A, B, A become three rows. The
        // first line's time and number are kept, and the count stops at its maximum instead of
        // wrapping to 0.
        if (!batch.empty() && same_console_row(batch.back(), row)) {
          if (batch.back().count < std::numeric_limits<std::uint32_t>::max()) ++batch.back().count;
          continue;
        }
        batch.push_back(std::move(row));
      }
      for (auto& row : batch) {
        // Numbering comes after folding, so a folded line draws no number here.
        if (row.seq == 0) row.seq = capture::next_seq(*feed.counter);
        feed.highest_seq = std::max(feed.highest_seq, row.seq);
        delta.console.push_back(row);
        push_capped(feed.console, std::move(row), kMaxConsole);
      }
    }
  }
  close_holes(delta);
  record_page_loads(store, tab, delta.perf);
  return delta;
}

// Gives each timed resource a row, except fetch and XHR timings, which complete the request's own
// row or wait for it in `pending_timings`.
FeedDelta feed_drain_resources(FeedStore& store, std::string_view tab,
                               const capture::ResourceDrain& drain) {
  FeedDelta delta;
  {
    std::lock_guard lock(store.feed_mutex);
    TabFeed& feed = tab_feed(store, tab);
    if (drain.perf) feed_file_perf_record(feed, *drain.perf, delta);
    for (const NetEntry& entry : drain.resources) {
      if (!entry.timing) continue;
      const std::string& initiator = entry.timing->initiatorType;
      if (initiator != "xmlhttprequest" && initiator != "fetch") {
        feed_upsert_entry(feed, resource_row(feed, entry), delta);
        continue;
      }
      const FeedTiming timing = feed_timing(*entry.timing);
      const std::optional<double> size = timing_size(*entry.timing);
      // The newest finished row for the URL without a timing is chosen. Pending rows are passed
      // over: the finished row would replace them whole and lose the timing.
      auto partner = std::find_if(
          feed.requests.rbegin(), feed.requests.rend(), [&entry](const FeedEntry& row) {
            return (row.kind == FeedKind::fetch || row.kind == FeedKind::xhr) && !row.pending &&
                   !row.timing && row.url == entry.url;
          });
      if (partner != feed.requests.rend()) {
        FeedEntry copy = *partner;
        copy.timing = timing;
        if (!copy.size) copy.size = size;
        feed_upsert_entry(feed, std::move(copy), delta);
      } else {
        push_capped(feed.pending_timings, UnclaimedTiming{timing, entry.url, size},
                    kMaxPendingTimings);
      }
    }
  }
  close_holes(delta);
  record_page_loads(store, tab, delta.perf);
  return delta;
}

void record_page_loads(FeedStore& store, std::string_view tab,
                       const std::vector<model::PerfRecord>& records) {
  // Nothing to record means that the history lock is not taken.
  if (records.empty()) return;
  std::lock_guard lock(store.history_mutex);
  for (const auto& record : records) page_history_insert(store.history, tab, record);
}

namespace {

// Answers the newest `limit` rows numbered above `since`, oldest first. From 3, 5, 8, 9 with
// `since` 3 and limit 2 it gives 8 and 9, so the limit cuts off the older rows.
template <class Rows, class Row = typename Rows::value_type>
std::vector<Row> newest_after(const Rows& rows, std::uint64_t since, std::size_t limit) {
  std::vector<Row> out;
  // A ring can be out of number order, because an upsert puts a row that keeps its old number at
  // the newest end. The backward walk may stop early when the order holds.
  const bool ascending = std::is_sorted(rows.begin(), rows.end(),
                                        [](const Row& a, const Row& b) { return a.seq < b.seq; });
  if (ascending) {
    for (auto it = rows.rbegin(); it != rows.rend() && out.size() < limit; ++it) {
      if (it->seq <= since) break;
      out.push_back(*it);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  // Pointers are sorted so that just the rows answered are copied. From 9, 4, 7 with `since` 3 and
  // limit 2, the order becomes 4, 7, 9; one is skipped, leaving 7 and 9.
  std::vector<const Row*> kept;
  for (const Row& row : rows)
    if (row.seq > since) kept.push_back(&row);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Row* a, const Row* b) { return a->seq < b->seq; });
  const std::size_t skip = kept.size() > limit ? kept.size() - limit : 0;
  for (std::size_t i = skip; i < kept.size(); ++i) out.push_back(*kept[i]);
  return out;
}

}  // namespace

// The number returned is the tab's highest across all its views, so it can exceed that of the last
// row here. An unknown tab gives no rows and 0, and a limit of 0 is raised to 1.
std::pair<std::vector<FeedEntry>, std::uint64_t> tab_feed_entries(
    const FeedStore& store, std::string_view tab, std::uint64_t since,
    std::optional<std::size_t> limit) {
  std::lock_guard lock(store.feed_mutex);
  const auto it = store.tabs.find(tab);
  if (it == store.tabs.end()) return {{}, 0};
  const std::size_t n = limit ? std::max<std::size_t>(*limit, 1) : kMaxRequests;
  return {newest_after(it->second.requests, since, n), it->second.highest_seq};
}

std::pair<std::vector<FeedConsoleEntry>, std::uint64_t> tab_feed_console(
    const FeedStore& store, std::string_view tab, std::uint64_t since,
    std::optional<std::size_t> limit) {
  std::lock_guard lock(store.feed_mutex);
  const auto it = store.tabs.find(tab);
  if (it == store.tabs.end()) return {{}, 0};
  const std::size_t n = limit ? std::max<std::size_t>(*limit, 1) : kMaxConsole;
  return {newest_after(it->second.console, since, n), it->second.highest_seq};
}

std::pair<std::vector<FeedIssue>, std::uint64_t> tab_feed_issues(const FeedStore& store,
                                                                 std::string_view tab,
                                                                 std::uint64_t since) {
  std::lock_guard lock(store.feed_mutex);
  const auto it = store.tabs.find(tab);
  if (it == store.tabs.end()) return {{}, 0};
  return {newest_after(it->second.issues, since, kMaxIssues), it->second.highest_seq};
}

// Navigations are kept in time order within a drain and may bring their own numbers, so each is
// tested instead of stopping at the first old one.
std::vector<FeedNav> tab_feed_navigations(const FeedStore& store, std::string_view tab,
                                          std::uint64_t since) {
  std::lock_guard lock(store.feed_mutex);
  std::vector<FeedNav> out;
  const auto it = store.tabs.find(tab);
  if (it == store.tabs.end()) return out;
  for (const auto& nav : it->second.navigations)
    if (nav.seq > since) out.push_back(nav);
  return out;
}

}  // namespace velkor::feed
