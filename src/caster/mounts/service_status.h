// The caster's state in one line for a service manager ("waiting for a
// source", "source MOUNT live, 2 rovers"): systemctl status shows it.
#pragma once

#include <string>

namespace corvanel {

struct CasterState;

std::string serviceStatus(const CasterState& state);

// Tells the observer the line when it differs from the last one told.
void reportServiceStatus(CasterState& state);

}  // namespace corvanel
