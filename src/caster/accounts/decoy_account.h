// Which account's hash a login with an unknown user name is tested against.
// The test must cost what a real account's costs, and with a mix of hash
// kinds in one file no single account's cost is the file's: so each name
// is given one account, drawn from a keyed hash of the name. The same name
// costs the same every time, as a real account does, and without the key
// the name does not tell which account it draws.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "caster/accounts/accounts_file.h"

namespace corvanel {

using DecoyKey = std::array<std::uint64_t, 2>;

// A key of the system's random bytes, made once a run.
DecoyKey randomDecoyKey();

// SipHash-2-4 of text under key.
std::uint64_t keyedHash(const DecoyKey& key, std::string_view text);

// The hash of the account drawn for user; accounts must not be empty.
const std::string& decoyHash(const Accounts& accounts, const DecoyKey& key,
                             std::string_view user);

}  // namespace corvanel
