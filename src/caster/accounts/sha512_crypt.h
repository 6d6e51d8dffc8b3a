// SHA-512 crypt ("$6$", optionally "$6$rounds=N$"), the caster's own code
// of the published SHA-crypt algorithm over the platform's SHA-512
// (net/security/platform_crypto.h). On Windows, which has no crypt(3), it checks and
// makes the accounts files' hashes; on Linux it is tested against
// libxcrypt's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Whether hash is a whole SHA-512 crypt hash: "$6$", an optional
// "rounds=N$" in range, a salt of 1 to 16 characters and 86 characters of
// the crypt alphabet.
bool isSha512CryptHash(std::string_view hash);

// The hash of password with the salt and rounds of setting (a hash or
// "$6$[rounds=N$]salt"), as crypt(3) writes it: a salt past 16 characters
// is cut, rounds are held to 1000..999999999 as the algorithm says. None
// when setting is not of that form or the platform cannot hash.
std::optional<std::string> sha512Crypt(std::string_view password, std::string_view setting);

// A new hash of password with a random 16-character salt from the system's
// generator; rounds other than the algorithm's 5000 are written in it.
// None when the system gives no random bytes or cannot hash.
std::optional<std::string> makeSha512CryptHash(std::string_view password,
                                               unsigned long rounds = 5000);

}  // namespace corvanel
