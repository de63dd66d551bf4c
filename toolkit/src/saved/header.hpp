#pragma once
// A saved test's file: the `/* velkor-test {…} */` header that carries its metadata as one
// JSON object, then the test's JavaScript source.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"
#include "model/report_enums.hpp"
#include "util/result.hpp"

namespace velkor::saved {

/// What a test run records: one enumeration for saved tests and the reports they produce.
using model::record_mode_name;
using model::RecordMode;
/// Who saved a test.
enum class TestAuthor : std::uint8_t { agent, human };
VELKOR_JSON_ENUM(TestAuthor);

std::string_view test_author_name(TestAuthor author);

/// The header of a saved test, fields in the order they are written.
struct Meta {
  std::uint32_t version = 1;
  std::string id;
  std::string name;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  std::optional<std::string> base_url;
  std::vector<std::string> credentials;
  RecordMode record = RecordMode::steps;
  TestAuthor author = TestAuthor::agent;
  std::optional<std::string> client;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool temporary = false;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> project_root;
  bool read_only = false;
  bool read_only_approved = false;
  std::vector<json::Value> viewports;  ///< kept as written; read when a run resolves them
  bool layout_check = false;
  bool operator==(const Meta&) const = default;
};

/// JSON record "Meta": the 19 fields above in this order under their camelCase keys; version,
/// id, name and createdAt required; optional texts absent or null; readOnlyApproved and
/// layoutCheck left out when false, viewports when empty.
VELKOR_JSON_RECORD(Meta);

/// Where a saved test's source starts in its file, so that positions the engine reports can
/// be given as the file's own: 1-based, the column counted in bytes as the engine counts.
struct SourceStart {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  bool operator==(const SourceStart&) const = default;
};

/// The header and the source that follows it.
struct ParsedTestFile {
  Meta meta;
  std::string source;
  SourceStart start;
};

/// Reads the whole text of a saved-test file; pure.
Result<ParsedTestFile> parse_saved_test_header(std::string_view text);

/// The text of a saved-test file for a header and a source; never fails.
std::string render_saved_test_file(const Meta& meta, std::string_view source);

}  // namespace velkor::saved
