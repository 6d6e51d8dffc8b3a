// The three links under test and how each is opened: a direct TCP
// connection, socat with 2048-byte buffers, and the real corvanel binary
// with the source and the rover logged in. Each carries the same work.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "loopback.h"

namespace corvanel::bench {

enum class Mode { direct, socat, corvanel };
inline constexpr Mode kModes[] = {Mode::direct, Mode::socat, Mode::corvanel};
inline constexpr const char* kModeNames[] = {"direct", "socat", "corvanel"};

// The relay programs to start, and the folder their logs go to.
struct RelayPrograms {
  std::string corvanel;
  std::string socat;
  std::string workDir;
};

// One source connection and one rover connection, joined by a relay (or
// not, for the direct connection).
struct Link {
  Fd source;
  Fd rover;
  std::optional<Child> relay;
  Fd listener;
};

std::unique_ptr<Link> openLink(Mode mode, const RelayPrograms& programs);

}  // namespace corvanel::bench
