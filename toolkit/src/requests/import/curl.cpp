/*
 * Turns a pasted curl command into the parts of a request in two steps. `split_curl_words` applies
 * shell quoting to the text and yields plain words; `import_curl_words` walks those words and
 * hands the options that describe the request to `apply_curl_option`. Results collect in a
 * `PastedRequest`, while `CurlImportState` holds the data pieces and the JSON mark until the walk
 * is over, because only then is it known whether the data is a body or a query. Options that are
 * merely ignored leave at most a note, whereas an unsupported form ends the import with a failure.
 * The finished parts go to `import_request_parts`.
 */
#include "requests/import/curl.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

// A line feed separates words just as a space does, so a command pasted over several lines stays
// one list of words even where a line lacks its closing backslash.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value 0 to 15 of a hex digit, or -1 for any other character; the escape loop in
// `split_curl_words` stops at the first negative result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates (D800 to DFFF) and numbers above 10FFFF are not characters and have no valid UTF-8
// form, so an escape naming one must not be converted.
bool is_scalar_value(std::uint32_t code) {
  return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// Every option that takes a value, as curl itself lists them (curl --help all): the walk must
// pass over each one's value, or the value would be read as the URL.
// clang-format off
constexpr std::string_view kValueLong[] = {
    "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "--cert",
    "--cert-type", "--ciphers", "--config", "--connect-timeout", "--connect-to", "--continue-at",
    "--cookie", "--cookie-jar", "--create-file-mode", "--crlfile", "--curves", "--data",
    "--data-ascii", "--data-binary", "--data-raw", "--data-urlencode", "--delegation",
    "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr", "--dns-servers", "--doh-url",
    "--dump-header", "--egd-file", "--engine", "--etag-compare", "--etag-save",
    "--expect100-timeout", "--form", "--form-string", "--ftp-account", "--ftp-alternative-to-user",
    "--ftp-method", "--ftp-port", "--ftp-ssl-ccc-mode", "--happy-eyeballs-timeout-ms", "--header",
    "--help", "--hostpubmd5", "--hostpubsha256", "--hsts", "--interface", "--json",
    "--keepalive-time", "--key", "--key-type", "--krb", "--libcurl", "--limit-rate", "--local-port",
    "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt", "--max-filesize",
    "--max-redirs", "--max-time", "--netrc-file", "--noproxy", "--oauth2-bearer", "--output",
    "--output-dir", "--parallel-max", "--pass", "--pinnedpubkey", "--preproxy", "--proto",
    "--proto-default", "--proto-redir", "--proxy", "--proxy-cacert", "--proxy-capath",
    "--proxy-cert", "--proxy-cert-type", "--proxy-ciphers", "--proxy-crlfile", "--proxy-header",
    "--proxy-key", "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey",
    "--proxy-service-name", "--proxy-tls13-ciphers", "--proxy-tlsauthtype", "--proxy-tlspassword",
    "--proxy-tlsuser", "--proxy-user", "--proxy1.0", "--pubkey", "--quote", "--random-file",
    "--range", "--rate", "--referer", "--request", "--request-target", "--resolve", "--retry",
    "--retry-delay", "--retry-max-time", "--sasl-authzid", "--service-name", "--socks4",
    "--socks4a", "--socks5", "--socks5-gssapi-service", "--socks5-hostname", "--speed-limit",
    "--speed-time", "--stderr", "--telnet-option", "--tftp-blksize", "--time-cond", "--tls-max",
    "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser", "--trace", "--trace-ascii",
    "--unix-socket", "--upload-file", "--url", "--url-query", "--user", "--user-agent",
    "--write-out"};
// clang-format on
// The short options that take a value, each with its long name.
constexpr std::pair<char, std::string_view> kValueShort[] = {
    {'A', "--user-agent"},  {'b', "--cookie"},      {'C', "--continue-at"},   {'c', "--cookie-jar"},
    {'D', "--dump-header"}, {'d', "--data"},        {'E', "--cert"},          {'e', "--referer"},
    {'F', "--form"},        {'H', "--header"},      {'h', "--help"},          {'K', "--config"},
    {'m', "--max-time"},    {'o', "--output"},      {'P', "--ftp-port"},      {'Q', "--quote"},
    {'r', "--range"},       {'T', "--upload-file"}, {'t', "--telnet-option"}, {'U', "--proxy-user"},
    {'u', "--user"},        {'w', "--write-out"},   {'X', "--request"},       {'x', "--proxy"},
    {'Y', "--speed-limit"}, {'y', "--speed-time"},  {'z', "--time-cond"}};
// Options that describe the request: recorded by apply_curl_option.
constexpr std::string_view kAppliedLong[] = {
    "--url",           "--data",        "--json",        "--user",
    "--form",          "--header",      "--cookie",      "--request",
    "--referer",       "--data-raw",    "--data-ascii",  "--user-agent",
    "--data-binary",   "--form-string", "--upload-file", "--data-urlencode",
    "--oauth2-bearer", "--url-query"};
// About the transfer, not the request: passed over with their value without a word. Their
// values (proxy passwords among them) are never kept.
constexpr std::string_view kDroppedWithValue[] = {
    "--key",         "--cert",           "--retry",      "--proxy",      "--output",
    "--cacert",      "--resolve",        "--max-time",   "--write-out",  "--interface",
    "--limit-rate",  "--max-redirs",     "--cookie-jar", "--proxy-user", "--retry-delay",
    "--dump-header", "--connect-timeout"};
// Long options without a value that are passed over without a note. Of these only `--get` and
// `--head` change the request; a long option found in none of the tables gets an "ignored" note
// instead.
constexpr std::string_view kFlags[] = {
    "--get",        "--head",       "--fail",         "--http2",           "--silent",
    "--verbose",    "--include",    "--globoff",      "--http1.1",         "--location",
    "--compressed", "--show-error", "--no-keepalive", "--location-trusted"};

template <class Range>
bool one_of(std::string_view name, const Range& names) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The long name of a short option that takes a value; nothing for one that does not.
std::optional<std::string_view> valued_short(char c) {
  // An empty result tells the caller that the letter is a plain flag and that the next character
  // of the same word is another option letter.
  for (const auto& [letter, name] : kValueShort)
    if (letter == c) return name;
  return std::nullopt;
}

// A --data-urlencode or --url-query value as curl encodes it: "content", "=content" and
// "name=content" have their content form-encoded; "@file" and "name@file" read a file.
Result<std::string> urlencoded_piece(std::string_view value, std::string_view refusal) {
  // The order of the first "@" and the first "=" decides between a file and content: in "a=b@c"
  // the "=" is at 1 and the "@" at 3, so the "@" belongs to the content, while "a@b=c" names a
  // file.
  const std::size_t at = value.find('@');
  const std::size_t eq = value.find('=');
  if (value.starts_with('@') ||
      (at != std::string_view::npos && (eq == std::string_view::npos || eq > at)))
    return fail(std::string(refusal));
  // Without "=" the whole value is content and is encoded.
  if (eq == std::string_view::npos) return util::form_urlencode(value);
  // The leading "=" is only a marker and is dropped, which lets content that itself holds a "=" be
  // given: "=x=y" encodes "x=y".
  if (eq == 0) return util::form_urlencode(value.substr(1));
  // Only the content after the first "=" is encoded; the name goes through as written.
  return std::string(value.substr(0, eq)) + "=" + util::form_urlencode(value.substr(eq + 1));
}

// `name` must be given in lower case, since only the stored header names are lowered before the
// comparison.
bool has_header(const PastedRequest& pasted, std::string_view name) {
  return std::any_of(pasted.headers.begin(), pasted.headers.end(),
                     [&](const auto& h) { return util::ascii_lower(h.first) == name; });
}

}  // namespace

