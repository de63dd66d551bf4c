#pragma once
// What every import the fuzzers reach must hold: the request passes the store's check again
// unchanged, and its file text reads back as the same request.
#include "json/record.hpp"
#include "model/saved_request.hpp"
#include "requests/check.hpp"
#include "requests/import/pasted.hpp"

namespace fuzz {

inline void check_imported(const velkor::requests::ImportedRequest& imported) {
  namespace model = velkor::model;
  model::SavedRequest again = imported.request;
  if (!velkor::requests::check_saved_request(again) || !(again == imported.request))
    __builtin_trap();
  const std::string file = model::saved_request_file_text(imported.request);
  auto read = velkor::json::from_text<model::SavedRequest>(file);
  if (!read || !velkor::requests::check_saved_request(*read) || !(*read == imported.request))
    __builtin_trap();
  if (model::saved_request_file_text(*read) != file) __builtin_trap();
  for (const auto& variable : imported.variables_to_define)
    if (variable.name.empty()) __builtin_trap();
}

}  // namespace fuzz
