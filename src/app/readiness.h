// Tells a service manager how the caster is doing: on Linux systemd
// (Type=notify) through sd_notify, where the build found libsystemd
// (readiness_systemd.cpp); elsewhere nothing (readiness_none.cpp). Outside
// a unit that asked for it, each call does nothing.
#pragma once

#include <string>
#include <string_view>

namespace corvanel {

// The first call says the caster is ready (both listeners up); every call
// gives the line systemctl status shows.
void tellServiceStatus(const std::string& status);

// Says a clean stop has begun.
void tellServiceStopping();

// A warning or error line of the operator's log, for a service manager
// that keeps its own log (the Windows event log); elsewhere nothing, as
// journald reads the priority from the line itself.
void tellServiceProblem(bool error, std::string_view line);

}  // namespace corvanel