// Walks the text once with index `i`, adding to `word` until a separator outside quotes ends it.
// Quoted and bare stretches that touch join into one word, so a'b c'"d" gives "ab cd". Fails only
// on a quote that is never closed; empty text gives an empty list.
Result<std::vector<std::string>> split_curl_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word.empty()` because a pair of quotes with nothing between them is still a
  // word: `-d ''` must yield an empty value, not lose it.
  bool in_word = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Does nothing between words, so a run of separators adds no empty entries. The clear gives
  // `word` a known state again after the move.
  const auto end_word = [&] {
    if (in_word) words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  while (i < n) {
    const char c = text[i];
    if (is_separator(c)) {
      end_word();
      ++i;
    } else if (c == '#' && !in_word) {
      // A "#" starts a comment only where a word would begin; inside one, as in page#top, it is an
      // ordinary character. The comment runs to the end of its line.
      const std::size_t newline = text.find('\n', i);
      i = newline == std::string_view::npos ? n : newline + 1;
    } else if (c == '\'') {
      // Nothing is escaped inside single quotes, a backslash included, so the next quote closes
      // the stretch.
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("unterminated ' quote in the curl command");
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      while (true) {
        if (i >= n) return fail("unterminated \" quote in the curl command");
        const char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes only the four characters below. Before a line
        // feed both vanish, joining the lines; before anything else both stay, so "\n" in a JSON
        // body reaches the word as backslash and n.
        if (d == '\\' && i + 1 < n) {
          const char e = text[i + 1];
          if (e == '"' || e == '$' || e == '\\' || e == '`') {
            word += e;
          } else if (e != '\n') {
            word += d;
            word += e;
          }
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else if (c == '$' && i + 1 < n && text[i + 1] == '\'') {
      in_word = true;
      // Skips both the "$" and the opening quote.
      i += 2;
      while (true) {
        if (i >= n) return fail("unterminated $'\u2026' quote in the curl command");
        const char d = text[i];
        if (d == '\'') {
          ++i;
          break;
        }
        if (d != '\\') {
          word += d;
          ++i;
          continue;
        }
        // A backslash as the very last character leaves no room for a closing quote; the check
        // also keeps the next read inside the text.
        if (i + 1 >= n) return fail("unterminated $'\u2026' quote in the curl command");
        const char e = text[i + 1];
        i += 2;
        switch (e) {
          case 'n':
            word += '\n';
            break;
          case 'r':
            word += '\r';
            break;
          case 't':
            word += '\t';
            break;
          case '"':
          case '\'':
          case '\\':
            word += e;
            break;
          case 'x':
          case 'u':
          case 'U': {
            const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            const std::size_t start = i;
            std::uint32_t code = 0;
            // Reads as many digits as there are, up to the limit: \x41 gives 4 * 16 + 1 = 65, the
            // letter A, and \x4g stops after the 4.
            while (i < n && i - start < most && hex_value(text[i]) >= 0)
              code = code * 16 + static_cast<std::uint32_t>(hex_value(text[i++]));
            if (i == start || !is_scalar_value(code)) {
              word += '\\';
              word += e;
              word.append(text.substr(start, i - start));
            } else {
              util::append_scalar(word, static_cast<char32_t>(code));
            }
            break;
          }
          // An escape not handled above keeps its backslash.
          default:
            word += '\\';
            word += e;
        }
      }
    } else if (c == '\\') {
      // A backslash that ends the text is dropped and starts no word.
      if (i + 1 >= n) {
        ++i;
      } else if (text[i + 1] == '\n') {
        // A continued line adds nothing and leaves `in_word` alone: a word broken by it goes on in
        // the next line, and between words it acts as nothing at all.
        i += 2;
      } else if (text[i + 1] == '\r') {
        // The same for text with CR LF line ends; the line feed is skipped too, or it would count
        // as a separator and split the word.
        i += 2;
        if (i < n && text[i] == '\n') ++i;
      } else {
        // The escaped character is taken literally, so an escaped space, quote or "#" becomes part
        // of the word.
        word += text[i + 1];
        in_word = true;
        i += 2;
      }
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  // The last word usually has no separator after it and would be lost without this call.
  end_word();
  return words;
}

