#include "project/otp.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "util/digest.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

constexpr std::uint64_t time_step_seconds = 30;
constexpr const char* not_base32 = "the OTP seed is not base32";

// The 5-bit value of a base32 character, -1 for a character that is skipped, nothing for
// one that makes the seed invalid.
std::optional<int> base32_value(char32_t c) {
  if (c == '=' || c == '-' || util::is_white_space(c)) return -1;
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= '2' && c <= '7') return static_cast<int>(c - '2') + 26;
  return std::nullopt;
}

// Key bytes of the seed; leftover bits (fewer than 8) are dropped, padding is not checked.
std::optional<std::string> decode_seed(std::string_view seed) {
  std::string key;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t i = 0;
  while (i < seed.size()) {
    // A byte that is not UTF-8 reads as U+FFFD, which is outside the alphabet.
    const auto value = base32_value(util::next_scalar(seed, i));
    if (!value) return std::nullopt;
    if (*value < 0) continue;
    bits = (bits << 5) | static_cast<std::uint32_t>(*value);
    bit_count += 5;
    if (bit_count >= 8) {
      bit_count -= 8;
      key.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

Result<std::string> totp_code(std::string_view seed, std::uint64_t unix_seconds) {
  const auto key = decode_seed(seed);
  if (!key) return fail(not_base32);
  std::uint64_t counter = unix_seconds / time_step_seconds;
  std::array<char, 8> message{};
  for (int k = 7; k >= 0; --k) {
    message[static_cast<std::size_t>(k)] = static_cast<char>(counter & 0xFF);
    counter >>= 8;
  }
  const auto mac = util::hmac_sha1(*key, std::string_view(message.data(), message.size()));
  const std::size_t offset = mac[19] & 0x0F;
  const std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  return fmt::format("{:06}", number % 1000000);
}

}  // namespace velkor::project
