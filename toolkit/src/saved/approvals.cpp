/*
 * Decides whether a saved test counts as approved by recomputing a digest of its present header
 * and source and comparing it with the one stored under its project and id. The header is hashed
 * as canonical JSON, so its spacing and key order in the file don't matter, while an edit to the
 * source's text ends the match. A failed read, parse or lookup ends as not approved.
 */
#include "saved/approvals.hpp"

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "json/writer.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace {

constexpr auto store_json =
    json::record<StoreFile>("StoreFile",  //
                            json::field("version", &StoreFile::version).defaulted(),
                            json::field("approvals", &StoreFile::approvals).defaulted());

// Approval stores are small; anything larger is not one.
constexpr std::uint64_t kMaxStoreBytes = 16 << 20;

std::string project_key(const std::optional<std::filesystem::path>& root) {
  if (!root) return "(no project)";
  return util::utf8_lossy(util::canonical_or_given(*root).string());
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(StoreFile, store_json)

void canonical_json(const json::Value& value, std::string& out) {
  // Recurses through objects and arrays: {"b": [1, true], "a": null} is appended as
  // {"a":null,"b":[1,true]}.
  switch (value.type()) {
    case json::Value::value_t::object: {
      out += '{';
      bool first = true;
      // The value keeps its keys in byte order already.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, key);
        out += ':';
        canonical_json(member, out);
      }
      out += '}';
      return;
    }
    case json::Value::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        canonical_json(value[i], out);
      }
      out += ']';
      return;
    }
    case json::Value::value_t::string:
      json::append_quoted(out, value.get_ref<const std::string&>());
      return;
    case json::Value::value_t::number_float:
      out += json::format_f64(value.get<double>());
      return;
    default:
      // Integers, booleans and null land here.
      out += value.dump();
  }
}

std::string readonly_approval_digest(const SavedTest& test) {
  json::Value header = json::to_value(test.meta);
  // The flag must stay out of the digest, or setting it would change the very text that was
  // approved.
  header.erase("readOnlyApproved");
  // Changing this first line, or the canonical form below it, invalidates every stored approval.
  std::string text = "velkor-readonly-approval/1\n";
  canonical_json(header, text);
  text += '\n';
  // Rendering a test file ends the source with a single line feed, so trailing white space must
  // not count.
  text += util::trim_end_white_space(test.source);
  return util::hex_lower(util::sha256(text));
}

bool is_readonly_approved(const std::filesystem::path& store_path,
                          const std::optional<std::filesystem::path>& root, const SavedTest& test) {
  auto bytes = util::read_regular_file(store_path, kMaxStoreBytes);
  if (!bytes || !util::is_valid_utf8(*bytes)) return false;
  auto store = json::from_text<StoreFile>(*bytes);
  if (!store) return false;
  const auto project = store->approvals.find(project_key(root));
  if (project == store->approvals.end()) return false;
  const auto digest = project->second.find(test.meta.id);
  return digest != project->second.end() && digest->second == readonly_approval_digest(test);
}

}  // namespace velkor::saved
