#pragma once
// Page times and ISO 8601 durations as whole seconds.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace velkor::orvik {

/// Unix seconds of a page time: an RFC 3339 date-time with its offset, a date and time read as
/// UTC (with "T" or a space, with or without seconds and fraction), or a date alone as
/// midnight UTC. Fractions are dropped; absent when no form takes the whole trimmed text.
std::optional<std::int64_t> parse_page_time(std::string_view text);

/// The seconds of an ISO 8601 duration with days, weeks, hours, minutes and seconds
/// ("PT4M13S" gives 253); absent for anything else, also for years and months.
std::optional<std::uint64_t> parse_iso_duration(std::string_view text);

/// One unit letter of a duration part and its seconds.
using DurationUnit = std::pair<char, std::uint64_t>;

/// Adds the numbers of one part of a duration, each ended by a unit of `units`, to `total`;
/// sets `found_unit` when it reads one. False on any other character, a malformed number,
/// digits left without a unit, or an overflow.
bool sum_duration_units(std::string_view part, std::span<const DurationUnit> units,
                        std::uint64_t& total, bool& found_unit);

}  // namespace velkor::orvik
