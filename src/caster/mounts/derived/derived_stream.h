// A derived mountpoint's link to the mountpoint its stream is made from,
// and the one rewriter that makes it for all of its rovers. A plain
// record: derived.cpp drives it.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/gnss/conversion/rtcm_rewrite.h"

namespace corvanel {

struct Mount;

struct DerivedStream {
  explicit DerivedStream(const RewriteRules& rules) : rewriter(rules) {}
  // The mountpoint it is made from; null once a reload removed that one.
  Mount* from = nullptr;
  RtcmRewriter rewriter;
  // The first invalid frame is named on the console, the rest only counted.
  bool invalidNamed = false;
  bool recordingChecked = false;
  // Its source's byte count after the last bytes it took: a count that
  // starts again means a new base, whose stream starts afresh.
  std::uint64_t fromBytes = 0;
  std::string out;  // the derived bytes of one receive, reused
};

}  // namespace corvanel
