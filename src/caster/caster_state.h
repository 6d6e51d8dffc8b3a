// Everything the handlers share for the whole run: the mountpoints and the
// services every handler reaches (the loop, the console, the listeners, the
// accounts, the workers). The handlers include it; it includes only the
// records it holds, never a handler.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caster/caster_settings.h"
#include "caster/accounts/client_accounts.h"
#include "caster/console/console.h"
#include "caster/listeners.h"
#include "caster/logins/login_state.h"
#include "caster/observation.h"
#include "caster/status/status_state.h"
#include "caster/recording/recorder.h"
#include "caster/mounts/mount.h"
#include "caster/mounts/rovers.h"
#include "net/closing_sends.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "net/resolver.h"
#include "net/tls/tls.h"
#include "protocol/chunk_decoder.h"
#include "protocol/ntrip2.h"
#include "protocol/parsed_request.h"

namespace corvanel {

// Called with the line once both listeners are up (the caster is ready),
// then whenever it changes.
using StatusObserver = std::function<void(const std::string& status)>;

struct CasterState {
  CasterState(const CasterSettings& casterSettings, std::ostream& out)
      : settings(casterSettings),
        console(out, casterSettings.logStyle, casterSettings.logToJournal),
        sourceLogins(casterSettings.failedTestsPerSecond,
                     casterSettings.failedTestsPerAddressPerSecond),
        clientLogins(casterSettings.failedTestsPerSecond,
                     casterSettings.failedTestsPerAddressPerSecond),
        status(casterSettings.failedTestsPerSecond,
               casterSettings.failedTestsPerAddressPerSecond),
        relaying(std::any_of(casterSettings.mountpoints.begin(),
                             casterSettings.mountpoints.end(),
                             [](const MountpointSettings& table) { return table.relayed(); })) {}

  const CasterSettings& settings;
  Console console;
  EventLoop loop;
  // Answers on their way out before their connection closes: the
  // sourcetable, a refusal's body, the status page.
  ClosingSends answers{loop};
  ListenerSet listeners;
  // In the sources file's order (by name); never empty once open.
  std::vector<std::unique_ptr<Mount>> mounts;
  SourceTest sourceTest;
  // One wake's receives from a source, each of up to 2048 bytes, back to
  // back, plus a terminating zero byte.
  std::array<char, kSourceReceivesPerWake * 2048 + 1> recvBuffer{};
  // A fan-out's sends and their rovers, kept from chunk to chunk so a
  // thousand rovers cost no allocation each time.
  std::vector<BatchedSend> fanoutSends;
  std::vector<Rover*> fanoutRovers;
  LoginSide sourceLogins;
  LoginSide clientLogins;
  ClientAccounts accounts;
  // Every mountpoint's rovers.
  RoverList rovers;
  // Which "waitting ... connected" lines stand: each is written once when
  // its side starts waiting for a peer.
  bool sourceWaitShown = false;
  bool clientWaitShown = false;
  // Told the caster's state in a line for a service manager, and the
  // line it was told last.
  StatusObserver statusObserver;
  std::string statusReported;
  Observations observed;
  StatusState status;
  // Reads the mountpoint tables afresh at a reload; unset, the settings'
  // tables stand. Nothing (with why) when they cannot be used.
  std::function<std::optional<std::vector<MountpointSettings>>(std::string& why)>
      readTables;
  // The keys of settings changed since the start that a reload does not
  // apply; unset, none are looked for.
  std::function<std::vector<std::string>()> restartOnlyChanges;
  // Where a reload reads the [[account]] tables from; unset, they stay.
  std::function<std::optional<std::vector<AccountSettings>>(std::string& why)>
      readAccountTables;

  // Whether some mountpoints are relayed from other casters.
  const bool relaying;
  RelayHooks relayHooks;
  // Set when some mountpoints are nearest-base pools.
  PoolHooks poolHooks;
  // The whole frames of one receive from a member serving pool rovers.
  std::string poolFrames;
  // Looks up the upstreams' host names off the loop, while relaying.
  std::unique_ptr<Resolver> resolver;

  // Whether mountpoints are declared: each with its own source password,
  // or relayed from another caster.
  bool declaredMounts() const { return !settings.sourcesFile.empty() || relaying; }
  // Whether a new rover on an RTCM stream starts with the base's station
  // messages and recent whole frames instead of the raw backlog. The caster
  // for one rover keeps the classic stream, byte for byte.
  bool firstFixStarts() const { return declaredMounts() || settings.maxClients > 1; }

  // The TLS ports' certificate and key; a reload replaces it, and the
  // connections made with the old one keep it while they last.
  std::shared_ptr<TlsContext> tls;
  // While record_dir is set.
  std::unique_ptr<Recorder> recorder;
};

}  // namespace corvanel
