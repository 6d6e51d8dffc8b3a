// The known name a mistyped one was most likely meant to be, so a message
// can say "did you mean --max-clients?" instead of only "unknown".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// The known name fewest single-character edits (insert, delete, replace,
// swap two neighbours) away, if it is close enough to be a typing slip: at
// most 2 edits, and at most a third of the name's length.
std::optional<std::string> nearestName(std::string_view given,
                                       const std::vector<std::string>& known);

}  // namespace corvanel
