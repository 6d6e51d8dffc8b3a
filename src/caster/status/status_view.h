// Everything the status page shows, taken from the caster's state at one
// moment as plain values: the renderers (status_render.h) are pure
// functions of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "caster/accounts/plans/usage.h"

namespace corvanel {

struct CasterState;

struct RtcmTypeView {
  unsigned type = 0;
  std::uint64_t frames = 0;
  std::optional<double> intervalSeconds;  // from the second frame on
};

struct StationView {
  unsigned id = 0;
  unsigned message = 0;  // 1005 or 1006
  double x = 0, y = 0, z = 0;
  double latitude = 0, longitude = 0, height = 0;
  double antennaHeight = 0;
};

struct SourceView {
  bool connected = false;
  std::string address, mountpoint, agent, ntripVersion, since;
  bool tls = false;
  std::uint64_t bytes = 0;
  double bytesPerSecond = 0;  // over the last 10 s
  double lastByteAgeSeconds = 0;
  std::uint64_t frames = 0;
  std::uint64_t crcErrors = 0;
  std::uint64_t bytesOutsideFrames = 0;
  // The stream was taken for not RTCM: the scanner is not looking for now.
  bool rtcmResting = false;
  std::uint64_t bytesNotScanned = 0;
  std::vector<RtcmTypeView> types;
  std::optional<StationView> station;
};

struct GgaView {
  int fixQuality = 0;
  int satellites = 0;
  bool hasPosition = false;
  double latitude = 0, longitude = 0, height = 0;
  double ageSeconds = 0;
};

// A nearest-base pool's rover: the member it is served and how it got there.
struct PoolRoverView {
  std::string servedBy;  // empty: none
  std::optional<double> distanceKm;
  bool byDefault = false;
  bool tooFar = false;
  std::uint64_t switches = 0;
};

struct RoverView {
  std::string address, user, mountpoint, agent, ntripVersion, since;
  // The declared mountpoint it is on; empty without a sources file.
  std::string stream;
  bool tls = false;
  std::uint64_t bytesSent = 0;
  std::uint64_t queueBytes = 0;
  std::optional<GgaView> gga;
  std::uint64_t ggaSentences = 0;
  std::uint64_t nmeaChecksumErrors = 0;
  std::uint64_t nmeaMalformed = 0;
  std::optional<double> baselineKm;
  std::optional<PoolRoverView> pool;
};

struct RecordingView {
  std::string mountpoint, currentFile, lastError;
  std::uint64_t bytesWritten = 0, bytesLost = 0;
  bool failing = false;
};

// A relayed mountpoint's link to the caster it pulls from; never its
// credentials.
struct RelayView {
  std::string upstream;  // "host:port/MOUNT"
  // "idle", "connecting", "streaming", "backing off" or "refused".
  std::string state;
  std::string since;  // streaming since (UTC, ISO 8601)
  std::string until;  // backing off or refused until
  std::string why;    // the last failure
  bool onDemand = true;
  std::uint64_t bytes = 0;
  std::uint64_t reconnects = 0;
};

// A derived mountpoint: what it is made from, and what it left out of
// that stream as not fit to hand on.
struct DerivedView {
  std::string from;
  std::string messages;  // "as sent", "msm4" or "legacy"
  std::uint64_t framesTaken = 0;
  std::uint64_t crcErrors = 0;
  std::uint64_t undecodable = 0;
};

struct PoolMemberView {
  std::string name;
  bool live = false;
  bool placed = false;
  double latitude = 0, longitude = 0;
  std::size_t servedRovers = 0;
};

// A nearest-base pool: its members as they stand and where it is listed.
struct PoolView {
  std::vector<PoolMemberView> members;
  std::uint64_t switches = 0;
};

// One mountpoint: declared by the sources file, or the one unnamed
// mountpoint without it.
struct MountView {
  std::string name;  // empty: no sources file
  SourceView source;
  std::size_t rovers = 0;
  std::uint64_t sourceLogins = 0;  // since the caster started
  // While no base is on it: since when (UTC, ISO 8601) and for how long.
  std::string downSince;
  double downSeconds = 0;
  // Its bytes a minute over the last hour, oldest first.
  std::vector<std::uint64_t> minuteBytes;
  std::optional<RelayView> relay;
  std::optional<DerivedView> derived;
  std::optional<PoolView> pool;
};

struct FailedLoginView {
  std::string side, reason;
  std::uint64_t count = 0;
};

struct DropView {
  std::string time;  // UTC, ISO 8601
  std::string user, address, mountpoint, reason;
};

struct AccountView {
  std::string user;
  std::size_t connections = 0;
  std::string lastSeen;  // UTC, ISO 8601; empty: not since the caster started
  // Its [[account]] table's: the last UTC day it may log in (empty: none),
  // and whether it is switched off.
  std::string expires;
  bool disabled = false;
};

// One account's use on one UTC day, for billing.
struct UsageView {
  std::string day;  // "2027-01-03"
  std::string account;
  std::uint64_t bytes = 0;
  std::uint64_t seconds = 0;
};

// A source login that waits while the current source is live.
struct WaitingSourceView {
  std::string address;
  double waitedSeconds = 0;
  std::string mountpoint;  // empty: no sources file
};

struct EventView {
  std::string time;  // UTC, ISO 8601
  std::string text;
};

// Complete logins waiting for their test, on both sides, and the bound of
// their queue: each holds its connection's record with its request buffer.
struct LoginQueueView {
  std::size_t waiting = 0;
  std::size_t mostPerSide = 0;
  std::uint64_t bytesEach = 0;
};

struct StatusView {
  std::string version;
  std::string started;  // UTC, ISO 8601
  double uptimeSeconds = 0;
  std::uint16_t sourcePort = 0, clientPort = 0, statusPort = 0;
  // 0 while that TLS port is off.
  std::uint16_t tlsSourcePort = 0, tlsClientPort = 0;
  bool statusTls = false;
  // Name and value of each limit the caster runs with, in a fixed order.
  std::vector<std::pair<std::string, long long>> limits;
  LoginQueueView loginQueue;
  // The first mountpoint's source: without a sources file, the one there is.
  SourceView source;
  // In name order; only while CasterState::declaredMounts(), so a view with
  // none listed is one of a caster without declared mountpoints.
  std::vector<MountView> mounts;
  bool declaredMounts() const { return !mounts.empty(); }
  std::vector<RoverView> rovers;
  // Each recorded mountpoint while record_dir is set.
  bool recording = false;
  std::vector<RecordingView> recordings;
  std::vector<WaitingSourceView> waitingSources;
  std::vector<FailedLoginView> failedLogins;
  std::vector<DropView> drops;  // oldest first
  std::vector<std::pair<std::string, std::uint64_t>> dropsByReason;
  // The accounts file's accounts by name, then the settings' account.
  std::vector<AccountView> accounts;
  // The last 31 days, oldest first, accounts by name within a day.
  std::vector<UsageView> usage;
  std::vector<EventView> events;  // oldest first
};

// Each account's usage as it stands now, the connected rovers' time and
// bytes up to this moment included.
UsageBook currentUsage(const CasterState& state);

// The view of the state now.
StatusView collectStatus(const CasterState& state);

// "2026-12-15T16:09:26Z"
std::string utcText(std::int64_t secondsSinceEpoch);

}  // namespace corvanel
