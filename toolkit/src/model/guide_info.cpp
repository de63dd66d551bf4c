/*
 * Defines the JSON field tables for the guide types and binds each to its type. GuideInfo's table
 * refers to the other two types through optional members, so a report without media or pace still
 * reads.
 */
#include "model/guide_info.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

// `video` has a default, so an array too short for `vtt` names position 1, not 0.
constexpr auto guide_media_json = json::record<GuideMedia>(
    "GuideMedia", json::field("video", &GuideMedia::video).defaulted(),
    json::field("vtt", &GuideMedia::vtt), json::field("srt", &GuideMedia::srt),
    json::field("warnings", &GuideMedia::warnings).defaulted().omit_empty());

// All three numbers are required once a pace is present: an object with only "minMs" fails instead
// of reading the others as zero.
constexpr auto pace_json = json::record<Pace>("Pace", json::field("minMs", &Pace::minMs),
                                              json::field("perCharMs", &Pace::perCharMs),
                                              json::field("maxMs", &Pace::maxMs));

// An empty stepTitles map is not written, and a missing key reads back as an empty map, so the
// round trip keeps equality.
constexpr auto guide_info_json = json::record<GuideInfo>(
    "GuideInfo", json::field("md", &GuideInfo::md), json::field("html", &GuideInfo::html),
    json::field("lang", &GuideInfo::lang), json::field("title", &GuideInfo::title).defaulted(),
    json::field("intro", &GuideInfo::intro).defaulted(),
    json::field("stepTitles", &GuideInfo::stepTitles).defaulted().omit_empty(),
    json::field("media", &GuideInfo::media).defaulted(),
    json::field("pace", &GuideInfo::pace).defaulted());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(GuideMedia, guide_media_json)
VELKOR_JSON_RECORD_DEFINE(Pace, pace_json)
VELKOR_JSON_RECORD_DEFINE(GuideInfo, guide_info_json)

}  // namespace velkor::model
