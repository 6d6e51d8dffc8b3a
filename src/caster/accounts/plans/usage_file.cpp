#include "caster/accounts/plans/usage_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/files/append_file.h"

namespace corvanel {
namespace {

// Far more than 31 days of thousands of accounts; a larger file is not ours.
constexpr std::uintmax_t kLargestFile = 64 * 1024 * 1024;

}  // namespace

UsageRead loadUsageFile(const std::string& path) {
  UsageRead read;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return read;
  if (error) {
    read.error = path + ": " + error.message();
    return read;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    read.error = path + ": not a regular file";
    return read;
  }
  if (std::filesystem::file_size(path, error) > kLargestFile) {
    read.error = path + ": larger than 64 MiB";
    return read;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    read.error = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
    return read;
  }
  std::ostringstream text;
  text << file.rdbuf();
  read = readUsageState(text.str());
  if (read.error) read.error = path + ": " + *read.error;
  return read;
}

// Written beside the old one and renamed over it, never through a link
// planted at either name: the service may write more than the state file.
std::optional<std::string> writeUsageFile(const std::string& path, const std::string& text) {
  const std::filesystem::path where(path);
  std::string folder = where.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string error;
  if (!replaceFileBeneath(folder, where.filename().string(), text, error)) return error;
  return std::nullopt;
}

}  // namespace corvanel
