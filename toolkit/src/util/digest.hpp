#pragma once
// Digests from the system's crypto library, Base64, and random bytes from the kernel.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::util {

/// SHA-256 of the bytes.
std::array<unsigned char, 32> sha256(std::string_view bytes);

/// HMAC-SHA-1 of `message` under `key`.
std::array<unsigned char, 20> hmac_sha1(std::string_view key, std::string_view message);

/// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

/// The value of one character of the standard Base64 alphabet, or -1.
int base64_digit(char c);
/// Strict canonical Base64 (standard alphabet, padding required, no white space, unused
/// bits zero); nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);

/// `n` bytes from the system random source.
std::string random_bytes(std::size_t n);

}  // namespace velkor::util
