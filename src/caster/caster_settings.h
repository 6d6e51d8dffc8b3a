// The values the caster runs with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/gnss/conversion/rtcm_rewrite.h"
#include "protocol/gnss/nearest_choice.h"

namespace corvanel {

// A value kept apart, made when first written: most mountpoints have no
// such part, and ten thousand of them stay small. Read while empty, it is
// the part's defaults. Copies are copies.
template <typename T>
class OnHeap {
 public:
  OnHeap() = default;
  OnHeap(const OnHeap& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OnHeap(OnHeap&&) noexcept = default;
  OnHeap& operator=(const OnHeap& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OnHeap& operator=(OnHeap&&) noexcept = default;

  const T& operator*() const { return value_ ? *value_ : defaults(); }
  const T* operator->() const { return &**this; }
  T& operator*() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  T* operator->() { return &**this; }

 private:
  static const T& defaults() {
    static const T kDefaults{};
    return kDefaults;
  }
  std::unique_ptr<T> value_;
};

// One [[mountpoint]] table of the config file: what the operator fixes for
// one mountpoint, beside what its base sends.
struct MountpointSettings {
  std::string name;
  // Accounts allowed on it; absent: every account.
  std::optional<std::vector<std::string>> rovers;
  // Rovers on it at once; 0: only the caster-wide max_clients.
  std::size_t maxClients = 0;
  // Sourcetable fields; an empty text or an absent value leaves the field
  // to the base's STR header and the stream.
  std::string identifier;
  std::string format;
  std::string formatDetails;
  std::string navigationSystems;
  std::string network;
  std::string country;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<bool> nmea;
  // Whether its stream is recorded when record_dir is set; absent: yes.
  std::optional<bool> record;

  // A relayed mountpoint takes its stream from another caster's
  // mountpoint ("http://HOST:PORT/MOUNT") instead of from a base; empty:
  // a base's mountpoint.
  std::string upstream;
  std::string upstreamUser;
  // A file holding only the upstream's password, readable by no one else;
  // the password itself is never in the settings.
  std::string upstreamPasswordFile;
  // PEM certificates an https upstream is checked against; empty: the
  // system's.
  std::string upstreamCaFile;
  // 2: NTRIP 2.0 (HTTP/1.1); 1: NTRIP 1.0.
  int upstreamNtrip = 2;
  // Latitude, longitude (degrees) and height (m) reported upstream in a
  // GGA sentence; absent: the latest position one of its rovers sent.
  std::optional<std::array<double, 3>> upstreamPosition;
  // Connected only while rovers want the stream; false: always.
  bool onDemand = true;
  // No byte from the upstream for this long counts as a stall.
  int upstreamQuietSeconds = 30;

  // A nearest-base pool serves each rover the nearest live member of
  // these mountpoints ("*": every one with a known position); empty: not a
  // pool.
  std::vector<std::string> nearest;
  NearestRules nearestRules;

  bool relayed() const { return !upstream.empty(); }

  // A derived mountpoint's stream is made from this mountpoint's as it
  // arrives, rewritten by the rules; empty: its stream is its own.
  std::string from;
  OnHeap<RewriteRules> rewrite;

  bool derived() const { return !from.empty(); }
  bool pool() const { return !nearest.empty(); }
};

// One [[account]] table of the config file: what an account of the clients
// file may do beyond logging in. An account without one may use every
// mountpoint that allows it, as often as it likes, for ever.
struct AccountSettings {
  std::string name;
  // The table's line in the config file, so a problem found once the files
  // are read can still name it.
  std::size_t line = 0;
  // Mountpoints it may use; absent: every one (a mountpoint's own rovers
  // list still applies).
  std::optional<std::vector<std::string>> mountpoints;
  // Connections at once; 0: no limit.
  std::size_t maxConnections = 0;
  // The last UTC day it may log in ("2027-06-30"), and the moment that day
  // ends in seconds since 1970; empty: it does not expire.
  std::string expires;
  std::int64_t expiresAt = 0;
  bool disabled = false;
};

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
  // What may wait unsent in a rover's kernel buffer, so that what the rover
  // has not taken shows in the queue below rather than hiding in the kernel
  // (autotuning lets the buffer grow to megabytes). Only the unsent bytes
  // are bounded where the system allows it: a fast rover keeps its whole
  // window in flight.
  int roverUnsentBytes = 16384;
  // What the rover has not taken yet, beyond its kernel buffer. While it is
  // full the source is not read, so no byte is lost.
  std::size_t roverQueueBytes = 65536;
  // Of what a source sends while no rover is there, only the latest this
  // many bytes (about 10 s of RTCM) are kept for the next rover.
  std::size_t sourceBacklogBytes = 16384;
  // Failed login tests allowed a second on each side, over all its
  // connections, so guessing a secret stays slow.
  int failedTestsPerSecond = 10;
  // Addresses both listeners bind to; "::" is IPv6 and IPv4 together.
  std::vector<std::string> bindAddresses{"0.0.0.0"};
  // Rovers served at once.
  std::size_t maxClients = 1;
  // Rover accounts in htpasswd form (user:crypt-hash); empty: none.
  std::string clientsFile;
  // Declared mountpoints and their source passwords, one MOUNT:crypt-hash
  // line each; empty: one source with sourcePassword, any mountpoint.
  std::string sourcesFile;
  // The config file's [[mountpoint]] tables, in the file's order.
  std::vector<MountpointSettings> mountpoints;
  // Login slots one address may hold on a side, and the failed tests it
  // may cost a second, inside the side's budget above.
  std::size_t maxLoginsPerAddress = 4;
  int failedTestsPerAddressPerSecond = 2;
  // Balancers ("ADDR" or "ADDR/PREFIX") whose connections begin with a
  // PROXY protocol header naming the peer, whose address then counts.
  std::vector<std::string> trustedProxies;
  // The status listener: 0 is off.
  std::uint16_t statusPort = 0;
  std::string statusBind = "127.0.0.1";
  // The TLS listeners beside the plain ones, on the same bind addresses:
  // 0 is off. They serve what the plain ports serve.
  std::uint16_t tlsSourcePort = 0;
  std::uint16_t tlsClientPort = 0;
  // PEM: the certificate's full chain, and its private key, which others
  // must not be able to read. Read again on a reload.
  std::string tlsCertificate;
  std::string tlsKey;
  // The status listener speaks TLS with the same certificate.
  bool statusTls = false;
  // The console's form: the classic console, or the operator's log.
  enum class LogStyle { classic, operatorLog };
  LogStyle logStyle = LogStyle::classic;
  // The operator's log goes to journald (main sees JOURNAL_STREAM): lines
  // carry their priority instead of a time.
  bool logToJournal = false;
  std::string sourcePassword;
  std::string clientUser;
  std::string clientPassword;
  // Where each mountpoint's stream is recorded, one file an hour; empty:
  // nothing is recorded.
  std::string recordDir;
  // Recorded files older than this many days are removed; 0 keeps them all.
  int recordKeepDays = 30;
  // What waits in memory for a slow disk before the recording loses bytes.
  std::size_t recordQueueBytes = 1 << 20;
  // HTTP Basic password (user admin) the status listener asks for.
  std::string statusPassword;
  // The config file, for the lines about its tables that the caster finds
  // wrong once it has read the other files; empty: none.
  std::string configFile;
  // The config file's [[account]] tables, in the file's order.
  std::vector<AccountSettings> accounts;
  // Whether a sourcetable request without credentials lists the
  // mountpoints; false: only a login's own list is shown.
  bool sourcetablePublic = true;
  // Where the caster keeps what it must remember across restarts (each
  // account's usage); empty: nothing is kept.
  std::string stateDir;
  // Relayed mountpoints: an on-demand upstream closes this long after its
  // last rover left; a failed one is tried again after a delay that
  // doubles from the first to the longest, with jitter, and is never
  // shorter than the one after a refusal (public casters ban clients that
  // retry faster). Not the operator's to set: tests shorten them.
  int relayIdleCloseMs = 30000;
  int relayRetryFirstMs = 2000;
  int relayRetryLongestMs = 120000;
  int relayRetryAfterRefusalMs = 10000;
};

// The caster for one rover, the default: its one rover may hold its source
// back rather than lose bytes (see sourceMayWaitForRover), the banner says
// so, and the listeners keep the backlog they were given.
inline bool servesOneRover(const CasterSettings& settings) { return settings.maxClients == 1; }


}  // namespace corvanel
