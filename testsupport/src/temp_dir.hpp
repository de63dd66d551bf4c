#pragma once
// A fresh temporary folder that is removed with everything in it when the object dies.
#include <filesystem>
#include <string_view>

namespace velkor::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "velkor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// Writes a file below the folder, creating its parent folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;

 private:
  std::filesystem::path path_;
};

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace velkor::testing
