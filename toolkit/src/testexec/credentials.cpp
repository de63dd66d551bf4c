#include "testexec/credentials.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "saved/project_info.hpp"
#include "util/text.hpp"

namespace velkor::testexec {

Result<CredentialField> credential_field(const project::Credential& credential,
                                         std::string_view name) {
  if (name == "otpSecret") {
    return fail("the OTP seed is never typed: use field: 'otp' for the current one-time code");
  }
  if (name == "username") {
    if (credential.username) return PlainField{*credential.username};
  } else if (name == "password") {
    if (credential.password) return SecretField{*credential.password};
  } else if (name == "otp") {
    if (credential.otp_secret) return OtpField{*credential.otp_secret};
  } else if (const auto it = credential.fields.find(std::string(name));
             it != credential.fields.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second)) return PlainField{*text};
    return SecretField{std::get<project::SecretRef>(it->second)};
  }
  return fail(credential_field_missing(credential, name));
}

Result<const project::Credential*> find_credential(
    const std::map<std::string, project::Credential>& credentials, std::string_view name) {
  if (const auto it = credentials.find(std::string(name)); it != credentials.end()) {
    return &it->second;
  }
  std::string declared;
  for (const auto& [key, _] : credentials) {
    if (!declared.empty()) declared += ", ";
    declared += key;
  }
  return fail(fmt::format("no credential {} in .velkor/config.json (declared: {})",
                          util::json_quote_string(name), declared.empty() ? "none" : declared));
}

std::string credential_field_missing(const project::Credential& credential,
                                     std::string_view field) {
  return fmt::format("credential «{}» has no {}: it has {}", credential.name, field,
                     fmt::join(saved::credential_field_names(credential), ", "));
}

}  // namespace velkor::testexec
