// How the benchmark gives up: a step that cannot go on throws, and main
// prints the reason with the folder that holds the relays' logs.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvanel::bench {

[[noreturn]] inline void fail(const std::string& what) {
  throw std::runtime_error(what);
}

inline std::string errnoText() { return std::strerror(errno); }

}  // namespace corvanel::bench
