/*
 * Recognises links to video and audio pages, reduces them to a provider and checked id parts, and
 * builds player addresses from those. classify_video_url normalises the host, splits the path and
 * picks the candidate parts by host; make_video_ref then finds the provider's row and accepts the
 * parts only if their number and form fit. Anything unrecognised or malformed ends as nullopt.
 * embed_url_for goes the other way and depends on those checks, since it puts most parts into the
 * address unescaped. The constant provider table is the only shared state.
 */
#include "orvik/video.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

// The providers' public host names, bare (without "www." or "m.").
constexpr std::string_view kYoutubeMain = "youtube.com";
constexpr std::string_view kYoutubeMusic = "music.youtube.com";
constexpr std::string_view kYoutubePrivacy = "youtube-nocookie.com";
constexpr std::string_view kYoutubeShort = "youtu.be";
constexpr std::string_view kVimeoMain = "vimeo.com";
constexpr std::string_view kVimeoPlayer = "player.vimeo.com";
constexpr std::string_view kDailymotionMain = "dailymotion.com";
constexpr std::string_view kDailymotionShort = "dai.ly";
constexpr std::string_view kDailymotionPlayer = "geo.dailymotion.com";
constexpr std::string_view kTwitchMain = "twitch.tv";
constexpr std::string_view kTwitchPlayer = "player.twitch.tv";
constexpr std::string_view kSoundcloudMain = "soundcloud.com";
// Recognised in links and also written into the widget's address for tracks known by number.
constexpr std::string_view kSoundcloudApi = "api.soundcloud.com";
constexpr std::string_view kSoundcloudWidget = "w.soundcloud.com";
constexpr std::string_view kOdyseeMain = "odysee.com";

// The length of each list is the number of parts make_video_ref demands, and its order is the
// order in which valid_parts and embed_url_for index them.
constexpr std::string_view kVideoId[] = {"video_id"};
constexpr std::string_view kChannel[] = {"channel"};
constexpr std::string_view kOwnerSlug[] = {"owner", "slug"};
constexpr std::string_view kClaim[] = {"claim_name", "claim_id"};
constexpr std::string_view kInstance[] = {"instance_host", "uuid"};

// The key is what video_provider looks up, and the id form selects both the check in valid_parts
// and the address in embed_url_for, so a new form needs a case in each. Twitch has two rows
// because channels and recordings have different ids. PeerTube has no fixed address, as its host
// is one of the id parts.
constexpr std::array<VideoProvider, 8> kProviders = {{
    {"youtube", "YouTube", "autoplay; encrypted-media; fullscreen; picture-in-picture", kVideoId,
     "https://www.youtube-nocookie.com", IdForm::youtube, PlayerApi::youtube},
    {"vimeo", "Vimeo", "autoplay; fullscreen; picture-in-picture; clipboard-write; encrypted-media",
     kVideoId, "https://player.vimeo.com", IdForm::vimeo, PlayerApi::vimeo},
    {"dailymotion", "Dailymotion", "autoplay; fullscreen; picture-in-picture; web-share", kVideoId,
     "https://geo.dailymotion.com", IdForm::dailymotion, PlayerApi::none},
    {"twitch", "Twitch", "autoplay; fullscreen; picture-in-picture", kChannel,
     "https://player.twitch.tv", IdForm::twitch_channel, PlayerApi::none},
    {"twitch_vod", "Twitch VOD", "autoplay; fullscreen; picture-in-picture", kVideoId,
     "https://player.twitch.tv", IdForm::twitch_vod, PlayerApi::none},
    {"soundcloud", "SoundCloud", "autoplay; encrypted-media; picture-in-picture", kOwnerSlug,
     "https://w.soundcloud.com", IdForm::soundcloud, PlayerApi::none},
    {"odysee", "Odysee", "autoplay; fullscreen; picture-in-picture", kClaim, "https://odysee.com",
     IdForm::odysee, PlayerApi::none},
    {"peertube", "PeerTube", "autoplay; fullscreen; picture-in-picture", kInstance, std::nullopt,
     IdForm::peertube, PlayerApi::none},
}};

