#pragma once
// One-time codes for credentials that carry a seed: time-based codes (HMAC-SHA-1, 30-second
// steps from the Unix epoch, 6 digits) from a base32 seed as authenticator apps show it.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velkor::project {

/// The six-digit code valid at `unix_seconds` for a base32 seed. Case, white space, "=" and
/// "-" in the seed are forgiven. Fails with "the OTP seed is not base32" (never echoing the
/// seed) for any other character or a seed that yields no key byte.
[[nodiscard]] Result<std::string> totp_code(std::string_view seed, std::uint64_t unix_seconds);

}  // namespace velkor::project
