#pragma once
// One check made while a test ran: what it stated, whether it held, what was found.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"

namespace velkor::model {

struct Assertion {
  std::string kind;
  std::string description;
  bool pass = false;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  std::optional<std::string> message;
  std::int64_t ts = 0;  ///< Unix milliseconds

  bool operator==(const Assertion&) const = default;
};
VELKOR_JSON_RECORD(Assertion);

}  // namespace velkor::model
