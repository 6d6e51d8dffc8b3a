#include "caster/recording/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvanel {

bool RecordFile::open(const std::string& path, std::string& error) {
  close();
  int descriptor;
  do {
    // Never readable by others; by the owner's group where the umask allows
    // (the service's umask keeps them to its own user).
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  } while (descriptor == -1 && errno == EINTR);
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
    const ssize_t written = ::write(descriptor_, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == -1 && errno == EINTR) {
      continue;
    } else {
      error = written == 0 ? "nothing written" : std::strerror(errno);
      break;
    }
  }
  return done;
}

bool RecordFile::sync(std::string& error) {
  int result;
  do {
    result = ::fdatasync(descriptor_);
  } while (result == -1 && errno == EINTR);
  if (result == -1) error = std::strerror(errno);
  return result == 0;
}

void RecordFile::close() {
  if (descriptor_ == -1) return;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace corvanel
