// The caster's core: start-up, then one event loop serving both logins and
// the streams. The binary runs it until it is stopped; tests run it
// in-process on ephemeral ports and stop it through a flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <iostream>
#include <optional>
#include <ostream>

#include "caster/caster_settings.h"
#include "caster/caster_state.h"
#include "caster/mounts/service_status.h"

namespace corvanel {

class Caster {
 public:
  // The console log goes to out; a failed start-up also explains itself on
  // errors.
  Caster(const CasterSettings& settings, std::ostream& out,
         std::ostream& errors = std::cerr);
  ~Caster();
  Caster(const Caster&) = delete;
  Caster& operator=(const Caster&) = delete;

  // Opens the socket layer and both listeners, writing the banner; the exit
  // status when start-up fails.
  std::optional<int> open();
  std::uint16_t sourcePort() const;
  std::uint16_t clientPort() const;
  // Called with the caster's state in a line once it serves, then whenever
  // the line changes; set before serve.
  void observeStatus(StatusObserver observer);
  // Called with each warning and error line of the operator's log.
  void observeSevereLines(OperatorLog::SevereSink observer) {
    state_.console.setSevereSink(std::move(observer));
  }
  // 0 while the status listener is off.
  std::uint16_t statusPort() const;
  // Where a reload reads the mountpoint tables from; without it they stay
  // as the settings had them. Set before serve.
  void readTablesOnReload(
      std::function<std::optional<std::vector<MountpointSettings>>(std::string& why)>
          reader) {
    state_.readTables = std::move(reader);
  }
  // At a reload, the settings changed since the start that only a restart
  // applies (their keys); they are named in one warning. Set before serve.
  void findRestartOnlyChangesOnReload(std::function<std::vector<std::string>()> finder) {
    state_.restartOnlyChanges = std::move(finder);
  }
  // Where a reload reads the [[account]] tables from; without it they
  // stay as the settings had them. Set before serve.
  void readAccountTablesOnReload(
      std::function<std::optional<std::vector<AccountSettings>>(std::string& why)> reader) {
    state_.readAccountTables = std::move(reader);
  }
  // The wall clock accounts expire by; a test sets its own. Set before
  // serve.
  void useWallClock(std::function<std::chrono::system_clock::time_point()> now) {
    state_.accounts.now = std::move(now);
  }
  // Serves logins and the streams as peers come and go, until stop is set;
  // with no flag, for as long as the process runs. Whenever reload is set,
  // it is cleared and the caster reloads what it can, carrying on.
  void serve(const std::atomic<bool>* stop,
             std::atomic<bool>* reload = nullptr);
  // From any thread: serve() reloads what can be reloaded (the clients
  // file) at its next look at the stop flag.
  void requestReload() { reloadWanted_.store(true); }

 private:
  CasterState state_;
  std::ostream& errors_;
  std::atomic<bool> reloadWanted_{false};
};

}  // namespace corvanel
