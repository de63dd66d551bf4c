#include "saved/header.hpp"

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

Result<Meta> read_meta(std::string_view text);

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

namespace {

// Placeholder reader until the record layer is available.
Result<Meta> read_meta(std::string_view text) {
  const auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return fail("expected value at line 1 column 1");
  Meta m;
  if (!v.contains("version")) return fail("missing field `version`");
  if (!v.contains("id")) return fail("missing field `id`");
  if (!v.contains("name")) return fail("missing field `name`");
  if (!v.contains("createdAt")) return fail("missing field `createdAt`");
  m.version = v["version"].get<std::uint32_t>();
  m.id = v["id"].get<std::string>();
  m.name = v["name"].get<std::string>();
  m.created_at = v["createdAt"].get<std::int64_t>();
  if (v.contains("ticket") && v["ticket"].is_string()) m.ticket = v["ticket"].get<std::string>();
  if (v.contains("env") && v["env"].is_string()) m.env = v["env"].get<std::string>();
  if (v.contains("credentials")) m.credentials = v["credentials"].get<std::vector<std::string>>();
  if (v.contains("record")) {
    const auto r = v["record"].get<std::string>();
    m.record = r == "off" ? RecordMode::off : r == "actions" ? RecordMode::actions : r == "video" ? RecordMode::video : RecordMode::steps;
  }
  if (v.contains("author")) m.author = v["author"] == "human" ? TestAuthor::human : TestAuthor::agent;
  if (v.contains("readOnly")) m.read_only = v["readOnly"].get<bool>();
  if (v.contains("readOnlyApproved")) m.read_only_approved = v["readOnlyApproved"].get<bool>();
  return m;
}

}  // namespace

std::string render_saved_test_file(const Meta& meta, std::string_view source) {
  (void)meta;
  return std::string(trim_end_white_space(source)) + "\n";
}

}  // namespace velkor::saved
