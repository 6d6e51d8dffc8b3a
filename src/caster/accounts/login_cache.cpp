/*
 * Keeps a tag for each user whose login was verified, so a later login is checked by comparing two
 * 64-bit pairs. What tag returns is stored by remember and compared by verified; both advance
 * uses_, a counter that orders entries by last use.
 */
#include "caster/accounts/login_cache.h"

#include <algorithm>

namespace corvanel {

LoginCache::Tag LoginCache::tag(std::string_view user, std::string_view password) const {
  // The user's length first, so no other split of the same bytes matches.
  std::string message(8, '\0');
  // "ab" with "c" starts with length 2, "a" with "bc" with length 1, so the messages differ though
  // the joined text is the same.
  for (std::size_t i = 0; i < 8; ++i)
    message[i] = static_cast<char>((std::uint64_t{user.size()} >> (8 * i)) & 0xFF);
  message.append(user);
  message.append(password);
  Tag result{keyedHash(keys_[0], message), keyedHash(keys_[1], message)};
  std::fill(message.begin(), message.end(), '\0');
  return result;
}

bool LoginCache::verified(const std::string& user, const Tag& tag, const std::string& hash) {
  auto found = entries_.find(user);
  if (found == entries_.end() || found->second.hash != hash) return false;
  // Compared in full, so the time does not tell how much matched.
  std::uint64_t differs = (found->second.tag[0] ^ tag[0]) | (found->second.tag[1] ^ tag[1]);
  if (differs != 0) return false;
  // Only a match counts as a use; a wrong password does not keep an entry from being evicted.
  found->second.usedAt = ++uses_;
  return true;
}

void LoginCache::remember(const std::string& user, const Tag& tag, const std::string& hash) {
  auto found = entries_.find(user);
  // A user already present replaces its own entry, so nobody is evicted; only a new user in a full
  // cache costs the scan over all entries.
  if (found == entries_.end() && entries_.size() >= kMostEntries) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const auto& a, const auto& b) {
                                      return a.second.usedAt < b.second.usedAt;
                                    }));
  }
  entries_[user] = Entry{tag, hash, ++uses_};
}

void LoginCache::keepOnly(const Accounts& accounts) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto account = accounts.find(it->first);
    if (account == accounts.end() || account->second != it->second.hash)
      it = entries_.erase(it);
    else
      ++it;
  }
}

}  // namespace corvanel
