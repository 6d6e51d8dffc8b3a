#include "caster/accounts/accounts_file.h"

#include <array>
#include <cstdio>

#include "protocol/text.h"

namespace corvanel {
namespace {

// Prefixes of the methods libxcrypt checks that are still fit for
// passwords; MD5 and DES hashes are broken in seconds.
constexpr std::array<std::string_view, 8> kAcceptedPrefixes = {
    "$y$", "$gy$", "$7$", "$2b$", "$2y$", "$2a$", "$6$", "$5$"};

// Longer than any hash crypt(3) writes (SHA-512 with every option set is
// some 125 characters); a longer field is not a hash, and would cost every
// login test that reads it.
constexpr std::size_t kLongestHash = 256;

constexpr const char* kHowToHash =
    "use mkpasswd -m yescrypt, htpasswd -B or openssl passwd -6";

bool isCryptCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '$' ||
         c == '=' || c == ',';
}

bool hasControlOrBlank(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

}  // namespace

bool isAcceptedHashForm(std::string_view hash) {
  bool known = false;
  for (std::string_view prefix : kAcceptedPrefixes) {
    if (hash.size() > prefix.size() && hash.substr(0, prefix.size()) == prefix)
      known = true;
  }
  if (!known) return false;
  for (char c : hash) {
    if (!isCryptCharacter(c)) return false;
  }
  return true;
}

AccountsParse parseAccounts(
    std::string_view text,
    const std::function<bool(std::string_view)>& hashUsable) {
  AccountsParse result;
  std::map<std::string, std::size_t, std::less<>> firstLine;
  std::size_t number = 0;
  text = withoutByteOrderMark(text);
  auto fail = [&result](std::size_t line, std::string reason) {
    result.accounts.clear();
    result.error = AccountsError{line, std::move(reason)};
    return result;
  };
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line =
        withoutLineEnd(text.substr(0, end == std::string_view::npos ? text.size() : end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (isBlank(line) || line.front() == '#') continue;

    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return fail(number, "not user:hash");
    std::string_view user = line.substr(0, colon);
    std::string_view hash = line.substr(colon + 1);
    // A blank or control character in a name could never come through
    // Basic credentials as typed, and would garble the console line that
    // names the account.
    if (hasControlOrBlank(user)) return fail(number, "not user:hash");
    if (hash.empty()) return fail(number, "not user:hash");
    if (hash.size() > kLongestHash)
      return fail(number, "the hash is " + std::to_string(hash.size()) +
                              " characters long, longer than any crypt hash");
    if (!isAcceptedHashForm(hash) || (hashUsable && !hashUsable(hash)))
      return fail(number, "the password is plain text or an unknown or weak hash (" +
                              std::string(kHowToHash) + ")");
    auto [at, added] = firstLine.emplace(std::string(user), number);
    if (!added)
      return fail(number, "user " + std::string(user) + " again (first on line " +
                              std::to_string(at->second) + ")");
    result.accounts.emplace(std::string(user), std::string(hash));
  }
  return result;
}

std::optional<std::string> permissionProblem(unsigned mode) {
  // Group write, other read, other write.
  constexpr unsigned kOpenBits = 0026;
  if ((mode & kOpenBits) == 0) return std::nullopt;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
  return std::string("others may read or change it (mode ") + octal +
         "); chmod 600 or 640 it";
}

std::string describeAccountsError(const std::string& path,
                                  const AccountsError& error) {
  if (error.line == 0) return path + ": " + error.reason;
  return path + ", line " + std::to_string(error.line) + ": " + error.reason;
}

}  // namespace corvanel