// Fills the method only when none is set, so an explicit `-X` wins in either order: an earlier one
// is kept here, a later one overwrites the default.
void default_method_post(PastedRequest& pasted) {
  if (!pasted.method) pasted.method = "POST";
}

// Records one option in `pasted` or `state`. `name` is either the short form, such as "-d", or the
// long one, as the caller met it. A failure is meant to end the whole import.
Result<void> apply_curl_option(PastedRequest& pasted, CurlImportState& state, std::string_view name,
                               std::string_view value) {
  // The emptiness check keeps the defaulted second name from matching an empty `name`.
  const auto is = [&](std::string_view a, std::string_view b = {}) {
    return name == a || (!b.empty() && name == b);
  };
  if (is("-X", "--request")) {
    pasted.method = util::ascii_upper(util::trim_white_space(value));
  } else if (is("-H", "--header")) {
    // Only the first colon splits, so "X-Time: 10:30" keeps "10:30" as its value. A value with no
    // colon leaves `header` empty and takes the same path as a missing name, so `colon + 1` is
    // used only when a colon was found.
    const std::size_t colon = value.find(':');
    const std::string_view header = colon == std::string_view::npos
                                        ? std::string_view()
                                        : util::trim_white_space(value.substr(0, colon));
    if (header.empty()) {
      pasted.notes.emplace_back("a header without a name was ignored");
    } else {
      pasted.headers.emplace_back(std::string(header),
                                  std::string(util::trim_white_space(value.substr(colon + 1))));
    }
  } else if (is("-d", "--data") || is("--data-ascii", "--data-binary")) {
    if (value.starts_with('@'))
      return fail("data read from a file (-d @file) is not supported: paste the body instead");
    // Pieces stay separate here and are joined with "&" after the walk.
    state.data_parts.emplace_back(value);
  } else if (is("--data-raw")) {
    // curl sends a raw value as it is, a leading "@" included.
    state.data_parts.emplace_back(value);
  } else if (is("--data-urlencode")) {
    auto piece = urlencoded_piece(
        value,
        "data read from a file (--data-urlencode @file) is not supported: paste the value "
        "instead");
    if (!piece) return fail(piece.error());
    state.data_parts.push_back(std::move(*piece));
  } else if (is("--url-query")) {
    // A leading "+" marks a piece that is already encoded.
    Result<std::string> piece =
        value.starts_with('+')
            ? Result<std::string>(std::string(value.substr(1)))
            : urlencoded_piece(value,
                               "data read from a file (--url-query @file) is not supported: "
                               "paste the value instead");
    if (!piece) return fail(piece.error());
    for (auto& pair : util::form_decode(*piece)) pasted.query.push_back(std::move(pair));
  } else if (is("--oauth2-bearer")) {
    // Sent as a bearer Authorization header, which the import turns into a variable.
    pasted.headers.emplace_back("authorization", "Bearer " + std::string(value));
  } else if (is("--json")) {
    if (value.starts_with('@'))
      return fail("--json @file is not supported: paste the JSON instead");
    // Only marked now: the default JSON headers must wait until all `-H` options are read, since
    // one further on may set them.
    state.json_used = true;
    state.data_parts.emplace_back(value);
    default_method_post(pasted);
  } else if (is("-u", "--user")) {
    // The user name and password are never kept: the request asks for a variable instead.
    pasted.basic_auth = true;
  } else if (is("-b", "--cookie")) {
    // A "=" tells cookie pairs such as "a=1" from the name of a cookie file.
    if (value.find('=') != std::string_view::npos) {
      pasted.headers.emplace_back("cookie", std::string(value));
    } else {
      pasted.notes.emplace_back("a cookie file (-b file) was ignored");
    }
  } else if (is("-A", "--user-agent")) {
    pasted.headers.emplace_back("user-agent", std::string(value));
  } else if (is("-e", "--referer")) {
    pasted.headers.emplace_back("referer", std::string(value));
  } else if (is("-F", "--form") || is("--form-string")) {
    return fail(
        "multipart forms (-F) are not supported in v1: send the fields as a JSON or url-encoded "
        "body");
  } else if (is("-T", "--upload-file")) {
    return fail("uploading a file (-T) is not supported");
  } else if (is("--url")) {
    // Replaces a URL already found, while a bare word that follows counts as a second URL.
    pasted.url = std::string(value);
  }
  return {};
}

