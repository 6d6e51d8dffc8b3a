#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "caster/accounts/accounts_platform.h"
#include "net/files/secret_files.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

// Larger than any accounts file a caster could serve; stops a wrong path
// (a disk image, say) from being read whole.
constexpr off_t kLargestFile = 16 * 1024 * 1024;

std::optional<std::string> libxcryptProblem(std::string_view hash) {
  const std::string copy(hash);
  if (crypt_checksalt(copy.c_str()) == CRYPT_SALT_OK) return std::nullopt;
  return unusableHashReason();
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ != -1) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file's text, its permissions checked; the reason when it cannot be
// read or used.
std::optional<std::string> readChecked(const std::string& path, std::string& text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return openProblem(path, errno);
  Descriptor file(fd);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return std::string("not a regular file");
  if (std::optional<std::string> problem =
          permissionProblem(static_cast<unsigned>(status.st_mode)))
    return isMountedSecret(path) ? *problem + mountedSecretAdvice() : *problem;
  if (status.st_size > kLargestFile) return std::string("larger than 16 MiB");
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1) return std::string(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kLargestFile))
      return std::string("larger than 16 MiB");
  }
  return std::nullopt;
}

AccountsLoad loadFile(const std::string& path,
                      AccountsParse (*parse)(std::string_view, const HashCheck&)) {
  AccountsLoad load;
  std::string text;
  if (std::optional<std::string> problem = readChecked(path, text)) {
    load.error = describeAccountsError(path, AccountsError{0, *problem});
    return load;
  }
  AccountsParse parsed = parse(text, libxcryptProblem);
  if (!parsed.errors.empty()) {
    load.error = describeAccountsErrors(path, parsed.errors);
    return load;
  }
  load.accounts = std::move(parsed.accounts);
  return load;
}

}  // namespace

AccountsLoad loadAccountsFile(const std::string& path) {
  return loadFile(path, parseAccounts);
}

AccountsLoad loadSourcesFile(const std::string& path) {
  return loadFile(path, parseSources);
}

SecretLoad loadSecretFile(const std::string& path) {
  SecretLoad load;
  std::string text;
  if (std::optional<std::string> problem = readChecked(path, text)) {
    load.error = path + ": " + *problem;
    return load;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  load.error = secretProblem(text);
  if (load.error) {
    load.error = path + ": " + *load.error;
    std::fill(text.begin(), text.end(), '\0');
    return load;
  }
  load.secret = std::move(text);
  return load;
}

bool passwordMatchesHash(const std::string& password, const std::string& hash) {
  // Zeroed before use, as crypt_rn wants; on the heap, as it is 32 KiB.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* result =
      crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // A failed hash is "*" and the like, which never equals a stored hash;
  // a null one is no match either.
  bool matches = result != nullptr && result[0] != '*' &&
                 secretsEqual(result, hash);
  // The hash of a right password is as good as the password against this
  // file's hash: leave none of it behind.
  std::memset(data.get(), 0, sizeof *data);
  return matches;
}

HashMade hashPassword(const std::string& password) {
  HashMade made;
  // The method's default cost; libxcrypt draws the salt from the kernel.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* salt = nullptr;
  for (const char* prefix : {"$y$", "$6$"}) {
    salt = crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting);
    if (salt) break;
  }
  if (!salt) {
    made.error = std::string("no salt could be made: ") + std::strerror(errno);
    return made;
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* result = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  if (result == nullptr || result[0] == '*') {
    made.error = std::string("the password could not be hashed: ") + std::strerror(errno);
  } else {
    made.hash = result;
  }
  std::memset(data.get(), 0, sizeof *data);
  return made;
}

}  // namespace corvanel
