#include "caster/upstream.h"

#include "caster/rovers.h"

namespace corvanel {

void handUpstream(CasterState&, Rover& rover, const char* data, std::size_t size) {
  rover.figures.upstream.feed(data, size, Clock::now());
}

}  // namespace corvanel
