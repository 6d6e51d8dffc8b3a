/*
 * Appends raw bytes to one file through the C runtime's descriptor calls. open() has to succeed
 * before write() or sync(), and it first lets go of a file that is still open. Failures come back
 * as the text of errno.
 */
#include "caster/recording/record_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace corvanel {

bool RecordFile::open(const std::string& path, std::string& error) {
  close();
  // Without _O_BINARY the runtime would write each 0x0A byte of the stream as 0x0D 0x0A.
  const int descriptor = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                                 _S_IREAD | _S_IWRITE);
  if (descriptor == -1) {
    error = std::strerror(errno);
    return false;
  }
  descriptor_ = descriptor;
  return true;
}

std::size_t RecordFile::write(const char* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  while (done < size) {
    // _write reports its count as an int, so one call asks for INT_MAX bytes at most: of
    // 3,000,000,000 bytes the first call asks for 2,147,483,647.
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

bool RecordFile::sync(std::string& error) {
  // The system's FlushFileBuffers under the C runtime's descriptor.
  if (::_commit(descriptor_) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void RecordFile::close() {
  if (descriptor_ == -1) return;
  ::_close(descriptor_);
  descriptor_ = -1;
}

}  // namespace corvanel
