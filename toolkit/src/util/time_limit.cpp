/*
 * Words the page timeout message; seconds are truncated, so 1500 ms reads as "1 s".
 */
#include "util/time_limit.hpp"

namespace velkor::util {

std::string page_time_limit_text(std::chrono::milliseconds limit) {
  return "the page did not answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

}  // namespace velkor::util
