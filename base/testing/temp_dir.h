// TempDir: the one way a test makes a fresh folder: under /tmp, removed with everything in
// it when the object goes. Not thread-safe; one owner.
#pragma once

#include <filesystem>
#include <string_view>

namespace brivel::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "brivel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brivel::testing
