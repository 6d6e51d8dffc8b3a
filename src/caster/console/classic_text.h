// For callers that hold only a classic console text (tests and tools
// written before the typed events): the kind such a text would be, found by
// what it says. The caster itself never reads a line back: it reports
// typed events (events.h).
#pragma once

#include <string_view>

#include "caster/console/events.h"

namespace corvanel {

// The kind of a classic console text, by its wording: start-up and socket
// failures are errors; refused, failed, timed-out or broken peers and a
// source that went are warnings; the rest is information.
EventKind kindOfClassicLine(std::string_view text);

// levelOf(kindOfClassicLine(text)).
LogLevel levelOfLine(std::string_view text);

}  // namespace corvanel
