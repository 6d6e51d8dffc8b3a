// Logins of file accounts verified lately, in memory only, so that a known
// device reconnecting (a fleet after an outage) costs no password hash.
// What is kept is never the password: a keyed hash of user and password,
// with a key made at random when the caster starts and never written
// anywhere, beside the account's hash it was verified against. An entry
// counts only while the account still has that hash, and a reload drops
// the entries of accounts that went or changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "caster/accounts/accounts_file.h"
#include "caster/accounts/decoy_account.h"

namespace corvanel {

class LoginCache {
 public:
  using Tag = std::array<std::uint64_t, 2>;
  // At most this many entries, one per account: the least lately used
  // makes room.
  static constexpr std::size_t kMostEntries = 4096;

  Tag tag(std::string_view user, std::string_view password) const;
  // Whether user logged in with the password of tag while the account had
  // hash, which it still has.
  bool verified(const std::string& user, const Tag& tag, const std::string& hash);
  void remember(const std::string& user, const Tag& tag, const std::string& hash);
  // After a reload: only the entries whose account has the same hash stay.
  void keepOnly(const Accounts& accounts);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Tag tag;
    std::string hash;
    std::uint64_t usedAt;
  };
  // Two keyed hashes of 64 bits, each under a key of its own.
  std::array<DecoyKey, 2> keys_{randomDecoyKey(), randomDecoyKey()};
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace corvanel
