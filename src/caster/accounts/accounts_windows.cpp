// Windows has no crypt(3), and Debian no libxcrypt for mingw: the files'
// hashes are SHA-512 crypt, checked by the caster's own code over the
// system's SHA-512 (sha512_crypt.h), and a file's permissions are its DACL
// (file_access_rule.h).
#include <algorithm>
#include <fstream>
#include <iterator>

#include "caster/accounts/accounts_platform.h"
#include "caster/accounts/file_access_rule.h"
#include "caster/accounts/sha512_crypt.h"
#include "net/security/file_access.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

// Larger than any accounts file a caster could serve; stops a wrong path
// (a disk image, say) from being read whole.
constexpr std::streamoff kLargestFile = 16 * 1024 * 1024;

std::optional<std::string> windowsHashProblem(std::string_view hash) {
  if (isSha512CryptHash(hash)) return std::nullopt;
  return std::string(
      "only SHA-512 crypt hashes ($6$) can be checked on Windows (make one with "
      "openssl passwd -6, or mkpasswd -m sha-512 on Linux)");
}

// The file's text, its access list checked; the reason when it cannot be
// read or used.
std::optional<std::string> readChecked(const std::string& path, std::string& text) {
  FileAccess access;
  if (std::optional<std::string> problem = readFileAccess(path, access)) return problem;
  if (std::optional<std::string> problem = fileAccessProblem(access, runningAccount(), path))
    return problem;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::string("cannot be opened");
  std::streamoff size = file.tellg();
  if (size < 0) return std::string("not a regular file");
  if (size > kLargestFile) return std::string("larger than 16 MiB");
  file.seekg(0);
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) return std::string("cannot be read");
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
  AccountsParse parsed = parse(text, windowsHashProblem);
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
  if (!isSha512CryptHash(hash)) return false;
  std::optional<std::string> result = sha512Crypt(password, hash);
  bool matches = result && secretsEqual(*result, hash);
  // The hash of a right password is as good as the password against this
  // file's hash: leave none of it behind.
  if (result) std::fill(result->begin(), result->end(), '\0');
  return matches;
}

// SHA-512 crypt, the one kind this platform checks.
HashMade hashPassword(const std::string& password) {
  HashMade made;
  if (std::optional<std::string> hash = makeSha512CryptHash(password))
    made.hash = std::move(*hash);
  else
    made.error = "the system gave no random bytes or no SHA-512 for a new hash";
  return made;
}

}  // namespace corvanel
