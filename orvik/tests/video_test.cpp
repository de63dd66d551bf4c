// Video page and player addresses of the eight providers, to references, to embed addresses.
#include "orvik/video.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velkor::orvik {
namespace {

std::optional<VideoRef> classify(const std::string& text) {
  const auto url = ada::parse<ada::url_aggregator>(text, nullptr);
  // Without this check a mistyped address in the table would give no reference and pass as one
  // that is correctly not recognised.
  EXPECT_TRUE(url) << text;
  return url ? classify_video_url(*url) : std::nullopt;
}

struct UrlCase {
  std::string url;
  std::string key;  // empty: not recognised
  // The order matters and depends on the provider: host then id for PeerTube, name then claim id
  // for Odysee, and for SoundCloud either artist and track or "tracks" and a number.
  std::vector<std::string> parts;
  // An empty string skips the embed check; it does not mean that no embed address exists.
  std::string embed;  // with no options
};

TEST(Video, RecognisesAddressesAndBuildsEmbeds) {
  const std::string uuid = "9c9de5e8-0a1b-4cd6-9d3f-1a2b3c4d5e6f";
  const std::vector<UrlCase> cases = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1",
       "youtube",
       {"dQw4w9WgXcQ"},
       "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}, ""},
      {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}, ""},
      {"https://youtube.com/shorts/dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}, ""},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "youtube", {"dQw4w9WgXcQ"}, ""},
      {"http://youtu.be/dQw4w9WgXcQ?t=42", "youtube", {"dQw4w9WgXcQ"}, ""},
      {"https://www.youtube.com/watch", "", {}, ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", "", {}, ""},
      {"https://www.youtube.com/channel/abc", "", {}, ""},
      {"https://vimeo.com/channels/staffpicks/123456789",
       "vimeo",
       {"123456789"},
       "https://player.vimeo.com/video/123456789"},
      {"https://vimeo.com/channels/staffpicks/123456789/", "", {}, ""},
      {"https://player.vimeo.com/video/42", "vimeo", {"42"}, ""},
      {"https://www.dailymotion.com/video/x8abc12",
       "dailymotion",
       {"x8abc12"},
       "https://geo.dailymotion.com/player/x8lr5.html?video=x8abc12"},
      {"https://dai.ly/x8abc12", "dailymotion", {"x8abc12"}, ""},
      {"https://geo.dailymotion.com/player/x8lr5.html?video=x8abc12",
       "dailymotion",
       {"x8abc12"},
       ""},
      {"https://www.dailymotion.com/video/X8ABC12", "", {}, ""},
      {"https://www.twitch.tv/some_channel",
       "twitch",
       {"some_channel"},
       "https://player.twitch.tv/?channel=some_channel"},
      {"https://www.twitch.tv/directory", "", {}, ""},
      {"https://www.twitch.tv/videos/123456",
       "twitch_vod",
       {"123456"},
       "https://player.twitch.tv/?video=v123456"},
      {"https://www.twitch.tv/some_channel/v/987", "twitch_vod", {"987"}, ""},
      {"https://player.twitch.tv/?video=v555&parent=x.com", "twitch_vod", {"555"}, ""},
      {"https://player.twitch.tv/?channel=abc", "twitch", {"abc"}, ""},
      {"https://soundcloud.com/some-artist/a_track",
       "soundcloud",
       {"some-artist", "a_track"},
       "https://w.soundcloud.com/player/"
       "?url=https%3A%2F%2Fsoundcloud.com%2Fsome-artist%2Fa_track&visual=true"},
      {"https://soundcloud.com/discover/sets", "", {}, ""},
      {"https://soundcloud.com/Some-artist/a_track", "", {}, ""},
      {"https://api.soundcloud.com/tracks/1234",
       "soundcloud",
       {"tracks", "1234"},
       "https://w.soundcloud.com/player/"
       "?url=https%3A%2F%2Fapi.soundcloud.com%2Ftracks%2F1234&visual=true"},
      {"https://w.soundcloud.com/player/?url=https%3A%2F%2Fapi.soundcloud.com%2Ftracks%2F99",
       "soundcloud",
       {"tracks", "99"},
       ""},
      {"https://odysee.com/@chan:1/some-video:3a4b",
       "odysee",
       {"some-video", "3a4b"},
       "https://odysee.com/$/embed/some-video/3a4b"},
      {"https://odysee.com/$/embed/@name/abc",
       "odysee",
       {"@name", "abc"},
       "https://odysee.com/$/embed/%40name/abc"},
      {"https://odysee.com/@chan/video:3g", "", {}, ""},
      {"https://www.tube.example.org/videos/watch/" + uuid,
       "peertube",
       {"tube.example.org", uuid},
       "https://tube.example.org/videos/embed/" + uuid},
      {"https://tube.example.org/w/2ZTnbZHhqo9gW8ppvsjDHg",
       "peertube",
       {"tube.example.org", "2ZTnbZHhqo9gW8ppvsjDHg"},
       ""},
      {"https://tube.example.org/w/2ZTnbZHhqo9gW8ppvsjDH0", "", {}, ""},
      {"https://localhost/w/2ZTnbZHhqo9gW8ppvsjDHg", "", {}, ""},
      {"ftp://youtube.com/watch?v=dQw4w9WgXcQ", "", {}, ""},
      {"https://example.com/page", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto ref = classify(c.url);
    // An empty key has to be handled before anything reads through ref, which holds no value in
    // these cases.
    if (c.key.empty()) {
      EXPECT_FALSE(ref);
      continue;
    }
    // Stops the test here, since the lines below dereference ref.
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->provider->key, c.key);
    EXPECT_EQ(ref->parts, c.parts);
    if (!c.embed.empty()) {
      EXPECT_EQ(embed_url_for(*ref, {}), c.embed);
    }
  }
  // A data: address parses but has no host, so it must be refused before any host is matched.
  EXPECT_FALSE(classify_video_url(*ada::parse<ada::url_aggregator>("data:text/html,x", nullptr)));
}

// Only the start has no default, so each call below names it and lists just the options it tests.
EmbedOptions options(std::optional<std::uint32_t> start, bool autoplay = false,
                     std::optional<std::string> origin = std::nullopt,
                     std::optional<std::string> parent = std::nullopt, bool js_api = false) {
  EmbedOptions o;
  o.start_s = start;
  o.autoplay = autoplay;
  o.origin = std::move(origin);
  o.parent = std::move(parent);
  o.js_api = js_api;
  return o;
}

TEST(Video, EmbedOptionsBecomePlayerParameters) {
  const auto youtube = *make_video_ref("youtube", {"dQw4w9WgXcQ"});
  // A start by itself adds only start=30. The longer parameter list in the next check comes from
  // setting autoplay, origin and js_api together, and the origin is percent-encoded, its port
  // colon included.
  EXPECT_EQ(embed_url_for(youtube, options(30)),
            "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=30");
  EXPECT_EQ(embed_url_for(
                youtube, options(std::nullopt, true, "https://a.example:8080", std::nullopt, true)),
            "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&modestbranding=1"
            "&playsinline=1&enablejsapi=1&origin=https%3A%2F%2Fa.example%3A8080");
  const auto vimeo = *make_video_ref("vimeo", {"42"});
  // Vimeo takes the start in the fragment, so it has to follow the query: anything written after
  // "#" would no longer be a parameter.
  EXPECT_EQ(embed_url_for(vimeo, options(90, true)),
            "https://player.vimeo.com/video/42?autoplay=1#t=90s");
  EXPECT_EQ(embed_url_for(vimeo, options(5)), "https://player.vimeo.com/video/42#t=5s");
  const auto twitch = *make_video_ref("twitch", {"abc"});
  // 3725 seconds is 1 * 3600 + 2 * 60 + 5, hence 1h2m5s. Zero units are still written, as 0h0m59s
  // shows below. The base address already holds a "?", so every option is joined with "&".
  EXPECT_EQ(embed_url_for(twitch, options(3725, true, std::nullopt, "site.example")),
            "https://player.twitch.tv/?channel=abc&parent=site.example&autoplay=true&time=1h2m5s");
  EXPECT_EQ(embed_url_for(twitch, options(59)),
            "https://player.twitch.tv/?channel=abc&time=0h0m59s");
  EXPECT_EQ(
      embed_url_for(*make_video_ref("dailymotion", {"x8abc12"}), options(7, true)),
      "https://geo.dailymotion.com/player/x8lr5.html?video=x8abc12&autoplay=true&startTime=7");
  // The start of 7 is given but does not appear in the SoundCloud address, so an option that a
  // player has no parameter for is left out without an error.
  EXPECT_EQ(embed_url_for(*make_video_ref("soundcloud", {"tracks", "1"}), options(7, true)),
            "https://w.soundcloud.com/player/?url=https%3A%2F%2Fapi.soundcloud.com%2Ftracks%2F1"
            "&visual=true&auto_play=true");
  EXPECT_EQ(embed_url_for(*make_video_ref("odysee", {"n", "ab"}), options(3, true)),
            "https://odysee.com/$/embed/n/ab?autoplay=1&t=3");
  // Providers differ in how they write the same start: PeerTube adds the unit, as in 3s, while
  // Odysee above takes the bare number.
  EXPECT_EQ(embed_url_for(*make_video_ref("peertube", {"t.example", "2ZTnbZHhqo9gW8ppvsjDHg"}),
                          options(3, true)),
            "https://t.example/videos/embed/2ZTnbZHhqo9gW8ppvsjDHg?autoplay=1&start=3s");
}

TEST(Video, ReferencesAreValidated) {
  EXPECT_FALSE(make_video_ref("unknown", {"x"}));
  // The number of parts must match the provider exactly; a valid id does not make up for an extra
  // part.
  EXPECT_FALSE(make_video_ref("youtube", {"dQw4w9WgXcQ", "extra"}));
  // Length limits belong to each provider: 13 digits are too many for Vimeo, while 15 are fine for
  // a Twitch recording.
  EXPECT_FALSE(make_video_ref("vimeo", {"1234567890123"}));
  EXPECT_TRUE(make_video_ref("twitch_vod", {"123456789012345"}));
  EXPECT_FALSE(make_video_ref("twitch", {"ab"}));
  // The host goes into the embed address, so it is checked as well: a label may not start with a
  // hyphen, and a final dot is refused.
  EXPECT_FALSE(make_video_ref("peertube", {"-bad.example", "2ZTnbZHhqo9gW8ppvsjDHg"}));
  EXPECT_FALSE(make_video_ref("peertube", {"example.", "2ZTnbZHhqo9gW8ppvsjDHg"}));
  EXPECT_EQ(video_provider("soundcloud")->display_name, "SoundCloud");
  // Encoding works on UTF-8 bytes, so one accented letter gives two escapes. A space becomes %20,
  // not "+", and "~" stays as it is.
  EXPECT_EQ(percent_encode_component("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
}

}  // namespace
}  // namespace velkor::orvik
