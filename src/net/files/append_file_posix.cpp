#include "net/files/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace corvanel {
namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
  int value = -1;
  ~Descriptor() {
    if (value != -1) ::close(value);
  }
};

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

// Whether name in the folder is a symbolic link itself: told apart from
// any other failure after an open that followed none failed.
bool isLinkAt(int folder, const std::string& name) {
  struct stat about {};
  return ::fstatat(folder, name.c_str(), &about, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(about.st_mode);
}

int openFolderAt(int folder, const std::string& name) {
  int opened;
  do {
    opened = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (opened == -1 && errno == EINTR);
  return opened;
}

// Never readable by others; by the owner's group where the umask allows.
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
constexpr mode_t kFileMode = 0640;

int openFileAt(int folder, const std::string& name) {
#if defined(__linux__) && defined(SYS_openat2)
  // The kernel itself refuses any link and any way out of the folder;
  // where it is too old (or a filter forbids the call) openat below does
  // the same with the name's own link refused and the folders opened one
  // by one.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.mode = kFileMode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long opened;
  do {
    opened = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  } while (opened == -1 && errno == EINTR);
  if (opened != -1 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
    return static_cast<int>(opened);
#endif
  int descriptor;
  do {
    descriptor = ::openat(folder, name.c_str(), kFileFlags, kFileMode);
  } while (descriptor == -1 && errno == EINTR);
  return descriptor;
}

}  // namespace

AppendFile::Opened AppendFile::open(const std::string& folder, const std::string& relative,
                                    std::string& error) {
  close();
  const std::vector<std::string> names = namesOf(relative);
  if (names.empty()) {
    error = folder + ": no file name";
    return Opened::failed;
  }
  Descriptor at;
  do {
    // The recording folder itself may be a link: the operator put it there.
    at.value = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (at.value == -1 && errno == EINTR);
  if (at.value == -1 && errno == ENOENT) {
    // Made as the operator named it, links and all: it is theirs.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    do {
      at.value = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (at.value == -1 && errno == EINTR);
  }
  std::string where = folder;
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  if (at.value == -1) {
    error = where + ": " + std::strerror(errno);
    return Opened::failed;
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& name = names[i];
    where += "/" + name;
    int next = openFolderAt(at.value, name);
    if (next == -1 && errno == ENOENT) {
      // Another writer may make it first: that is as good.
      if (::mkdirat(at.value, name.c_str(), 0750) == -1 && errno != EEXIST) {
        error = where + ": " + std::strerror(errno);
        return Opened::failed;
      }
      next = openFolderAt(at.value, name);
    }
    if (next == -1) {
      const int why = errno;
      if (isLinkAt(at.value, name)) {
        error = where + ": a symbolic link";
        return Opened::link;
      }
      error = where + ": " + std::strerror(why);
      return Opened::failed;
    }
    ::close(at.value);
    at.value = next;
  }
  where += "/" + names.back();
  const int descriptor = openFileAt(at.value, names.back());
  if (descriptor == -1) {
    const int why = errno;
    if (why == ELOOP || isLinkAt(at.value, names.back())) {
      error = where + ": a symbolic link";
      return Opened::link;
    }
    error = where + ": " + std::strerror(why);
    return Opened::failed;
  }
  descriptor_ = descriptor;
  return Opened::yes;
}

bool replaceFileBeneath(const std::string& folder, const std::string& name,
                        std::string_view bytes, std::string& error) {
  Descriptor at;
  do {
    at.value = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (at.value == -1 && errno == EINTR);
  const std::string where = folder + "/" + name;
  if (at.value == -1) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  // O_EXCL: not even a link planted under the new file's name is opened.
  const std::string fresh = name + ".new";
  ::unlinkat(at.value, fresh.c_str(), 0);
  Descriptor file;
  do {
    file.value = ::openat(at.value, fresh.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (file.value == -1 && errno == EINTR);
  if (file.value == -1) {
    error = folder + "/" + fresh + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(file.value, bytes.data() + done, bytes.size() - done);
    if (written == -1 && errno == EINTR) continue;
    if (written <= 0) {
      error = folder + "/" + fresh + ": " + (written == 0 ? "nothing written" : std::strerror(errno));
      ::unlinkat(at.value, fresh.c_str(), 0);
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  int synced;
  do {
    synced = ::fdatasync(file.value);
  } while (synced == -1 && errno == EINTR);
  // renameat replaces whatever name is, a link included, and follows none.
  if (synced == -1 || ::renameat(at.value, fresh.c_str(), at.value, name.c_str()) == -1) {
    error = where + ": " + std::strerror(errno);
    ::unlinkat(at.value, fresh.c_str(), 0);
    return false;
  }
  return true;
}

std::size_t AppendFile::write(const char* data, std::size_t size, std::string& error) {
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

bool AppendFile::sync(std::string& error) {
  int result;
  do {
    result = ::fdatasync(descriptor_);
  } while (result == -1 && errno == EINTR);
  if (result == -1) error = std::strerror(errno);
  return result == 0;
}

void AppendFile::close() {
  if (descriptor_ == -1) return;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace corvanel
