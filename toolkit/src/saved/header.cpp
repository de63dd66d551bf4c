#include "saved/header.hpp"

#include "json/record.hpp"
#include "json/value.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace {

constexpr std::string_view prefix = "/* velkor-test ";

RecordMode default_record_mode() {
  return RecordMode::steps;
}

constexpr auto meta_json = json::record<Meta>(
    "Meta",  //
    json::field("version", &Meta::version), json::field("id", &Meta::id),
    json::field("name", &Meta::name), json::field("ticket", &Meta::ticket).defaulted(),
    json::field("env", &Meta::env).defaulted(), json::field("baseUrl", &Meta::base_url).defaulted(),
    json::field("credentials", &Meta::credentials).defaulted(),
    json::field("record", &Meta::record).defaulted(default_record_mode),
    json::field("author", &Meta::author).defaulted(),
    json::field("client", &Meta::client).defaulted(), json::field("createdAt", &Meta::created_at),
    json::field("updatedAt", &Meta::updated_at).defaulted(),
    json::field("temporary", &Meta::temporary).defaulted(),
    json::field("expiresAt", &Meta::expires_at).defaulted(),
    json::field("projectRoot", &Meta::project_root).defaulted(),
    json::field("readOnly", &Meta::read_only).defaulted(),
    json::field("readOnlyApproved", &Meta::read_only_approved).defaulted().omit_false(),
    json::field("viewports", &Meta::viewports).defaulted().omit_empty(),
    json::field("layoutCheck", &Meta::layout_check).defaulted().omit_false());

// The line and column of byte `offset` of `file`. Only a line feed ends a line: the engine
// counts "\r\n" as one line break too.
SourceStart source_start(std::string_view file, std::size_t offset) {
  SourceStart start;
  std::size_t line_begin = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (file[i] != '\n') continue;
    ++start.line;
    line_begin = i + 1;
  }
  start.column = static_cast<std::uint32_t>(offset - line_begin + 1);
  return start;
}

}  // namespace

VELKOR_JSON_ENUM_DEFINE(TestAuthor, "agent", "human")
VELKOR_JSON_RECORD_DEFINE(Meta, meta_json)

std::string_view test_author_name(TestAuthor author) {
  return author == TestAuthor::human ? "human" : "agent";
}

Result<ParsedTestFile> parse_saved_test_header(std::string_view text) {
  const std::string_view file = text;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = util::trim_start_white_space(text);
  if (!text.starts_with(prefix))
    return fail("not a saved Velkor test: it must start with /* velkor-test {…} */");
  const std::string_view rest = text.substr(prefix.size());
  const std::size_t close = rest.find("*/");
  if (close == std::string_view::npos) return fail("the /* velkor-test … */ header is not closed");
  const std::string_view header = util::trim_white_space(rest.substr(0, close));
  // The record refuses its own keys twice; the values it carries as they are (viewports) and
  // the keys it skips are held to the same rule, as in every project file.
  if (auto twice = json::find_duplicate_key(header))
    return fail("the velkor-test header is not valid: " + twice->text());
  auto meta = json::from_text<Meta>(header);
  if (!meta) return fail("the velkor-test header is not valid: " + meta.error());
  std::string_view source = rest.substr(close + 2);
  while (!source.empty() && (source.front() == '\r' || source.front() == '\n'))
    source.remove_prefix(1);
  return ParsedTestFile{std::move(*meta), std::string(source),
                        source_start(file, static_cast<std::size_t>(source.data() - file.data()))};
}

std::string render_saved_test_file(const Meta& meta, std::string_view source) {
  std::string header = json::to_text(meta);
  // The header is a block comment: a "*/" inside a string would end it early.
  for (std::size_t pos = 0; (pos = header.find("*/", pos)) != std::string::npos; pos += 3)
    header.replace(pos, 2, "*\\/");
  return "/* velkor-test " + header + " */\n" + std::string(util::trim_end_white_space(source)) +
         "\n";
}

}  // namespace velkor::saved
