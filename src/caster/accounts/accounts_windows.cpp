// Debian has no libxcrypt for mingw, and Windows has no crypt(3): the file
// is refused at start, before any rover could need it.
#include "caster/accounts/accounts_platform.h"

namespace corvanel {

AccountsLoad loadAccountsFile(const std::string& path) {
  AccountsLoad load;
  load.error = describeAccountsError(
      path, AccountsError{0, "a clients file is not supported on Windows "
                             "(crypt(3) hashes need libxcrypt, which has no "
                             "Windows build here); use CORVANEL_CLIENT_USER "
                             "and CORVANEL_CLIENT_PASSWORD"});
  return load;
}

AccountsLoad loadSourcesFile(const std::string& path) {
  AccountsLoad load;
  load.error = describeAccountsError(
      path, AccountsError{0, "a sources file is not supported on Windows "
                             "(crypt(3) hashes need libxcrypt, which has no "
                             "Windows build here); use CORVANEL_SOURCE_PASSWORD "
                             "for the one source"});
  return load;
}

SecretLoad loadSecretFile(const std::string& path) {
  SecretLoad load;
  load.error = path + ": a password file is not read on Windows (its permissions "
                      "cannot be checked here)";
  return load;
}

bool passwordMatchesHash(const std::string&, const std::string&) {
  return false;
}

HashMade hashPassword(const std::string&) {
  HashMade made;
  made.error = "hashing passwords is not supported on Windows yet; hash it on Linux "
               "(corvanel hash-password, mkpasswd -m yescrypt)";
  return made;
}

}  // namespace corvanel
