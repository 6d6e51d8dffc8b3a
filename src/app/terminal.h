// Asking the operator for a credential at the console.
#pragma once

#include <optional>
#include <string>

namespace corvanel {

// Writes the prompt to standard error and reads one line from standard
// input, without echo when secret. Nothing when standard input is not a
// terminal or the line cannot be read.
std::optional<std::string> askAtTerminal(const std::string& prompt,
                                         bool secret);

}  // namespace corvanel
