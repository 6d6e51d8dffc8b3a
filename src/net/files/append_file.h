// A file opened for appending beneath a folder: what was there stays, so a
// restart within the hour carries on in the hour's file. No symbolic link
// (nor, on Windows, any reparse point) is followed between the folder and
// the file: a link planted where a folder or the file will be is refused,
// never written through. The folder itself may be a link: that one is the
// operator's choice. Unbuffered: each write goes to the system at once, so
// a crashed caster loses nothing it wrote; sync() makes it reach the disk.
// POSIX in append_file_posix.cpp (openat, O_NOFOLLOW, and openat2's
// RESOLVE_BENEATH where the kernel has it), Windows in
// append_file_windows.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanel {

class AppendFile {
 public:
  enum class Opened {
    yes,
    link,    // a link stood on the way: error names it
    failed,  // anything else: error says why
  };

  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool isOpen() const { return descriptor_ != -1; }
  // Opens folder/relative ('/'-separated plain names, no "." or ".."),
  // making the folders and the file that are missing. error names the
  // path that failed, from folder on, and why.
  Opened open(const std::string& folder, const std::string& relative, std::string& error);
  // The bytes the system took, all of them unless error says why not.
  std::size_t write(const char* data, std::size_t size, std::string& error);
  // Flushes the file's data to the disk.
  bool sync(std::string& error);
  void close();

 private:
  int descriptor_ = -1;
};

// Replaces folder/name (a plain name) with bytes in one step: written to a
// new file beside it, flushed to the disk, then renamed over it, so a
// reader or a crash sees the old file or the new one, never half of one.
// A link planted at name is replaced itself, never written through; the
// folder may be a link. False, with error naming the path and why, when
// it could not be done.
bool replaceFileBeneath(const std::string& folder, const std::string& name,
                        std::string_view bytes, std::string& error);

}  // namespace corvanel
