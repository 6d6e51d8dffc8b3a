// The caster's state in one line for a service manager ("waiting for a
// source", "source MOUNT live, 2 rovers"): systemctl status shows it.
#pragma once

#include <functional>
#include <string>

namespace corvanel {

struct CasterState;

// Called with the line once both listeners are up (the caster is ready),
// then whenever it changes.
using StatusObserver = std::function<void(const std::string& status)>;

std::string serviceStatus(const CasterState& state);

// Tells the observer the line when it differs from the last one told.
void reportServiceStatus(CasterState& state);

}  // namespace corvanel
