// One recording file, opened for appending: what was there stays, so a
// restart within the hour carries on in the hour's file. Unbuffered: each
// write goes to the system at once, so a crashed caster loses nothing it
// wrote; sync() makes it reach the disk, so a power cut loses only what
// came since. POSIX in record_file_posix.cpp, Windows in
// record_file_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace corvanel {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile() { close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  bool isOpen() const { return descriptor_ != -1; }
  // Creates the file when it is missing; error says why it failed.
  bool open(const std::string& path, std::string& error);
  // The bytes the system took, all of them unless error says why not.
  std::size_t write(const char* data, std::size_t size, std::string& error);
  // Flushes the file's data to the disk.
  bool sync(std::string& error);
  void close();

 private:
  int descriptor_ = -1;
};

}  // namespace corvanel
