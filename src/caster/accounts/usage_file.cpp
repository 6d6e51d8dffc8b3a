/*
 * Loads the usage book from its state file and writes the state text back. Loading checks the kind
 * and size of the file before its content goes to readUsageState, and any error gains the path in
 * front. Writing fills a second file and then renames it over the first.
 */
#include "caster/accounts/usage_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvanel {
namespace {

// Far more than 31 days of thousands of accounts; a larger file is not ours.
constexpr std::uintmax_t kLargestFile = 64 * 1024 * 1024;

}  // namespace

UsageRead loadUsageFile(const std::string& path) {
  UsageRead read;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before error, which may also be set when the file does not exist.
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
  // Cleared so that a failed open does not report a leftover errno.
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

std::optional<std::string> writeUsageFile(const std::string& path, const std::string& text) {
  // In the same folder as path, so the rename stays within one file system.
  const std::string next = path + ".new";
  {
    errno = 0;
    std::ofstream file(next, std::ios::binary | std::ios::trunc);
    if (!file) return next + ": " + (errno != 0 ? std::strerror(errno) : "cannot be created");
    file << text;
    // Pushes out the buffered text so that a failed write shows in the check below, before the old
    // file is replaced.
    file.flush();
    if (!file) return next + ": " + (errno != 0 ? std::strerror(errno) : "cannot be written");
  }
  std::error_code error;
  std::filesystem::rename(next, path, error);
  if (error) {
    std::filesystem::remove(next, error);
    return path + ": " + error.message();
  }
  return std::nullopt;
}

}  // namespace corvanel
