#include "caster/accounts/login_cache.h"

#include <algorithm>
#include <random>

namespace corvanel {
namespace {

std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotate(v1, 13); v1 ^= v0; v0 = rotate(v0, 32);
    v2 += v3; v3 = rotate(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate(v1, 17); v1 ^= v2; v2 = rotate(v2, 32);
  }
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
  std::uint64_t squeeze(std::uint64_t mark) {
    v2 ^= mark;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

std::uint64_t littleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

}  // namespace

std::array<std::uint64_t, 2> sipHash128(const std::array<std::uint64_t, 2>& key,
                                        std::string_view bytes) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL ^ 0xee,
             key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.absorb(littleEndian(in + at, 8));
  s.absorb(littleEndian(in + whole, bytes.size() - whole) |
           (std::uint64_t{bytes.size() & 0xFF} << 56));
  std::uint64_t first = s.squeeze(0xee);
  s.v1 ^= 0xdd;
  std::uint64_t second = s.squeeze(0);
  return {first, second};
}

LoginCache::LoginCache() {
  std::random_device random;
  for (std::uint64_t& word : key_)
    word = (std::uint64_t{random()} << 32) ^ std::uint64_t{random()};
}

LoginCache::Tag LoginCache::tag(std::string_view user, std::string_view password) const {
  // The user's length first, so no other split of the same bytes matches.
  std::string message(8, '\0');
  for (std::size_t i = 0; i < 8; ++i)
    message[i] = static_cast<char>((std::uint64_t{user.size()} >> (8 * i)) & 0xFF);
  message.append(user);
  message.append(password);
  Tag result = sipHash128(key_, message);
  std::fill(message.begin(), message.end(), '\0');
  return result;
}

bool LoginCache::verified(const std::string& user, const Tag& tag, const std::string& hash) {
  auto found = entries_.find(user);
  if (found == entries_.end() || found->second.hash != hash) return false;
  // Compared in full, so the time does not tell how much matched.
  std::uint64_t differs = (found->second.tag[0] ^ tag[0]) | (found->second.tag[1] ^ tag[1]);
  if (differs != 0) return false;
  found->second.usedAt = ++uses_;
  return true;
}

void LoginCache::remember(const std::string& user, const Tag& tag, const std::string& hash) {
  auto found = entries_.find(user);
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
