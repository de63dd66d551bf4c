#pragma once
// The eight video and audio providers the deriver knows: recognising a provider's page and
// player addresses with the video's identifier, and building the provider's embed address.
#include <ada.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::orvik {

/// Which validation a provider's identifier parts go through, and which embed form is built.
enum class IdForm {
  youtube,
  vimeo,
  dailymotion,
  twitch_channel,
  twitch_vod,
  soundcloud,
  odysee,
  peertube
};

/// The provider's script player interface.
enum class PlayerApi { youtube, vimeo, none };

struct VideoProvider {
  std::string_view key;
  std::string_view display_name;
  std::string_view allow;  ///< the permission list of an embedding frame
  std::span<const std::string_view> part_names;
  std::optional<std::string_view> embed_origin;
  IdForm id_form;
  PlayerApi player_api;
};

/// A recognised video: its provider and its validated identifier parts.
struct VideoRef {
  const VideoProvider* provider;
  std::vector<std::string> parts;
};

/// Player parameters of one embed address.
struct EmbedOptions {
  std::optional<std::uint32_t> start_s;
  std::optional<std::string> origin;  ///< the embedding page's origin (YouTube)
  std::optional<std::string> parent;  ///< the embedding site's host (Twitch)
  bool autoplay = false;
  bool js_api = false;
};

/// The provider with exactly this key, or null.
const VideoProvider* video_provider(std::string_view key);

/// The reference when the key is known and the parts are as many and as formed as the
/// provider's identifiers must be; else absent.
std::optional<VideoRef> make_video_ref(std::string_view key, std::vector<std::string> parts);

/// The video a page or player address shows, or absent.
std::optional<VideoRef> classify_video_url(const ada::url_aggregator& url);

/// The decoded value of the first query pair whose decoded name is `name`.
std::optional<std::string> query_param(const ada::url_aggregator& url, std::string_view name);

/// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode_component(std::string_view text);

/// The provider's embeddable player address for the video.
std::string embed_url_for(const VideoRef& ref, const EmbedOptions& options);

}  // namespace velkor::orvik
