// The Markdown table the run ends with: the median of every figure for each
// kind of link, the relayed ones also as a ratio to the direct connection.
#pragma once

#include <vector>

#include "measure.h"

namespace corvanel::bench {

// samples[mode]: every repetition's Sample for that kind of link.
void printTable(const std::vector<Sample> (&samples)[3], int reps);

}  // namespace corvanel::bench
