#include "caster/accounts/sha512_crypt.h"

#include <algorithm>
#include <cstddef>

#include "net/security/platform_crypto.h"

namespace corvanel {
namespace {

constexpr std::string_view kPrefix = "$6$";
constexpr std::string_view kRoundsWord = "rounds=";
constexpr unsigned long kDefaultRounds = 5000;
constexpr unsigned long kFewestRounds = 1000;
constexpr unsigned long kMostRounds = 999999999;
constexpr std::size_t kLongestSalt = 16;
constexpr std::size_t kEncodedDigest = 86;
constexpr std::string_view kAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Zeroes what it holds when it goes: every intermediate digest of a right
// password is as good as the password against its stored hash.
class Scrubbed {
 public:
  Scrubbed() = default;
  Scrubbed(const Scrubbed&) = delete;
  Scrubbed& operator=(const Scrubbed&) = delete;
  ~Scrubbed() { scrub(); }
  std::string& text() { return text_; }
  void scrub() {
    std::fill(text_.begin(), text_.end(), '\0');
    text_.clear();
  }

 private:
  std::string text_;
};

struct Setting {
  unsigned long rounds = kDefaultRounds;
  bool roundsWritten = false;
  std::string_view salt;
};

// "rounds=N$" at the start of rest, N decimal without sign; rest then
// starts after it.
bool readRounds(std::string_view& rest, Setting& setting) {
  if (rest.substr(0, kRoundsWord.size()) != kRoundsWord) return true;
  std::string_view digits = rest.substr(kRoundsWord.size());
  std::size_t end = digits.find('$');
  if (end == std::string_view::npos || end == 0 || end > 10) return false;
  unsigned long long value = 0;
  for (char c : digits.substr(0, end)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  setting.rounds = static_cast<unsigned long>(
      std::clamp<unsigned long long>(value, kFewestRounds, kMostRounds));
  setting.roundsWritten = true;
  rest = digits.substr(end + 1);
  return true;
}

std::optional<Setting> readSetting(std::string_view text) {
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  Setting setting;
  if (!readRounds(rest, setting)) return std::nullopt;
  // The salt ends at the next '$' (a whole hash) or the text's end, and
  // only its first 16 characters count.
  std::string_view salt = rest.substr(0, rest.find('$'));
  salt = salt.substr(0, kLongestSalt);
  if (salt.find_first_of(":\n\r") != std::string_view::npos) return std::nullopt;
  setting.salt = salt;
  return setting;
}

// Appends `size` bytes of `bytes` repeated (or cut) to that length.
void appendRepeated(std::string& out, std::string_view bytes, std::size_t size) {
  while (size >= bytes.size()) {
    out.append(bytes);
    size -= bytes.size();
  }
  out.append(bytes.substr(0, size));
}

std::string_view asText(const Sha512Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The final digest in crypt's base 64: three bytes at a time in the
// algorithm's order, least significant six bits first.
void appendEncoded(std::string& out, const Sha512Digest& d) {
  auto put = [&](unsigned value, int characters) {
    for (int i = 0; i < characters; ++i) {
      out.push_back(kAlphabet[value & 0x3f]);
      value >>= 6;
    }
  };
  for (std::size_t k = 0; k < 21; ++k) {
    std::size_t at[3] = {k, k + 21, k + 42};
    std::rotate(at, at + k % 3, at + 3);
    put((unsigned{d[at[0]]} << 16) | (unsigned{d[at[1]]} << 8) | d[at[2]], 4);
  }
  put(d[63], 2);
}

}  // namespace

bool isSha512CryptHash(std::string_view hash) {
  std::optional<Setting> setting = readSetting(hash);
  if (!setting || setting->salt.empty()) return false;
  std::string_view rest = hash.substr(kPrefix.size());
  if (setting->roundsWritten) rest = rest.substr(rest.find('$') + 1);
  // The salt as written must be the one read: no longer than 16, and every
  // character of it and of the digest in the crypt alphabet.
  std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos || dollar != setting->salt.size()) return false;
  if (setting->roundsWritten) {
    std::string_view digits = hash.substr(kPrefix.size() + kRoundsWord.size());
    unsigned long long value = 0;
    for (char c : digits.substr(0, digits.find('$')))
      value = value * 10 + static_cast<unsigned>(c - '0');
    if (value < kFewestRounds || value > kMostRounds) return false;
  }
  std::string_view encoded = rest.substr(dollar + 1);
  if (encoded.size() != kEncodedDigest) return false;
  auto inAlphabet = [](std::string_view text) {
    return text.find_first_not_of(kAlphabet) == std::string_view::npos;
  };
  return inAlphabet(setting->salt) && inAlphabet(encoded);
}

std::optional<std::string> sha512Crypt(std::string_view password, std::string_view text) {
  std::optional<Setting> setting = readSetting(text);
  if (!setting) return std::nullopt;
  const std::string_view salt = setting->salt;
  Scrubbed buffer;
  std::string& input = buffer.text();
  input.reserve(256 + 2 * password.size());
  Sha512Digest alternate{};
  Sha512Digest digest{};
  bool hashed = true;

  // The alternate sum: password, salt, password.
  input.append(password).append(salt).append(password);
  hashed = hashed && sha512(input, alternate);
  // The first sum: password and salt, the alternate sum stretched to the
  // password's length, then for each bit of that length the alternate sum
  // (a one) or the password (a zero).
  input.clear();
  input.append(password).append(salt);
  appendRepeated(input, asText(alternate), password.size());
  for (std::size_t length = password.size(); length > 0; length >>= 1)
    input.append((length & 1) ? asText(alternate) : password);
  hashed = hashed && sha512(input, digest);

  // P: the sum of the password repeated once per character, stretched to
  // the password's length; S: the sum of the salt repeated 16 plus the
  // first sum's first byte times, stretched to the salt's length.
  Scrubbed stretchedPassword;
  Scrubbed stretchedSalt;
  Sha512Digest repeated{};
  input.clear();
  for (std::size_t i = 0; i < password.size(); ++i) input.append(password);
  hashed = hashed && sha512(input, repeated);
  appendRepeated(stretchedPassword.text(), asText(repeated), password.size());
  input.clear();
  for (std::size_t i = 0; i < 16u + digest[0]; ++i) input.append(salt);
  hashed = hashed && sha512(input, repeated);
  appendRepeated(stretchedSalt.text(), asText(repeated), salt.size());
  const std::string_view p = stretchedPassword.text();
  const std::string_view s = stretchedSalt.text();

  for (unsigned long round = 0; round < setting->rounds && hashed; ++round) {
    input.clear();
    if (round & 1)
      input.append(p);
    else
      input.append(asText(digest));
    if (round % 3 != 0) input.append(s);
    if (round % 7 != 0) input.append(p);
    if (round & 1)
      input.append(asText(digest));
    else
      input.append(p);
    hashed = sha512(input, digest);
  }
  if (!hashed) return std::nullopt;

  std::string out(kPrefix);
  if (setting->roundsWritten)
    out.append(kRoundsWord).append(std::to_string(setting->rounds)).append("$");
  out.append(salt).append("$");
  appendEncoded(out, digest);
  std::fill(digest.begin(), digest.end(), 0);
  std::fill(alternate.begin(), alternate.end(), 0);
  std::fill(repeated.begin(), repeated.end(), 0);
  return out;
}

std::optional<std::string> makeSha512CryptHash(std::string_view password,
                                               unsigned long rounds) {
  unsigned char random[kLongestSalt];
  if (!randomBytes(random, sizeof random)) return std::nullopt;
  std::string setting(kPrefix);
  if (rounds != kDefaultRounds)
    setting.append(kRoundsWord).append(std::to_string(rounds)).append("$");
  // 64 divides 256: every salt character is equally likely.
  for (unsigned char byte : random) setting.push_back(kAlphabet[byte & 0x3f]);
  return sha512Crypt(password, setting);
}

}  // namespace corvanel
