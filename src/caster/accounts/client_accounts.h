// The rover accounts of the clients file, and the password test under way
// against one of them. The environment's account is the settings'.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "caster/accounts/plans/account_rules.h"
#include "caster/accounts/accounts_file.h"
#include "caster/accounts/decoy_account.h"
#include "caster/accounts/login_cache.h"
#include "caster/accounts/password_worker.h"
#include "caster/accounts/plans/usage.h"
#include "net/off_loop_worker.h"

namespace corvanel {

struct LoginConnection;

// A password test under way on the worker.
struct PasswordTest {
  // Null once the connection has gone; its result still counts against
  // the budget.
  LoginConnection* connection = nullptr;
  std::string user;  // empty: no such account, a decoy hash was used
  std::string hash;
  LoginCache::Tag tag{};
  // Whose turns and budget the result counts against (see login_turns.h).
  std::string addressKey;
};

struct ClientAccounts {
  Accounts byUser;
  // Picks the account an unknown name is tested against.
  DecoyKey decoyKey = randomDecoyKey();
  // Made only when there is a file.
  std::unique_ptr<PasswordWorker> worker;
  // At most one test a worker thread at a time: the side's failure budget
  // is checked before each, as for the tests made on the loop. By the
  // worker's id of each.
  std::map<std::uint64_t, PasswordTest> tests;
  // Logins verified lately: a device that comes back is let in without a
  // hash while its account is unchanged.
  LoginCache verified;
  // The [[account]] tables: mountpoints, limits, expiry.
  AccountRules rules;
  // The wall clock expiry is judged by; a test sets its own.
  std::function<SystemClock::time_point()> now = [] { return SystemClock::now(); };
  // The timer that closes the connections of the next account to expire.
  std::uint64_t expiryTimer = 0;
  // Each account's bytes and seconds a day, for billing; a rover's are
  // added as it goes and once a minute while it stays (billRover).
  UsageBook usage;
  // With state_dir: the state file, and the worker that writes it (the
  // text to write in, the reason it failed out).
  std::string usagePath;
  std::unique_ptr<OffLoopWorker<std::string, std::optional<std::string>>> usageWriter;
  bool usageWriting = false;  // a write is under way
  bool usageFaultShown = false;  // since the last write that worked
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
