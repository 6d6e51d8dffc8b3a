#include "app/commands/hash_password.h"

#include <algorithm>

#include "caster/accounts/accounts_platform.h"

namespace corvanel {
namespace {

constexpr int kUsageStatus = 2;

void forget(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

bool usableUser(const std::string& user) {
  if (user.empty() || user.find(':') != std::string::npos || user[0] == '-') return false;
  return std::none_of(user.begin(), user.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

int runHashPassword(const std::vector<std::string>& arguments, const PasswordInput& input,
                    std::ostream& out, std::ostream& errors) {
  if (arguments.size() > 1 || (arguments.size() == 1 && !usableUser(arguments[0]))) {
    errors << "corvanel: usage: corvanel hash-password [USER] (a user name without ':', "
              "blanks or control characters)\n";
    return kUsageStatus;
  }
  std::string password;
  if (std::optional<std::string> typed = input.ask("Password: ")) {
    password = std::move(*typed);
    std::optional<std::string> again = input.ask("Again: ");
    const bool same = again && *again == password;
    if (again) forget(*again);
    if (!same) {
      forget(password);
      errors << "corvanel: the two passwords differ; nothing was written\n";
      return kUsageStatus;
    }
  } else if (std::optional<std::string> line = input.readLine()) {
    password = std::move(*line);
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  if (password.empty()) {
    errors << "corvanel: no password given (type it at the prompt, or give it as one "
              "line on standard input)\n";
    return kUsageStatus;
  }
  HashMade made = hashPassword(password);
  forget(password);
  if (made.error) {
    errors << "corvanel: " << *made.error << "\n";
    return kUsageStatus;
  }
  if (!arguments.empty()) out << arguments[0] << ':';
  out << made.hash << '\n';
  return 0;
}

}  // namespace corvanel
