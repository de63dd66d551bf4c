#include "util/digest.hpp"

// The digest functions that work on their own, without the library's provider machinery: the
// one-shot and EVP forms fetch an implementation through it, and linking it in brought its
// tables (a quarter of the program's relocated pages, copied at every start) for two digests.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace velkor::util {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  SHA256_Final(out.data(), &context);
  return out;
}

namespace {

// SHA-1 of the two pieces one after the other, its working state wiped afterwards (it holds
// what HMAC derives from the key).
template <class First, class Second>
std::array<unsigned char, 20> sha1_of(const First& first, const Second& second) {
  std::array<unsigned char, 20> out{};
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, first.data(), first.size());
  SHA1_Update(&context, second.data(), second.size());
  SHA1_Final(out.data(), &context);
  OPENSSL_cleanse(&context, sizeof context);
  return out;
}

}  // namespace

std::array<unsigned char, 20> hmac_sha1(std::string_view key, std::string_view message) {
  // HMAC (RFC 2104) over SHA-1's 64-byte block: a longer key is hashed first.
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, kBlock> block{};
  if (key.size() > kBlock) {
    const auto hashed = sha1_of(key, std::string_view());
    std::copy(hashed.begin(), hashed.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<unsigned char, kBlock> pad{};
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  const auto inner = sha1_of(pad, message);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  const auto out = sha1_of(pad, inner);
  // The key's bytes do not stay behind on the stack.
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Screenshots arrive as hundreds of kilobytes of Base64: a table and an output written in
  // place, not a test chain and an append per character.
  static const std::array<signed char, 256> digits = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
      table[c] = static_cast<signed char>(base64_digit(static_cast<char>(c)));
    return table;
  }();
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  const auto digit = [](char c) { return static_cast<int>(digits[static_cast<unsigned char>(c)]); };
  // Every group but the last is four digits: one test of all four, no test of padding.
  const std::size_t last = text.empty() ? 0 : text.size() - 4;
  const char* in = text.data();
  char* to = out.data();
  for (std::size_t i = 0; i < last; i += 4) {
    const int a = digit(in[i]);
    const int b = digit(in[i + 1]);
    const int c = digit(in[i + 2]);
    const int d = digit(in[i + 3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const unsigned n = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) |
                       (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
    to[written++] = static_cast<char>(n >> 16);
    to[written++] = static_cast<char>((n >> 8) & 0xFF);
    to[written++] = static_cast<char>(n & 0xFF);
  }
  for (std::size_t i = last; i < text.size(); i += 4) {
    // Padding ends the last group only: one or two '=' in its last places.
    int pad = 0;
    if (i + 4 == text.size() && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = digits[static_cast<unsigned char>(text[i + k])];
      if (v[k] < 0) return std::nullopt;
    }
    if (pad == 2 && (v[1] & 0x0F)) return std::nullopt;  // non-canonical trailing bits
    if (pad == 1 && (v[2] & 0x03)) return std::nullopt;
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out[written++] = static_cast<char>(n >> 16);
    if (pad < 2) out[written++] = static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out[written++] = static_cast<char>(n & 0xFF);
  }
  out.resize(written);
  return out;
}

std::string random_bytes(std::size_t n) {
  // The kernel's generator, which the crypto library's own would only have been seeded from.
  std::string out(n, '\0');
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw std::runtime_error("the system random source failed");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace velkor::util
