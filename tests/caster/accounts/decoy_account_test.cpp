#include "caster/accounts/decoy_account.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace corvanel {
namespace {

// SipHash-2-4's published vectors: key 00 01 .. 0f, message 00 01 .. of
// each length.
TEST(DecoyAccount, KeyedHashIsSipHash24) {
  const DecoyKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(keyedHash(key, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(keyedHash(key, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(keyedHash(key, message), 0xa129ca6149be45e5ULL);
}

// An unknown name always draws the same account, so repeated tries of one
// name cost the same; over many names every account is drawn, so the
// costs follow the file's own mix of hash kinds; another key draws others.
TEST(DecoyAccount, EachNameDrawsOneAccountAndNamesDrawThemAll) {
  const Accounts accounts = {{"crew", "$6$cheap"}, {"drone", "$2y$dear"},
                             {"tractor", "$y$dearer"}};
  const DecoyKey key = {1, 2};
  const DecoyKey other = {3, 4};
  std::map<std::string, int> drawn;
  int differ = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "guess" + std::to_string(i);
    const std::string& hash = decoyHash(accounts, key, name);
    EXPECT_EQ(&hash, &decoyHash(accounts, key, name));
    ++drawn[hash];
    differ += hash != decoyHash(accounts, other, name) ? 1 : 0;
  }
  ASSERT_EQ(drawn.size(), 3u);
  for (const auto& [hash, count] : drawn) EXPECT_GT(count, 60) << hash;
  EXPECT_GT(differ, 100);
  EXPECT_NE(randomDecoyKey(), randomDecoyKey());
}

}  // namespace
}  // namespace corvanel
