#pragma once
// The fields of a project's credentials as a script may type them: which field a name asks for,
// and the messages for a credential or a field that is not declared.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "project/config.hpp"
#include "util/result.hpp"

namespace velkor::testexec {

/// A field typed as it is (a user name, a plain field).
struct PlainField {
  std::string text;
};
/// A field whose value is a secret to resolve.
struct SecretField {
  project::SecretRef ref;
};
/// The current one-time code of a stored seed.
struct OtpField {
  project::SecretRef seed;
};
using CredentialField = std::variant<PlainField, SecretField, OtpField>;

/// The field `name` of the credential: username, password, otp, or one of its fields (exact
/// names); "otpSecret" is never typed; an undeclared field gives `credential_field_missing`.
Result<CredentialField> credential_field(const project::Credential& credential,
                                         std::string_view name);

/// The credential of exactly that name, or "no credential {name, quoted} in .velkor/config.json
/// (declared: {names, or none})".
Result<const project::Credential*> find_credential(
    const std::map<std::string, project::Credential>& credentials, std::string_view name);

/// "credential «{name}» has no {field}: it has {the fields it offers}".
std::string credential_field_missing(const project::Credential& credential, std::string_view field);

}  // namespace velkor::testexec
