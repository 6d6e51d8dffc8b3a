// Where what a rover sends upstream goes once the relay has let it through
// (its rate is bounded in stream.cpp): today nowhere, since one source
// serves every rover and a position report changes nothing.
#pragma once

#include <cstddef>

namespace corvanel {

struct CasterState;
struct Rover;

void handUpstream(CasterState& state, const Rover& rover, const char* data,
                  std::size_t size);

}  // namespace corvanel
