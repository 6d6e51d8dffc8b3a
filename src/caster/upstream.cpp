#include "caster/upstream.h"

namespace corvanel {

void handUpstream(CasterState&, const Rover&, const char*, std::size_t) {}

}  // namespace corvanel
