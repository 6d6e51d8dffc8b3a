// The rover accounts of the clients file, and the password test under way
// against one of them. The environment's account is the settings'.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "caster/accounts/accounts_file.h"
#include "caster/accounts/login_cache.h"
#include "caster/accounts/password_worker.h"

namespace corvanel {

struct LoginConnection;

struct ClientAccounts {
  Accounts byUser;
  // Made only when there is a file.
  std::unique_ptr<PasswordWorker> worker;
  // One test at a time: the side's failure budget is checked before each,
  // as for the tests made on the loop. The connection is null once it has
  // gone; its result still counts against the budget.
  std::uint64_t testId = 0;
  LoginConnection* testing = nullptr;
  std::string testedUser;  // empty: no such account, a decoy hash was used
  std::string testedHash;
  LoginCache::Tag testedTag{};
  // Logins verified lately: a device that comes back is let in without a
  // hash while its account is unchanged.
  LoginCache verified;
  // Whose turns and budget the result counts against (see login_turns.h).
  std::string testedAddressKey;
  // Where a reload that fails explains itself, besides the console.
  std::ostream* errors = &std::cerr;
};

// Which account a rover logged in with, so a reload can find the rovers of
// accounts removed or changed.
struct RoverAccount {
  bool fromFile = false;
  std::string user;
  std::string hash;
};

}  // namespace corvanel
