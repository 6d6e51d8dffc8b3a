// A folder of its own for a test's recordings, removed with all it holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace corvanel::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("corvanel_record_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The whole file, or empty when it cannot be read.
inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every hour file of the mountpoint's in the folder, in the order of their
// hours; empty when it has none.
inline std::string recorded(const ScratchFolder& folder, const std::string& mountpoint) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = folder.path() / mountpoint;
  if (!std::filesystem::exists(root)) return std::string();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string bytes;
  for (const auto& file : files) bytes += fileBytes(file);
  return bytes;
}

}  // namespace corvanel::testing
