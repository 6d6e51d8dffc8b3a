// What a relay process costs the machine, read from /proc (which is why the
// benchmark is Linux only).
#pragma once

#include <sys/types.h>

namespace corvanel::bench {

// The relay's footprint, read from /proc.
struct Footprint {
  double cpuSeconds = 0;
  long peakRssKiB = 0;
};

Footprint footprintOf(pid_t pid);

}  // namespace corvanel::bench
