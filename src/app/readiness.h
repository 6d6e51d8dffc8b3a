// Tells a service manager how the caster is doing: on Linux systemd
// (Type=notify) through sd_notify, where the build found libsystemd
// (readiness_systemd.cpp); elsewhere nothing (readiness_none.cpp). Outside
// a unit that asked for it, each call does nothing.
#pragma once

#include <string>

namespace corvanel {

// The first call says the caster is ready (both listeners up); every call
// gives the line systemctl status shows.
void tellServiceStatus(const std::string& status);

// Says a clean stop has begun.
void tellServiceStopping();

}  // namespace corvanel
