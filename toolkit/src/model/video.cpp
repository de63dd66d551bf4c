/*
 * Maps Frame and Video to JSON, with a recording's frames nested as Frame records.
 */
#include "model/video.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto frame_json =
    json::record<Frame>("Frame", json::field("file", &Frame::file), json::field("ts", &Frame::ts));

// file and mp4 are separate optionals, so a record can list frames while naming neither, one or
// both.
constexpr auto video_json = json::record<Video>(
    "Video", json::field("file", &Video::file).defaulted(),
    json::field("mp4", &Video::mp4).defaulted(), json::field("frames", &Video::frames),
    json::field("fps", &Video::fps), json::field("durationMs", &Video::durationMs),
    json::field("bytes", &Video::bytes), json::field("truncated", &Video::truncated).defaulted(),
    json::field("notes", &Video::notes).defaulted());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Frame, frame_json)
VELKOR_JSON_RECORD_DEFINE(Video, video_json)

}  // namespace velkor::model
