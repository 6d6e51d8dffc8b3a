// The values the caster runs with, and where the operator's credentials
// come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {

constexpr const char* kVersion = "0.1.1";

struct CasterSettings {
  std::uint16_t sourcePort = 1102;
  std::uint16_t clientPort = 1103;
  int listenBacklog = 5;
  int recvChunkSize = 2048;
  std::uint8_t socketVersionMajor = 2;
  std::uint8_t socketVersionMinor = 2;
  // A peer that has not logged in this long after its accept is dropped, so
  // an idle or half-sent connection cannot hold a side's only slot.
  int loginTimeoutSeconds = 30;
  // A rover whose queue has not emptied for this long is dropped: it has
  // stopped reading, or its link is slower than the stream and it would
  // only get ever older corrections.
  int sendTimeoutSeconds = 30;
  // Connections logging in at once on each side; one more closes the one
  // that has been logging in longest, so idle or half-sent connections
  // cannot keep the real peer out.
  std::size_t maxLoginsPerSide = 16;
  // A source that has sent nothing for this long may be replaced by a new
  // source's login; RTCM bases send every second.
  int sourceQuietSeconds = 5;
  // Data the rover has not acknowledged for this long ends its connection,
  // so a vanished mobile link is noticed while data is in flight.
  int roverUnackedSeconds = 20;
  // The rover's kernel send buffer is kept small, so that what the rover has
  // not taken shows in the queue below rather than hiding in the kernel
  // (autotuning lets it grow to megabytes).
  int roverSendBufferBytes = 16384;
  // The rover connection's largest segment, Ethernet's. Loopback's own is
  // 64 KiB: with the small buffer above, less than two segments would be in
  // flight, and each burst would stall on the rover's delayed
  // acknowledgement (measured: 2 MiB/s instead of over 60).
  int roverSegmentBytes = 1460;
  // What the rover has not taken yet, beyond its kernel buffer. While it is
  // full the source is not read, so no byte is lost.
  std::size_t roverQueueBytes = 65536;
  // Of what a source sends while no rover is there, only the latest this
  // many bytes (about 10 s of RTCM) are kept for the next rover.
  std::size_t sourceBacklogBytes = 16384;
  // Failed login tests allowed a second on each side, over all its
  // connections, so guessing a secret stays slow.
  int failedTestsPerSecond = 10;
  std::string sourcePassword;
  std::string clientUser;
  std::string clientPassword;
};

// Environment variables the credentials are read from.
constexpr const char* kSourcePasswordVariable = "CORVANEL_SOURCE_PASSWORD";
constexpr const char* kClientUserVariable = "CORVANEL_CLIENT_USER";
constexpr const char* kClientPasswordVariable = "CORVANEL_CLIENT_PASSWORD";

enum class CredentialKind { sourcePassword, clientUser, clientPassword };

// Why a credential value cannot be used, or nothing when it can.
std::optional<std::string> credentialProblem(const std::string& value,
                                             CredentialKind kind);

struct CredentialSources {
  // Returns the variable's value, or nothing when it is not set.
  std::function<std::optional<std::string>(const char* name)> environment;
  // Asks the operator at the terminal (without echo for secrets); nothing
  // when there is no terminal to ask at.
  std::function<std::optional<std::string>(const std::string& prompt,
                                           bool secret)>
      ask;
};

// Fills the three credentials of the settings. Returns one line for
// standard error per variable that is not set, empty or unusable, in the
// order above, so the operator can mend them all at once; nothing when all
// three can be used. No line contains a credential.
std::vector<std::string> loadCredentials(CasterSettings& settings,
                                         const CredentialSources& sources);

}  // namespace corvanel
