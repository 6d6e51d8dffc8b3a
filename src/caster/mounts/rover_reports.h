// Where what a rover sends upstream goes once its rate has let it through
// (its rate is bounded in stream.cpp): its position reports are read for the
// status page, and a relayed mountpoint passes the latest on to the caster
// it pulls from; a base serves every rover alike, so they change nothing
// else.
#pragma once

#include <cstddef>

namespace corvanel {

struct CasterState;
struct Rover;

void takeReports(CasterState& state, Rover& rover, const char* data,
                  std::size_t size);

}  // namespace corvanel
