// What the accounts file needs from the platform: reading it with its
// permissions checked, and its hashes checked. POSIX has its mode bits and
// libxcrypt's crypt(3) (accounts_posix.cpp); Windows a file's DACL and the
// caster's own SHA-512 crypt, its one kind of hash there
// (accounts_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "caster/accounts/accounts_file.h"

namespace corvanel {

struct AccountsLoad {
  Accounts accounts;
  // "PATH, line N: reason" or "PATH: reason"; accounts then empty.
  std::optional<std::string> error;
};

AccountsLoad loadAccountsFile(const std::string& path);
// The sources file (accounts_file.h's parseSources), read the same way:
// mountpoint to hash in AccountsLoad::accounts.
AccountsLoad loadSourcesFile(const std::string& path);

// A file that holds one secret only (a password, as systemd's
// LoadCredential= and container secrets provide it), with its permissions
// checked like the accounts file's. A line end after the secret is not
// part of it.
struct SecretLoad {
  std::string secret;
  // "PATH: reason" when it cannot be used.
  std::optional<std::string> error;
};
SecretLoad loadSecretFile(const std::string& path);

// Whether the password hashes to hash, compared in constant time. Takes
// milliseconds by design: call it off the event loop.
bool passwordMatchesHash(const std::string& password, const std::string& hash);

// A new hash of password for a clients or sources file line: yescrypt
// where libxcrypt has it, else SHA-512 ($6$), with a fresh random salt.
// Nothing, with why, where the platform cannot make one. The one place a
// hash is made, so a platform without libxcrypt needs only this.
struct HashMade {
  std::string hash;
  std::optional<std::string> error;
};
HashMade hashPassword(const std::string& password);

}  // namespace corvanel