// Starts at index 1, taking the first word to be the program name. Options may come in any order,
// so choices that depend on several of them are made after the loop.
Result<ImportedRequest> import_curl_words(const std::vector<std::string>& words,
                                          const std::optional<std::string>& base_url) {
  PastedRequest pasted;
  CurlImportState state;
  bool get = false;
  bool head = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Moves `i` onto the value, so the loop does not look at that word again as an option or URL.
    // Nothing is returned when the words have run out.
    const auto next_word = [&]() -> std::optional<std::string> {
      if (i + 1 >= words.size()) return std::nullopt;
      return words[++i];
    };
    if (word == "--") continue;
    if (word.size() > 2 && word.starts_with("--")) {
      // Splits at the first "=" only: `--data=a=b` is the option `--data` with the value "a=b".
      const std::size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      const std::optional<std::string> inline_value =
          eq == std::string::npos ? std::nullopt : std::optional(word.substr(eq + 1));
      if (one_of(name, kAppliedLong)) {
        // An inline value that is empty, as in `--data=`, still counts as given and does not
        // consume the next word. A following word is taken even when it starts with "-".
        std::optional<std::string> value = inline_value ? inline_value : next_word();
        if (!value) return fail(fmt::format("{} needs a value", name));
        if (auto applied = apply_curl_option(pasted, state, name, *value); !applied)
          return fail(applied.error());
      } else if (one_of(name, kValueLong)) {
        // The value is skipped but not required: an ignored long option at the very end is no
        // failure.
        if (!inline_value) (void)next_word();
        if (!one_of(name, kDroppedWithValue))
          pasted.notes.push_back(fmt::format("option {} ignored", name));
      } else if (one_of(name, kFlags)) {
        get = get || name == "--get";
        head = head || name == "--head";
      } else if (name == "--insecure") {
        pasted.notes.emplace_back(
            "--insecure ignored: insecure TLS is a setting of the request, not imported");
      } else {
        pasted.notes.push_back(fmt::format("option {} ignored", name));
      }
      continue;
    }
    // A single dash may carry several letters. In `-sXPOST` the s is a flag, then X takes the
    // rest, "POST", as its value. A lone "-" is too short for this branch and is treated as a URL.
    if (word.size() >= 2 && word.front() == '-') {
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char c = word[k];
        if (const auto long_name = valued_short(c)) {
          std::optional<std::string> value =
              k + 1 < word.size() ? std::optional(word.substr(k + 1)) : next_word();
          // Unlike the long form, a short option lacking its value fails even when the option
          // itself would be ignored.
          if (!value) return fail(fmt::format("-{} needs a value", c));
          if (one_of(*long_name, kAppliedLong)) {
            if (auto applied = apply_curl_option(pasted, state, std::string{'-', c}, *value);
                !applied)
              return fail(applied.error());
          } else if (!one_of(*long_name, kDroppedWithValue)) {
            pasted.notes.push_back(fmt::format("option -{} ignored", c));
          }
          // The rest of the word was the value, so its characters must not be read as further
          // letters.
          break;
        }
        // Letters other than these three that take no value are passed over without a note.
        if (c == 'G') get = true;
        if (c == 'I') head = true;
        if (c == 'k')
          pasted.notes.emplace_back(
              "-k ignored: insecure TLS is a setting of the request, not imported");
      }
      continue;
    }
    if (!pasted.url) {
      pasted.url = word;
    } else {
      pasted.notes.emplace_back("a second URL was ignored");
    }
  }

  // Runs before the data is handled, so that `-I` together with `-d` stays HEAD rather than
  // defaulting to POST.
  if (head && !pasted.method) pasted.method = "HEAD";
  if (!state.data_parts.empty()) {
    std::string joined = fmt::format("{}", fmt::join(state.data_parts, "&"));
    // With `-G` the data becomes query pairs, added behind those of `--url-query`: `-G -d a=1 -d
    // b=2` joins to "a=1&b=2" and is decoded into two pairs, with no body.
    if (get) {
      for (auto& pair : util::form_decode(joined)) pasted.query.push_back(std::move(pair));
      if (!pasted.method) pasted.method = "GET";
    } else {
      pasted.body = PastedText{std::move(joined)};
      default_method_post(pasted);
    }
  }
  if (state.json_used) {
    // The defaults are added only where the command gave no such header, whatever its letter case,
    // so an own `-H "Accept: text/plain"` is not doubled.
    if (!has_header(pasted, "content-type"))
      pasted.headers.emplace_back("content-type", "application/json");
    if (!has_header(pasted, "accept")) pasted.headers.emplace_back("accept", "application/json");
  }
  return import_request_parts(std::move(pasted), base_url);
}

}  // namespace velkor::requests
