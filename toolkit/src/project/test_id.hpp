#pragma once
// The name of a saved test, as the configuration refers to it and as its file is named.
#include <string_view>

namespace velkor::project {

/// 1 to 48 bytes of a-z, 0-9 and "-", not starting with "-".
bool is_saved_test_id(std::string_view id);

}  // namespace velkor::project
