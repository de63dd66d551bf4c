#pragma once
// Reading the process environment, by the one rule the program reads every variable it is
// given by: a setting (VELKOR_CHROME, PATH) or a credential (VELKOR_TEST_<NAME>).
#include <optional>
#include <string>
#include <string_view>

namespace velkor::util {

/// The value of a variable of the process environment; nothing when it is unset, empty or not
/// valid UTF-8, so that an empty variable reads as an unset one.
std::optional<std::string> env_value(std::string_view name);

}  // namespace velkor::util