// First path segments that are site pages, not owners. They fit the owner pattern, so the list is
// what keeps them out. Entries are lower case because the pattern admits no capitals.
constexpr std::string_view kSoundcloudReserved[] = {
    "you",      "pro",      "tags",       "feed",         "jobs",    "pages",
    "terms",    "stream",   "charts",     "search",       "upload",  "groups",
    "people",   "mobile",   "popular",    "imports",      "privacy", "discover",
    "settings", "messages", "developers", "notifications"};

// Paths that would otherwise pass as channels: "directory" has nine letters and fits the 3 to 25
// allowed. The comparison is exact, case included.
constexpr std::string_view kTwitchReserved[] = {
    "",         "p",        "u",         "jobs",      "team",      "prime",     "turbo",
    "store",    "drops",    "popout",    "wallet",    "search",    "friends",   "settings",
    "products", "payments", "directory", "downloads", "moderator", "following", "subscriptions"};

// True for an empty string, so callers pair it with a length check.
template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || is_ascii_digit(c);
}
bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both bounds are inclusive.
bool length_in(std::string_view s, std::size_t lo, std::size_t hi) {
  return s.size() >= lo && s.size() <= hi;
}

bool digits_only(std::string_view s, std::size_t lo, std::size_t hi) {
  return length_in(s, lo, hi) && all_chars(s, is_ascii_digit);
}

