#include "requests/expect.hpp"

#include <fmt/format.h>

#include <charconv>

#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

std::string unsupported_path(std::string_view path) {
  return fmt::format(
      "jsonPath {} is not supported: use $, .key, ['key'] and [n] only (no wildcards, filters "
      "or ..)",
      util::quote_name(path));
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Result<std::vector<JsonPathSegment>> parse_json_path(std::string_view path) {
  if (path.empty() || path.front() != '$')
    return fail(fmt::format("jsonPath {} must start with $", util::quote_name(path)));
  std::vector<JsonPathSegment> segments;
  std::size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      const std::size_t start = i + 1;
      std::size_t end = path.find_first_of(".[", start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view key = path.substr(start, end - start);
      if (key.empty() || key.find_first_of("*?()@, ") != std::string_view::npos)
        return fail(unsupported_path(path));
      segments.emplace_back(std::string(key));
      i = end;
      continue;
    }
    if (path[i] != '[') return fail(unsupported_path(path));
    const std::size_t close = path.find(']', i + 1);
    if (close == std::string_view::npos) return fail(unsupported_path(path));
    const std::string_view inside = path.substr(i + 1, close - i - 1);
    if (inside.empty()) return fail(unsupported_path(path));
    const char quote = inside.front();
    if (quote == '\'' || quote == '"') {
      if (inside.size() < 2 || inside.back() != quote) return fail(unsupported_path(path));
      const std::string_view key = inside.substr(1, inside.size() - 2);
      if (key.find(quote) != std::string_view::npos || key.find('\\') != std::string_view::npos)
        return fail(unsupported_path(path));
      segments.emplace_back(std::string(key));
    } else {
      for (char c : inside)
        if (!is_ascii_digit(c)) return fail(unsupported_path(path));
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
      if (ec != std::errc() || end != inside.data() + inside.size())
        return fail(unsupported_path(path));
      segments.emplace_back(index);
    }
    i = close + 1;
  }
  return segments;
}

bool status_item_matches(const model::StatusItem& item, std::uint16_t status) {
  if (const auto* code = std::get_if<std::uint16_t>(&item)) return *code == status;
  const std::string& text = std::get<std::string>(item);
  const bool is_class = text.size() == 3 && text[0] >= '1' && text[0] <= '5' &&
                        (text[1] == 'x' || text[1] == 'X') && (text[2] == 'x' || text[2] == 'X');
  return is_class && status / 100 == text[0] - '0';
}

bool status_spec_matches(const model::StatusSpec& spec, std::uint16_t status) {
  if (const auto* one = std::get_if<model::StatusItem>(&spec)) {
    return status_item_matches(*one, status);
  }
  for (const auto& item : std::get<std::vector<model::StatusItem>>(spec)) {
    if (status_item_matches(item, status)) return true;
  }
  return false;
}

Result<void> validate_status_item(const model::StatusItem& item) {
  if (const auto* code = std::get_if<std::uint16_t>(&item)) {
    if (*code >= 100 && *code <= 599) return {};
    return fail(fmt::format("expect.status {} is not an HTTP status", *code));
  }
  const std::string& text = std::get<std::string>(item);
  const bool is_class = text.size() == 3 && text[0] >= '1' && text[0] <= '5' &&
                        (text[1] == 'x' || text[1] == 'X') && (text[2] == 'x' || text[2] == 'X');
  if (is_class) return {};
  return fail(fmt::format("expect.status {} is not a status class: use 2xx, 3xx, 4xx or 5xx",
                          util::quote_name(text)));
}

Result<void> validate_expect(const model::Expect& expect) {
  if (expect.status) {
    if (const auto* one = std::get_if<model::StatusItem>(&*expect.status)) {
      if (auto ok = validate_status_item(*one); !ok) return ok;
    } else {
      const auto& list = std::get<std::vector<model::StatusItem>>(*expect.status);
      if (list.empty()) return fail("expect.status list is empty");
      for (const auto& item : list)
        if (auto ok = validate_status_item(item); !ok) return ok;
    }
  }
  for (const auto& check : expect.jsonPath) {
    if (auto parsed = parse_json_path(check.path); !parsed) return fail(parsed.error());
    const bool has_value = check.equals || check.notEquals;
    if (check.exists == false && has_value)
      return fail(
          fmt::format("jsonPath {}: exists:false cannot be combined with equals or notEquals",
                      util::quote_name(check.path)));
    if (!check.exists && !has_value)
      return fail(fmt::format("jsonPath {} asserts nothing: add exists, equals or notEquals",
                              util::quote_name(check.path)));
  }
  for (const auto& [name, check] : expect.headers) {
    if (!check.contains && !check.equals)
      return fail(fmt::format("expect.headers.{} asserts nothing: add contains or equals", name));
  }
  return {};
}

}  // namespace velkor::requests
