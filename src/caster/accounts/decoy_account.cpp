/*
 * Maps an unknown user name to one entry of the accounts map. decoyHash reduces the keyedHash of
 * the name to a position in that map, with randomDecoyKey as the source of keys. A name draws the
 * same entry only while the key and the set of accounts stay the same.
 */
#include "caster/accounts/decoy_account.h"

#include <iterator>
#include <random>

namespace corvanel {
namespace {

// bits must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotate(v1, 13); v1 ^= v0; v0 = rotate(v0, 32);
    v2 += v3; v3 = rotate(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate(v1, 17); v1 ^= v2; v2 = rotate(v2, 32);
  }
  void take(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

// Little-endian, as SipHash reads its input.
std::uint64_t wordAt(std::string_view text, std::size_t at, std::size_t size) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < size; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(text[at + i])} << (8 * i);
  return word;
}

}  // namespace

DecoyKey randomDecoyKey() {
  std::random_device device;
  DecoyKey key{};
  for (std::uint64_t& word : key)
    word = (std::uint64_t{device()} << 32) ^ std::uint64_t{device()};
  return key;
}

std::uint64_t keyedHash(const DecoyKey& key, std::string_view text) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
             key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  // For ten bytes whole is 8: one full word, then a last word with the two bytes left and the
  // length, 10, in its top byte.
  const std::size_t whole = text.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.take(wordAt(text, at, 8));
  s.take(wordAt(text, whole, text.size() - whole) |
         (std::uint64_t{text.size() & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const std::string& decoyHash(const Accounts& accounts, const DecoyKey& key,
                             std::string_view user) {
  // With 3 accounts, a hash of 10 gives pick 1, the second entry in the map's order.
  const std::uint64_t pick = keyedHash(key, user) % accounts.size();
  return std::next(accounts.begin(), static_cast<std::ptrdiff_t>(pick))->second;
}

}  // namespace corvanel