bool contains(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool valid_soundcloud(std::string_view owner, std::string_view slug) {
  // The owner "tracks" marks a track known by number, so the slug must be 1 to 15 digits. It is
  // decided first because the general pattern would also accept words as the slug.
  if (owner == "tracks") return digits_only(slug, 1, 15);
  const auto part_ok = [](std::string_view p) {
    return length_in(p, 2, 60) &&
           all_chars(p, [](char c) { return is_lower_or_digit(c) || c == '-' || c == '_'; });
  };
  // Just the owner is compared with the reserved words; a track's slug may be one of them.
  return part_ok(owner) && part_ok(slug) && !contains(kSoundcloudReserved, owner);
}

// Accepts a lower-case name of at least two labels, without a port: "localhost" is refused for
// having one label.
bool valid_host(std::string_view host) {
  // The length test comes first because back() may not be called on an empty view; it also caps
  // the whole name at 253.
  if (!length_in(host, 1, 253) || host.back() == '.') return false;
  std::size_t labels = 0;
  for (std::size_t start = 0;;) {
    ++labels;
    const std::size_t end = host.find('.', start);
    // For the last label end is npos, and substr cuts the huge count down to what is left.
    const std::string_view label = host.substr(start, end - start);
    // An empty label, as in "a..b", fails the length test before front() and back() are reached.
    if (!length_in(label, 1, 63) || label.front() == '-' || label.back() == '-' ||
        !all_chars(label, [](char c) { return is_lower_or_digit(c) || c == '-'; }))
      return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return labels >= 2;
}

bool valid_peertube_id(std::string_view id) {
  if (id.size() == 36) {
    for (std::size_t i = 0; i < id.size(); ++i) {
      // The dashes of the 8-4-4-4-12 form stand at these offsets; the other 32 characters must be
      // hex digits of either case.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
  }
  // The short form: base58, the letters and digits without 0, O, I and l.
  return length_in(id, 20, 24) && all_chars(id, [](char c) {
           return is_ascii_alnum(c) && c != '0' && c != 'O' && c != 'I' && c != 'l';
         });
}

// Indexes p without looking at its size, so the number of parts must already match the provider,
// which make_video_ref checks first.
bool valid_parts(IdForm form, const std::vector<std::string>& p) {
  switch (form) {
    case IdForm::youtube:
      return p[0].size() == 11 &&
             all_chars(p[0], [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
    case IdForm::vimeo:
      return digits_only(p[0], 1, 12);
    case IdForm::dailymotion:
      return length_in(p[0], 4, 16) && all_chars(p[0], is_lower_or_digit);
    case IdForm::twitch_channel:
      return length_in(p[0], 3, 25) &&
             all_chars(p[0], [](char c) { return is_ascii_alnum(c) || c == '_'; });
    case IdForm::twitch_vod:
      return digits_only(p[0], 1, 15);
    case IdForm::soundcloud:
      return valid_soundcloud(p[0], p[1]);
    case IdForm::odysee:
      // The name may hold "@", "," and ".", but not ":", which separates it from the claim id in
      // page links. The id is 1 to 40 hex digits.
      return length_in(p[0], 1, 100) &&
             all_chars(p[0],
                       [](char c) {
                         return is_ascii_alnum(c) || c == ',' || c == '-' || c == '.' || c == '@' ||
                                c == '_';
                       }) &&
             length_in(p[1], 1, 40) && all_chars(p[1], is_hex);
    case IdForm::peertube:
      return valid_host(p[0]) && valid_peertube_id(p[1]);
  }
  return false;
}

// Copies the views into strings, so the result does not depend on the URL's buffer. An empty part
// passes through here and is refused by valid_parts.
std::optional<VideoRef> ref(std::string_view key, std::string_view a) {
  return make_video_ref(key, {std::string(a)});
}
std::optional<VideoRef> ref(std::string_view key, std::string_view a, std::string_view b) {
  return make_video_ref(key, {std::string(a), std::string(b)});
}

std::optional<VideoRef> twitch_main(const std::vector<std::string_view>& s) {
  if (s.empty() || contains(kTwitchReserved, s[0])) return std::nullopt;
  // A missing segment reads as empty, which no id form accepts, so "/videos" without a number ends
  // as nullopt.
  const auto seg = [&](std::size_t i) { return i < s.size() ? s[i] : std::string_view(); };
  // Has to come before the channel case, because "videos" would pass as a channel name.
  if (s[0] == "videos") return ref("twitch_vod", seg(1));
  // The form "/name/v/123" gives recording 123; the channel name is dropped.
  if (s.size() > 1 && s[1] == "v") return ref("twitch_vod", seg(2));
  // Further segments are ignored, so a subpage of a channel still gives the channel.
  return ref("twitch", s[0]);
}

std::optional<VideoRef> odysee_main(const std::vector<std::string_view>& s) {
  const auto seg = [&](std::size_t i) { return i < s.size() ? s[i] : std::string_view(); };
  if (seg(0) == "$" && seg(1) == "embed") return ref("odysee", seg(2), seg(3));
  // s.back() below needs at least one segment.
  if (s.empty()) return std::nullopt;
  // Just the last segment names the claim: "/@chan:1/title:ab2" gives name "title" and id "ab2". A
  // trailing slash leaves an empty last segment without a colon, hence no result.
  const std::string_view last = s.back();
  const std::size_t colon = last.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Splits at the first colon; a second one would land in the id and fail the hex check.
  return ref("odysee", last.substr(0, colon), last.substr(colon + 1));
}

// Splits seconds into hours, minutes and seconds: 3725 gives "time=1h2m5s".
std::string twitch_time(std::uint32_t s) {
  return fmt::format("time={}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

// The first parameter follows "?", later ones "&", and an empty list leaves the base unchanged.
// Values are joined as they are, so callers encode them beforehand where needed.
std::string with_query(std::string base, const std::vector<std::string>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    base += i == 0 ? '?' : '&';
    base += params[i];
  }
  return base;
}

}  // namespace

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown key.
const VideoProvider* video_provider(std::string_view key) {
  for (const auto& p : kProviders)
    if (p.key == key) return &p;
  return nullptr;
}

std::optional<VideoRef> make_video_ref(std::string_view key, std::vector<std::string> parts) {
  const VideoProvider* provider = video_provider(key);
  // The order matters: the provider must exist before its fields are read, and the count must
  // match before valid_parts indexes the parts.
  if (!provider || parts.size() != provider->part_names.size() ||
      !valid_parts(provider->id_form, parts))
    return std::nullopt;
  return VideoRef{provider, std::move(parts)};
}

// Gives the decoded value of the first parameter with that name. A parameter present without a
// value gives an empty string, not nullopt.
std::optional<std::string> query_param(const ada::url_aggregator& url, std::string_view name) {
  std::string_view search = url.get_search();
  if (search.starts_with('?')) search.remove_prefix(1);
  if (search.empty()) return std::nullopt;
  ada::url_search_params params(search);
  const auto value = params.get(name);
  if (!value) return std::nullopt;
  // The value is a view into the local params, so it must be copied before returning.
  return std::string(*value);
}

std::optional<VideoRef> classify_video_url(const ada::url_aggregator& url) {
  const std::string_view scheme = url.get_protocol();
  if ((scheme != "https:" && scheme != "http:") || !url.has_hostname()) return std::nullopt;
  std::string host = ascii_lower(url.get_hostname());
  // Removes one prefix at most, so that the host can equal the bare constants. "music.youtube.com"
  // does not start with "m." and stays whole.
  if (host.starts_with("www.")) {
    host.erase(0, 4);
  } else if (host.starts_with("m.")) {
    host.erase(0, 2);
  }
  std::vector<std::string_view> s;
  const std::string_view path = url.get_pathname();
  if (path.starts_with('/')) {
    // Splits the path after its leading slash and keeps empty segments: "/a/b" gives "a" and "b",
    // "/" gives one empty segment, and "/a/" gives "a" and an empty one. The views point into url.
    for (std::size_t start = 1;;) {
      const std::size_t end = path.find('/', start);
      s.push_back(path.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  const auto seg = [&](std::size_t i) { return i < s.size() ? s[i] : std::string_view(); };

  if (host == kYoutubeMain || host == kYoutubeMusic || host == kYoutubePrivacy) {
    if (s.empty()) return std::nullopt;
    if (s[0] == "v" || s[0] == "live" || s[0] == "embed" || s[0] == "shorts")
      return ref("youtube", seg(1));
    // Watch pages carry the id in the query, not in the path.
    if (s[0] == "watch") {
      auto v = query_param(url, "v");
      return v ? make_video_ref("youtube", {std::move(*v)}) : std::nullopt;
    }
    return std::nullopt;
  }
  if (host == kYoutubeShort) return ref("youtube", seg(0));
  // Takes the last segment, so a channel or group path in front of the number does not matter.
  if (host == kVimeoMain) return s.empty() ? std::nullopt : ref("vimeo", s.back());
  if (host == kVimeoPlayer) return seg(0) == "video" ? ref("vimeo", seg(1)) : std::nullopt;
  if (host == kDailymotionMain)
    return seg(0) == "video" ? ref("dailymotion", seg(1)) : std::nullopt;
  if (host == kDailymotionShort) return ref("dailymotion", seg(0));
  if (host == kDailymotionPlayer) {
    auto v = query_param(url, "video");
    return v ? make_video_ref("dailymotion", {std::move(*v)}) : std::nullopt;
  }
  if (host == kTwitchMain) return twitch_main(s);
  if (host == kTwitchPlayer) {
    // The video parameter wins when a channel is given too.
    if (auto v = query_param(url, "video")) {
      // Drops the leading "v", so "v123" and "123" both give 123; embed_url_for puts one back. A
      // value of nothing but "v" leaves an empty id, which is refused.
      const std::size_t digits = v->find_first_not_of('v');
      return ref("twitch_vod", digits == std::string::npos ? std::string_view()
                                                           : std::string_view(*v).substr(digits));
    }
    if (auto c = query_param(url, "channel")) return make_video_ref("twitch", {std::move(*c)});
    return std::nullopt;
  }
  if (host == kSoundcloudMain) return ref("soundcloud", seg(0), seg(1));
  // Stores the fixed owner "tracks", the sign by which valid_soundcloud and embed_url_for know a
  // numeric track.
  if (host == kSoundcloudApi)
    return seg(0) == "tracks" ? ref("soundcloud", "tracks", seg(1)) : std::nullopt;
  // The widget carries the address of its track in the url parameter, so that address is parsed
  // and classified by the same rules. An inner address of track 42 on the API host gives the parts
  // "tracks" and "42".
  if (host == kSoundcloudWidget) {
    const auto inner_text = query_param(url, "url");
    if (!inner_text) return std::nullopt;
    const auto inner = ada::parse<ada::url_aggregator>(*inner_text, nullptr);
    return inner ? classify_video_url(*inner) : std::nullopt;
  }
  if (host == kOdyseeMain) return odysee_main(s);
  // PeerTube runs on many hosts, so the path shape is the sign and the host becomes the first
  // part. This must stay after the fixed hosts, each of which has returned by now.
  if (seg(0) == "videos" && (seg(1) == "watch" || seg(1) == "embed"))
    return ref("peertube", host, seg(2));
  if (seg(0) == "w") return ref("peertube", host, seg(1));
  return std::nullopt;
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      // Encodes byte by byte, so "é" gives %C3%A9 and a space gives %20. Without the cast a signed
      // char of 0x80 or more would be formatted as a negative number.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Expects a ref that passed make_video_ref. Options left unset add nothing to the address.
std::string embed_url_for(const VideoRef& ref, const EmbedOptions& o) {
  const auto& p = ref.parts;
  std::vector<std::string> params;
  switch (ref.provider->id_form) {
    case IdForm::youtube: {
      // Each piece starts with "&"; below, "?" takes the place of the first one. With just a start
      // of 90, "&start=90" becomes "?start=90".
      std::string text;
      if (o.autoplay) text += "&autoplay=1&rel=0&modestbranding=1&playsinline=1";
      if (o.js_api && ref.provider->player_api != PlayerApi::none) text += "&enablejsapi=1";
      if (o.origin) text += "&origin=" + percent_encode_component(*o.origin);
      if (o.start_s) text += fmt::format("&start={}", *o.start_s);
      std::string url = fmt::format("https://www.{}/embed/{}", kYoutubePrivacy, p[0]);
      if (!text.empty()) {
        url += '?';
        url.append(text, 1);
      }
      return url;
    }
    case IdForm::vimeo: {
      std::string url = with_query(
          fmt::format("https://{}/video/{}", kVimeoPlayer, p[0]),
          o.autoplay ? std::vector<std::string>{"autoplay=1"} : std::vector<std::string>{});
      // The start time goes into the fragment, so it must be added after the query:
      // "video/123?autoplay=1#t=90s".
      if (o.start_s) url += fmt::format("#t={}s", *o.start_s);
      return url;
    }
    case IdForm::dailymotion:
      params.push_back("video=" + p[0]);
      if (o.autoplay) params.push_back("autoplay=true");
      if (o.start_s) params.push_back(fmt::format("startTime={}", *o.start_s));
      return with_query(fmt::format("https://{}/player/x8lr5.html", kDailymotionPlayer), params);
    case IdForm::twitch_channel:
    case IdForm::twitch_vod:
      // The player wants recordings with a leading "v", which the stored id lacks.
      params.push_back(ref.provider->id_form == IdForm::twitch_vod ? "video=v" + p[0]
                                                                   : "channel=" + p[0]);
      if (o.parent) params.push_back("parent=" + *o.parent);
      if (o.autoplay) params.push_back("autoplay=true");
      if (o.start_s) params.push_back(twitch_time(*o.start_s));
      return with_query(fmt::format("https://{}/", kTwitchPlayer), params);
    case IdForm::soundcloud: {
      // Rebuilds the track's own address from the two parts. It is then encoded as a whole,
      // because its ":" and "/" are to travel inside a query value.
      const std::string track = p[0] == "tracks"
                                    ? fmt::format("https://{}/tracks/{}", kSoundcloudApi, p[1])
                                    : fmt::format("https://{}/{}/{}", kSoundcloudMain, p[0], p[1]);
      params.push_back("url=" + percent_encode_component(track));
      params.push_back("visual=true");
      if (o.autoplay) params.push_back("auto_play=true");
      return with_query(fmt::format("https://{}/player/", kSoundcloudWidget), params);
    }
    case IdForm::odysee:
      if (o.autoplay) params.push_back("autoplay=1");
      if (o.start_s) params.push_back(fmt::format("t={}", *o.start_s));
      // The name is encoded because it may hold "@" or ","; the id is hex digits and needs none.
      return with_query(fmt::format("https://{}/$/embed/{}/{}", kOdyseeMain,
                                    percent_encode_component(p[0]), p[1]),
                        params);
    case IdForm::peertube:
      if (o.autoplay) params.push_back("autoplay=1");
      // The number carries a unit here: a start of 90 gives "start=90s".
      if (o.start_s) params.push_back(fmt::format("start={}s", *o.start_s));
      return with_query(fmt::format("https://{}/videos/embed/{}", p[0], p[1]), params);
  }
  // Reached only if the id form is none of the cases above.
  return {};
}

}  // namespace velkor::orvik
