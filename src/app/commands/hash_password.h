// corvanel hash-password [USER]: a password read without echo (or from
// standard input when it is no terminal) printed as the hash a clients or
// sources file line takes, so an operator needs no other tool.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvanel {

constexpr const char* kHashPasswordCommand = "hash-password";

struct PasswordInput {
  // Asks at the terminal, without echo; nothing when there is no terminal.
  std::function<std::optional<std::string>(const std::string& prompt)> ask;
  // One line of standard input; nothing at its end.
  std::function<std::optional<std::string>()> readLine;
};

// The arguments after the command's name. Writes "USER:HASH" (or the hash
// alone) to out; the exit status.
int runHashPassword(const std::vector<std::string>& arguments, const PasswordInput& input,
                    std::ostream& out, std::ostream& errors);

}  // namespace corvanel
