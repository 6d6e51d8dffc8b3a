#include "caster/accounts/accounts_file.h"

#include <array>
#include <cstdio>
#include <optional>

#include "protocol/mountpoint_name.h"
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

// What tells one kind of file from the other: the word for a line's key
// and which keys are allowed.
struct EntryForm {
  const char* key;
  bool (*keyAllowed)(std::string_view);
  // Why a key is not allowed; null: the line is not in the file's form.
  const char* keyRule;
};

// A blank or control character in a name could never come through Basic
// credentials as typed, and would garble the console line that names the
// account.
bool isUserName(std::string_view user) { return !hasControlOrBlank(user); }

AccountsParse parseEntries(std::string_view text, const EntryForm& form,
                           const HashCheck& hashUsable) {
  AccountsParse result;
  std::map<std::string, std::size_t, std::less<>> firstLine;
  const std::string notAnEntry = std::string("not ") + form.key + ":hash";
  // What is wrong with one line, if anything.
  auto problem = [&](std::size_t number, std::string_view line) -> std::optional<std::string> {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return notAnEntry;
    std::string_view key = line.substr(0, colon);
    std::string_view hash = line.substr(colon + 1);
    if (!form.keyAllowed(key)) return form.keyRule ? std::string(form.keyRule) : notAnEntry;
    if (hash.empty()) return notAnEntry;
    if (hash.size() > kLongestHash)
      return "the hash is " + std::to_string(hash.size()) +
             " characters long, longer than any crypt hash";
    if (!isAcceptedHashForm(hash)) return unusableHashReason();
    if (hashUsable) {
      if (std::optional<std::string> why = hashUsable(hash)) return why;
    }
    auto [at, added] = firstLine.emplace(std::string(key), number);
    if (!added)
      return std::string(form.key) + " " + std::string(key) + " again (first on line " +
             std::to_string(at->second) + ")";
    result.accounts.emplace(std::string(key), std::string(hash));
    return std::nullopt;
  };
  text = withoutByteOrderMark(text);
  std::size_t number = 0;
  // Every bad line is named at once, so one edit can mend them all.
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line =
        withoutLineEnd(text.substr(0, end == std::string_view::npos ? text.size() : end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (isBlank(line) || line.front() == '#') continue;
    if (std::optional<std::string> why = problem(number, line))
      result.errors.push_back(AccountsError{number, std::move(*why)});
  }
  if (!result.errors.empty()) result.accounts.clear();
  return result;
}

}  // namespace

std::string unusableHashReason() {
  return "the password is plain text or an unknown or weak hash (" + std::string(kHowToHash) +
         ")";
}

AccountsParse parseSources(std::string_view text, const HashCheck& hashUsable) {
  return parseEntries(
      text,
      EntryForm{"mountpoint", isMountpointName,
                "not a mountpoint name (1 to 100 letters, digits, '.', '_' and '-')"},
      hashUsable);
}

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

AccountsParse parseAccounts(std::string_view text, const HashCheck& hashUsable) {
  return parseEntries(text, EntryForm{"user", isUserName, nullptr}, hashUsable);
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

std::optional<std::string> secretProblem(std::string_view secret) {
  if (secret.empty()) return std::string("is empty");
  for (char c : secret) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') return std::string("holds more than one line");
    if (byte < 0x20 || byte == 0x7f) return std::string("holds a control character");
  }
  return std::nullopt;
}

std::string describeAccountsError(const std::string& path,
                                  const AccountsError& error) {
  if (error.line == 0) return path + ": " + error.reason;
  return path + ", line " + std::to_string(error.line) + ": " + error.reason;
}

std::string describeAccountsErrors(const std::string& path,
                                   const std::vector<AccountsError>& errors) {
  // A file of thousands of bad lines (the wrong file named) stays one
  // readable line.
  constexpr std::size_t kMostNamed = 10;
  std::string text;
  for (std::size_t i = 0; i < errors.size() && i < kMostNamed; ++i) {
    if (i == 0) {
      text = describeAccountsError(path, errors[i]);
    } else {
      text += "; line " + std::to_string(errors[i].line) + ": " + errors[i].reason;
    }
  }
  if (errors.size() > kMostNamed)
    text += "; and " + std::to_string(errors.size() - kMostNamed) + " more bad lines";
  return text;
}

}  // namespace corvanel
