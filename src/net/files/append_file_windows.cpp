/*
 * Opens a file for appending beneath a folder, creating missing folders on the way, and replaces
 * small or large files whole through a temporary neighbour. AppendFile keeps one C runtime
 * descriptor, where -1 means closed: open sets it, write and sync use it, and close gives it up,
 * so open must have returned yes before either is called. replaceFileBeneath shares none of that
 * state and works on a Windows handle of its own. Failures come back as a result plus text in
 * error.
 */
#include "net/files/append_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvanel {
namespace {

// Empty pieces are dropped, so "a//b/" gives "a" and "b", while "" or "/" gives no names at all.
std::vector<std::string> namesOf(const std::string& relative) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end > start) names.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return names;
}

// A symbolic link, junction or mount point: Windows' links are reparse
// points. INVALID_FILE_ATTRIBUTES: nothing there.
DWORD attributesOf(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }
bool isReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Reads the thread's last error, so call it before another Windows call can overwrite that. If no
// message is found, the zeroed buffer makes the result empty.
std::string lastErrorText() {
  char text[256] = {};
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ::GetLastError(), 0, text, sizeof text, nullptr);
  std::string said(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
    said.pop_back();
  return said;
}

}  // namespace

// Windows has no openat: each folder on the way is looked at before it is
// used, and the file is opened without following a reparse point and
// checked once open. A link swapped in between the look and the use of a
// folder is not caught, as it is on POSIX.
AppendFile::Opened AppendFile::open(const std::string& folder, const std::string& relative,
                                    std::string& error) {
  // An object opened before lets go of its old file first, so every failure below leaves it
  // closed.
  close();
  const std::vector<std::string> names = namesOf(relative);
  if (names.empty()) {
    error = folder + ": no file name";
    return Opened::failed;
  }
  // Made as the operator named it: it is theirs.
  std::error_code made;
  // The result in made is not looked at; if the folder is still missing, a later step fails and
  // reports it.
  std::filesystem::create_directories(folder, made);
  std::string where = folder;
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  // Stops before the last name, which is the file: for "a/b/log" it visits a and then b.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    where += "/" + names[i];
    DWORD attributes = attributesOf(where);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Another process may create the folder first. That counts as success, and the attributes
      // are read again so that whatever is there now gets the same checks.
      if (!::CreateDirectoryA(where.c_str(), nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = where + ": " + lastErrorText();
        return Opened::failed;
      }
      attributes = attributesOf(where);
    }
    // Comes before the folder test, because a junction also carries the directory attribute and
    // would pass it.
    if (isReparsePoint(attributes)) {
      error = where + ": a symbolic link";
      return Opened::link;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = where + ": not a folder";
      return Opened::failed;
    }
  }
  where += "/" + names.back();
  // Append access without general write access puts every write at the file's end. Others may read
  // the file meanwhile, but cannot open it for writing.
  HANDLE handle = ::CreateFileA(where.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = where + ": " + lastErrorText();
    return Opened::failed;
  }
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(handle, &about) ||
      (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(handle);
    error = where + ": a symbolic link";
    return Opened::link;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                           _O_WRONLY | _O_APPEND | _O_BINARY);
  if (descriptor == -1) {
    ::CloseHandle(handle);
    error = where + ": " + std::strerror(errno);
    return Opened::failed;
  }
  // The descriptor now owns the handle, so only _close may release it; CloseHandle is for the
  // failures above.
  descriptor_ = descriptor;
  return Opened::yes;
}

// MoveFileEx replaces a link at name itself, as rename does on POSIX.
bool replaceFileBeneath(const std::string& folder, const std::string& name,
                        std::string_view bytes, std::string& error) {
  const std::string where = folder + "/" + name;
  const std::string fresh = where + ".new";
  ::DeleteFileA(fresh.c_str());
  // CREATE_NEW fails if something still has this name, so only a file made here is written.
  HANDLE handle = ::CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = fresh + ": " + lastErrorText();
    return false;
  }
  std::size_t done = 0;
  bool wrote = true;
  while (done < bytes.size() && wrote) {
    // WriteFile takes a 32-bit count, so 3 GiB goes out as three parts of 1 GiB. Empty bytes skip
    // the loop and leave an empty file.
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    wrote = ::WriteFile(handle, bytes.data() + done, part, &written, nullptr) && written > 0;
    done += written;
  }
  // Flushed before the move, so the final name does not come to point at contents still unwritten.
  wrote = wrote && ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
  // The handle was opened with no sharing, so it has to be closed before the move can succeed.
  if (!wrote || !::MoveFileExA(fresh.c_str(), where.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = where + ": " + lastErrorText();
    ::DeleteFileA(fresh.c_str());
    return false;
  }
  return true;
}

// Returns how many bytes were taken; fewer than size means error was set. _write returns an int,
// which limits each part to INT_MAX, and a partial write continues from done.
std::size_t AppendFile::write(const char* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t part = size - done < INT_MAX ? size - done : INT_MAX;
    const int written = ::_write(descriptor_, data + done, static_cast<unsigned>(part));
    if (written <= 0) {
      error = written == 0 ? "nothing written" : std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

bool AppendFile::sync(std::string& error) {
  // The system's FlushFileBuffers under the C runtime's descriptor.
  if (::_commit(descriptor_) == 0) return true;
  error = std::strerror(errno);
  return false;
}

// Resetting to -1 makes a second call harmless.
void AppendFile::close() {
  if (descriptor_ == -1) return;
  ::_close(descriptor_);
  descriptor_ = -1;
}

}  // namespace corvanel
