// Both NTRIP 1.0 logins: the two phases that accept a peer and wait for its
// login.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

struct CasterState;

// The phases; false when the caster was asked to stop meanwhile.
bool runSourcePhase(CasterState& state);
bool runClientPhase(CasterState& state);

}  // namespace corvanel
