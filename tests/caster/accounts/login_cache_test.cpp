// The cache of verified logins: what lets a device in without a hash, what
// never does, and how much it may hold.
#include "caster/accounts/login_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

TEST(LoginCache, LetsInOnlyTheSamePasswordAgainstTheSameHash) {
  LoginCache cache;
  const std::string hash = "$y$j9T$salt$hash";
  cache.remember("tractor", cache.tag("tractor", "tractor-pw"), hash);
  struct Case {
    const char* name;
    std::string user, password, hash;
    bool in;
  };
  const Case cases[] = {
      {"the same login", "tractor", "tractor-pw", hash, true},
      {"a wrong password", "tractor", "tractor-pX", hash, false},
      {"another user with the password", "drone", "tractor-pw", hash, false},
      {"the same bytes split otherwise", "tractortr", "actor-pw", hash, false},
      {"the account's hash changed", "tractor", "tractor-pw", "$y$j9T$salt$other", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache.verified(c.user, cache.tag(c.user, c.password), c.hash), c.in) << c.name;

  // Another caster's key: its tags mean nothing here.
  LoginCache other;
  EXPECT_NE(other.tag("tractor", "tractor-pw"), cache.tag("tractor", "tractor-pw"));
}

TEST(LoginCache, AReloadKeepsOnlyUnchangedAccounts) {
  LoginCache cache;
  for (const char* user : {"kept", "changed", "removed"})
    cache.remember(user, cache.tag(user, "pw"), std::string("hash-") + user);
  cache.keepOnly(Accounts{{"kept", "hash-kept"}, {"changed", "hash-new"}, {"new", "hash-new"}});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.verified("kept", cache.tag("kept", "pw"), "hash-kept"));
  // Even back with its old hash, a dropped entry has to be tested afresh.
  EXPECT_FALSE(cache.verified("changed", cache.tag("changed", "pw"), "hash-changed"));
  EXPECT_FALSE(cache.verified("removed", cache.tag("removed", "pw"), "hash-removed"));
}

TEST(LoginCache, HoldsABoundedNumberAndDropsTheLeastLatelyUsed) {
  LoginCache cache;
  const std::string hash = "$6$salt$hash";
  cache.remember("device0", cache.tag("device0", "pw"), hash);
  cache.remember("device1", cache.tag("device1", "pw"), hash);
  for (std::size_t i = 2; i < LoginCache::kMostEntries + 100; ++i) {
    const std::string user = "device" + std::to_string(i);
    cache.remember(user, cache.tag(user, "pw"), hash);
    // device0 keeps coming back.
    if (i % 1000 == 0) {
      EXPECT_TRUE(cache.verified("device0", cache.tag("device0", "pw"), hash));
    }
  }
  EXPECT_EQ(cache.size(), LoginCache::kMostEntries);
  EXPECT_TRUE(cache.verified("device0", cache.tag("device0", "pw"), hash));
  EXPECT_FALSE(cache.verified("device1", cache.tag("device1", "pw"), hash));
}

}  // namespace
}  // namespace corvanel
