#include "saved/header.hpp"

#include <limits>
#include <type_traits>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace {

constexpr std::string_view prefix = "/* velkor-test ";

std::string_view trim_start_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!util::is_white_space(util::next_scalar(s, next))) break;
    start = next;
  }
  return s.substr(start);
}

std::string_view trim_end_white_space(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    if (!util::is_white_space(util::next_scalar(s, pos))) end = pos;
  }
  return s.substr(0, end);
}

// The header's record rules, over the JSON library until the shared record layer is in:
// fields in document order, unknown keys skipped, a key twice refused, the array form,
// null as absent for optional fields only, integer widths and enumeration names checked.
using ojson = nlohmann::ordered_json;

constexpr std::string_view meta_fields[] = {
    "version",   "id",        "name",     "ticket",      "env",       "baseUrl",   "credentials",
    "record",    "author",    "client",   "createdAt",   "updatedAt", "temporary", "expiresAt",
    "projectRoot", "readOnly", "readOnlyApproved", "viewports", "layoutCheck"};
constexpr std::size_t meta_field_count = std::size(meta_fields);

std::string format_float(double d) {
  std::string s = ojson(d).dump();
  return s;
}

// How a found value is named in messages.
std::string describe(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case ojson::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case ojson::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case ojson::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case ojson::value_t::string: return "string " + util::json_quote_string(v.get_ref<const std::string&>());
    case ojson::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const ojson& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Where the reader stands for a fault it finds in the values: the end of the header text.
std::string end_position(std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string position_at(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The first key of the top object written twice, with where its second copy ends.
std::optional<std::pair<std::string, std::size_t>> duplicate_top_key(std::string_view text) {
  std::vector<std::string> seen;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      const std::size_t end = i;
      std::size_t after = i + 1;
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r'))
        ++after;
      if (depth == 1 && text.front() == '{' && after < text.size() && text[after] == ':') {
        const std::string raw(text.substr(start, end - start));
        const auto parsed = ojson::parse("\"" + raw + "\"", nullptr, false);
        const std::string key = parsed.is_string() ? parsed.get<std::string>() : raw;
        for (const auto& k : seen)
          if (k == key) return std::make_pair(key, end + 1);
        seen.push_back(key);
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::nullopt;
}

template <class I>
Result<I> read_integer(const ojson& v, std::string_view word) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
    return fail("invalid value: " + describe(v) + ", expected " + std::string(word));
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (std::is_signed_v<I>) return static_cast<I>(i);
    return fail("invalid value: " + describe(v) + ", expected " + std::string(word));
  }
  return fail(invalid_type(v, word));
}

Result<std::string> read_text(const ojson& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_flag(const ojson& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

template <class E, std::size_t N>
Result<E> read_enum(const ojson& v, const std::string_view (&names)[N], std::string_view expected_list) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = &v.begin().key();
  } else {
    return fail("expected value");
  }
  for (std::size_t i = 0; i < N; ++i)
    if (*text == names[i]) return static_cast<E>(i);
  return fail("unknown variant `" + *text + "`, expected " + std::string(expected_list));
}

constexpr std::string_view record_names[] = {"off", "steps", "actions", "video"};
constexpr std::string_view author_names[] = {"agent", "human"};

// Reads field `index` from `v` into `m`.
Result<void> read_field(std::size_t index, const ojson& v, Meta& m) {
  const bool is_null = v.is_null();
  auto optional_text = [&](std::optional<std::string>& out) -> Result<void> {
    if (is_null) return {};
    auto t = read_text(v);
    if (!t) return fail(t.error());
    out = std::move(*t);
    return {};
  };
  auto flag = [&](bool& out) -> Result<void> {
    auto b = read_flag(v);
    if (!b) return fail(b.error());
    out = *b;
    return {};
  };
  auto text = [&](std::string& out) -> Result<void> {
    auto t = read_text(v);
    if (!t) return fail(t.error());
    out = std::move(*t);
    return {};
  };
  switch (index) {
    case 0: {
      auto n = read_integer<std::uint32_t>(v, "u32");
      if (!n) return fail(n.error());
      m.version = *n;
      return {};
    }
    case 1: return text(m.id);
    case 2: return text(m.name);
    case 3: return optional_text(m.ticket);
    case 4: return optional_text(m.env);
    case 5: return optional_text(m.base_url);
    case 6: {
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      m.credentials.clear();
      for (const auto& item : v) {
        auto t = read_text(item);
        if (!t) return fail(t.error());
        m.credentials.push_back(std::move(*t));
      }
      return {};
    }
    case 7: {
      auto r = read_enum<RecordMode>(v, record_names, "one of `off`, `steps`, `actions`, `video`");
      if (!r) return fail(r.error());
      m.record = *r;
      return {};
    }
    case 8: {
      auto a = read_enum<TestAuthor>(v, author_names, "`agent` or `human`");
      if (!a) return fail(a.error());
      m.author = *a;
      return {};
    }
    case 9: return optional_text(m.client);
    case 10:
    case 11: {
      auto n = read_integer<std::int64_t>(v, "i64");
      if (!n) return fail(n.error());
      (index == 10 ? m.created_at : m.updated_at) = *n;
      return {};
    }
    case 12: return flag(m.temporary);
    case 13: {
      if (is_null) return {};
      auto n = read_integer<std::int64_t>(v, "i64");
      if (!n) return fail(n.error());
      m.expires_at = *n;
      return {};
    }
    case 14: return optional_text(m.project_root);
    case 15: return flag(m.read_only);
    case 16: return flag(m.read_only_approved);
    case 17: {
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      m.viewports.clear();
      for (const auto& item : v) m.viewports.push_back(nlohmann::json::parse(item.dump()));
      return {};
    }
    case 18: return flag(m.layout_check);
  }
  return {};
}

bool is_required(std::size_t index) { return index <= 2 || index == 10; }

Result<Meta> read_meta(std::string_view text) {
  if (auto dup = duplicate_top_key(text))
    return fail("duplicate field `" + dup->first + "`" + position_at(text, dup->second));
  ojson v;
  try {
    v = ojson::parse(text);
  } catch (const ojson::parse_error& e) {
    std::string what = e.what();
    const auto colon = what.find(": ", what.find("column"));
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    if (const auto quoted = reason.find("; last read:"); quoted != std::string::npos) reason.erase(quoted);
    return fail(reason + position_at(text, e.byte == 0 ? 0 : e.byte));
  }
  const std::string at_end = end_position(text);
  Meta m;
  if (v.is_array()) {
    if (v.size() > meta_field_count) return fail("trailing characters" + at_end);
    for (std::size_t i = 0; i < meta_field_count; ++i) {
      if (i >= v.size()) {
        for (std::size_t k = i; k < meta_field_count; ++k)
          if (is_required(k))
            return fail("invalid length " + std::to_string(k) + ", expected struct Meta with 19 elements" + at_end);
        break;
      }
      if (auto r = read_field(i, v[i], m); !r) return fail(r.error() + at_end);
    }
    return m;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct Meta") + at_end);
  bool present[meta_field_count] = {};
  for (const auto& [key, value] : v.items()) {
    for (std::size_t i = 0; i < meta_field_count; ++i) {
      if (key != meta_fields[i]) continue;
      present[i] = true;
      if (auto r = read_field(i, value, m); !r) return fail(r.error() + at_end);
    }
  }
  for (std::size_t i = 0; i < meta_field_count; ++i)
    if (is_required(i) && !present[i]) return fail("missing field `" + std::string(meta_fields[i]) + "`" + at_end);
  return m;
}

}  // namespace

std::string_view record_mode_name(RecordMode mode) {
  switch (mode) {
    case RecordMode::off: return "off";
    case RecordMode::steps: return "steps";
    case RecordMode::actions: return "actions";
    case RecordMode::video: return "video";
  }
  return "steps";
}

std::string_view test_author_name(TestAuthor author) {
  return author == TestAuthor::human ? "human" : "agent";
}

Result<ParsedTestFile> parse_saved_test_header(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = trim_start_white_space(text);
  if (!text.starts_with(prefix))
    return fail("not a saved Velkor test: it must start with /* velkor-test {…} */");
  const std::string_view rest = text.substr(prefix.size());
  const std::size_t close = rest.find("*/");
  if (close == std::string_view::npos) return fail("the /* velkor-test … */ header is not closed");
  const std::string_view header = util::trim_white_space(rest.substr(0, close));
  auto meta = read_meta(header);
  if (!meta) return fail("the velkor-test header is not valid: " + meta.error());
  std::string_view source = rest.substr(close + 2);
  while (!source.empty() && (source.front() == '\r' || source.front() == '\n')) source.remove_prefix(1);
  return ParsedTestFile{std::move(*meta), std::string(source)};
}

std::string render_saved_test_file(const Meta& meta, std::string_view source) {
  nlohmann::ordered_json v;
  v["version"] = meta.version;
  v["id"] = meta.id;
  v["name"] = meta.name;
  if (meta.ticket) v["ticket"] = *meta.ticket;
  if (meta.env) v["env"] = *meta.env;
  if (meta.base_url) v["baseUrl"] = *meta.base_url;
  v["credentials"] = meta.credentials;
  v["record"] = record_mode_name(meta.record);
  v["author"] = test_author_name(meta.author);
  if (meta.client) v["client"] = *meta.client;
  v["createdAt"] = meta.created_at;
  v["updatedAt"] = meta.updated_at;
  v["temporary"] = meta.temporary;
  if (meta.expires_at) v["expiresAt"] = *meta.expires_at;
  if (meta.project_root) v["projectRoot"] = *meta.project_root;
  v["readOnly"] = meta.read_only;
  if (meta.read_only_approved) v["readOnlyApproved"] = true;
  if (!meta.viewports.empty()) {
    auto& list = v["viewports"] = nlohmann::ordered_json::array();
    for (const auto& item : meta.viewports) list.push_back(nlohmann::ordered_json::parse(item.dump()));
  }
  if (meta.layout_check) v["layoutCheck"] = true;
  std::string json = v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The header is a block comment: a "*/" inside a string would end it early.
  for (std::size_t pos = 0; (pos = json.find("*/", pos)) != std::string::npos; pos += 3)
    json.replace(pos, 2, "*\\/");
  return "/* velkor-test " + json + " */\n" + std::string(trim_end_white_space(source)) + "\n";
}

}  // namespace velkor::saved
