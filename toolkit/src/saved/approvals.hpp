#pragma once
// Read-only approvals: the digest that binds a person's approval to one exact version of a
// saved test, the canonical JSON it is computed over, and the reader of an approvals store
// that a host application keeps (this program only reads it).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"
#include "saved/store.hpp"

namespace velkor::saved {

/// The approvals store: per project key, per test id, the digest of the approved version.
struct StoreFile {
  std::uint32_t version = 0;
  std::map<std::string, std::map<std::string, std::string>> approvals;
  bool operator==(const StoreFile&) const = default;
};
VELKOR_JSON_RECORD(StoreFile);

/// Appends the value's canonical text: no white space, object members by key in byte order.
void canonical_json(const json::Value& value, std::string& out);

/// 64 lower-case hex digits of SHA-256 over the header (without `readOnlyApproved`) in
/// canonical JSON and the source without its trailing white space.
std::string readonly_approval_digest(const SavedTest& test);

/// Whether the store at `store_path` approves this version of the test under the project's
/// key ("(no project)" without a root). Anything unreadable means not approved.
bool is_readonly_approved(const std::filesystem::path& store_path,
                          const std::optional<std::filesystem::path>& root, const SavedTest& test);

}  // namespace velkor::saved
