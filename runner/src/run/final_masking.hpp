#pragma once
// The files of a test's folder written again when the run ends, masked with the run's final set
// of secrets. A secret a later test types may be one an earlier test's page showed (a key the
// site kept): the earlier test's files were masked with the set of their moment, which did not
// hold it yet. The event stream already written and the pictures already taken cannot be
// taken back; the files can.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkor::run {

/// Writes each report.json of the folder (the test's deciding run, and each other run of it
/// inside the folder) again with `secrets` masked in it, report.html and a guide-mode run's
/// guide.md and guide.html with it, and masks final.dom.txt and every DOM snapshot text
/// (*.dom.txt) of the folder. Answers the first failure's text ("could not write …: …"); a file
/// that failed keeps what it held.
std::optional<std::string> mask_test_folder_again(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& secrets);

/// A test's folder as the run wrote it: where, and how many secrets the run's set held when the
/// test's files were written, which tells whether a later secret can be missing from them.
struct WrittenTestFolder {
  std::filesystem::path folder;
  std::size_t secrets_then = 0;
};

/// `mask_test_folder_again` for each folder written before the set last grew (`secrets_then`
/// differs from the size of `secrets`); the others hold every secret masked already. Answers
/// the first failure's text.
std::optional<std::string> mask_test_folders_again(const std::vector<WrittenTestFolder>& folders,
                                                   const std::vector<std::string>& secrets);

}  // namespace velkor::run
