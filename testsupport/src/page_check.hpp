#pragma once
// What Debian's Chromium sees of a page written into a folder: the page served from 127.0.0.1,
// its Content-Security-Policy violations and the pictures that did not decode.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"

namespace velkor::testing {

/// Opens `page` of `folder` and answers {"violations": [...], "broken": n, "images": n}, and,
/// with `press_copy`, "status": the text of #status after a trusted click on #copy.
json::Value open_page_in_chromium(const std::filesystem::path& folder, const std::string& page,
                                  bool press_copy);

}  // namespace velkor::testing
