// The rover accounts file, htpasswd form: one "user:hash" a line, where the
// hash is a crypt(3) hash; '#' starts a comment line, blank lines are
// skipped. Pure: reading the file and checking hashes with libxcrypt are the
// platform's (accounts_platform.h).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// User name to crypt(3) hash.
using Accounts = std::map<std::string, std::string, std::less<>>;

// Why a file cannot be used; line 0 is the file as a whole.
struct AccountsError {
  std::size_t line = 0;
  std::string reason;
};

struct AccountsParse {
  Accounts accounts;
  std::vector<AccountsError> errors;  // every bad line; accounts then empty
};

// Whether a hash names a method this caster accepts (yescrypt, scrypt,
// bcrypt, SHA-512, SHA-256) and is written in the crypt alphabet. A
// plaintext password, MD5 ($1$, $apr1$) or DES fails.
bool isAcceptedHashForm(std::string_view hash);

// Why the platform cannot check a hash of an accepted form (libxcrypt's
// own test on POSIX, SHA-512 crypt alone on Windows); none when it can.
using HashCheck = std::function<std::optional<std::string>(std::string_view)>;

// The reason for a plain text, unknown or weak hash, with the ways to make
// a good one.
std::string unusableHashReason();

// hashUsable checks each hash beyond its form; isAcceptedHashForm alone
// when empty.
AccountsParse parseAccounts(std::string_view text, const HashCheck& hashUsable = {});

// The sources file has the accounts file's form, one "MOUNTPOINT:hash" a
// line: mountpoint name to the hash of its source password.
AccountsParse parseSources(std::string_view text, const HashCheck& hashUsable = {});

// A POSIX mode that lets others read or change the file, as a reason; the
// group may read it (a service's group, say) but not write it.
std::optional<std::string> permissionProblem(unsigned mode);

// Why a secret read from a file (its line end removed) cannot be sent in
// Basic credentials: empty, several lines, a control character.
std::optional<std::string> secretProblem(std::string_view secret);

// "PATH, line N: reason" or "PATH: reason", for standard error and the
// console.
std::string describeAccountsError(const std::string& path,
                                  const AccountsError& error);
// Every bad line in one line: "PATH, line 3: reason; line 7: reason".
std::string describeAccountsErrors(const std::string& path,
                                   const std::vector<AccountsError>& errors);

}  // namespace corvanel
