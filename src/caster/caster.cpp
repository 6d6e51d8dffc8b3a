#include "caster/caster.h"

#include "caster/account_watch.h"
#include "caster/usage_state.h"

#include <algorithm>
#include <string>
#include <thread>

#include "caster/accounts/accounts_platform.h"
#include "caster/logins/login.h"
#include "caster/mounts/mounts.h"
#include "caster/mounts/recording.h"
#include "caster/mounts/waits.h"
#include "caster/relays/relays.h"
#include "caster/nearest/pools.h"
#include "caster/reload.h"
#include "caster/status/status_http.h"
#include "protocol/gnss/rtcm.h"

namespace corvanel {
namespace {

// How often the loop looks at the stop and reload flags.
constexpr std::chrono::milliseconds kStopPollInterval(100);
// With nothing due and nothing to stop it, the loop still wakes now and
// then; it costs nothing.
constexpr std::chrono::milliseconds kLongestWait(60000);
// A wait that fails (it should not) is not retried in a tight loop.
constexpr std::chrono::milliseconds kFailedWaitPause(100);
// How often the operator's log looks for summaries that are due.
constexpr std::chrono::seconds kLogFlushInterval(1);

void sampleEveryMinute(CasterState& state) {
  state.loop.addTimer(Clock::now() + std::chrono::minutes(1), [&state] {
    sampleMinute(state);
    sampleEveryMinute(state);
  });
}

void flushLogEverySecond(CasterState& state) {
  state.loop.addTimer(Clock::now() + kLogFlushInterval, [&state] {
    state.console.flushDue();
    flushLogEverySecond(state);
  });
}

constexpr int kBadAccountsStatus = 2;

// Reads the clients file, if any, and starts the thread that tests its
// passwords; the exit status when the file cannot be used.
std::optional<int> openAccounts(CasterState& state, std::ostream& errors) {
  const std::string& path = state.settings.clientsFile;
  if (path.empty()) return std::nullopt;
  AccountsLoad load = loadAccountsFile(path);
  if (load.error) {
    // The key too: a wrong path may have come from the command line, the
    // config file or the unit's drop-in.
    errors << "corvanel: clients_file " << *load.error << std::endl;
    return kBadAccountsStatus;
  }
  state.accounts.byUser = std::move(load.accounts);
  return std::nullopt;
}

// Reads the sources file, if any, checks the mountpoint tables against it
// and the accounts, and makes the mountpoints; the exit status when they
// cannot be used.
std::optional<int> openSources(CasterState& state, std::ostream& errors) {
  const std::string& path = state.settings.sourcesFile;
  Accounts sources;
  if (!path.empty()) {
    AccountsLoad load = loadSourcesFile(path);
    if (load.error) {
      errors << "corvanel: sources_file " << *load.error << std::endl;
      return kBadAccountsStatus;
    }
    sources = std::move(load.accounts);
  }
  if (std::optional<std::string> problem = mountTablesProblem(
          state.settings.mountpoints, !path.empty(), sources, state.accounts.byUser,
          state.settings.clientUser)) {
    errors << "corvanel: " << *problem << std::endl;
    return kBadAccountsStatus;
  }
  const std::vector<AccountSettings>& tables = state.settings.accounts;
  if (std::optional<std::string> problem =
          accountTablesMisfit(state.settings, tables, state.accounts.byUser, sources,
                              state.settings.mountpoints)) {
    errors << "corvanel: " << *problem << std::endl;
    return kBadAccountsStatus;
  }
  state.accounts.rules = accountRules(tables);
  openMounts(state, sources, state.settings.mountpoints);
  return std::nullopt;
}

// Passwords are hashed off the loop whenever a file holds hashes.
std::optional<int> startPasswordWorker(CasterState& state, std::ostream& errors) {
  const CasterSettings& settings = state.settings;
  if (settings.clientsFile.empty() && settings.sourcesFile.empty()) return std::nullopt;
  // A hash a core: a fleet reconnecting after a restart is tested as fast
  // as the machine can.
  state.accounts.worker = std::make_unique<PasswordWorker>(
      passwordMatchesHash, std::max(1u, std::thread::hardware_concurrency()));
  if (state.accounts.worker->valid()) return std::nullopt;
  errors << "corvanel: cannot start testing passwords (no wake-up pipe)" << std::endl;
  return kBadAccountsStatus;
}

// The banner's limits: without a sources file, today's line.
BannerLimits bannerLimits(const CasterState& state) {
  const std::size_t most = state.settings.maxClients;
  if (!state.declaredMounts()) return BannerLimits{most, 1, {}};
  std::size_t perSource = 0;
  for (const auto& mount : state.mounts) {
    const std::size_t own = mount->table.maxClients;
    perSource = std::max(perSource, own == 0 ? most : std::min(own, most));
  }
  BannerLimits limits{perSource, state.mounts.size(), {}};
  for (const auto& mount : state.mounts) limits.mountpoints.push_back(mount->name);
  return limits;
}

constexpr int kBadTlsStatus = 2;

// Loads the certificate and key when a TLS port or the status page's TLS
// asks for them; the exit status when they cannot be used.
std::optional<int> openTls(CasterState& state, std::ostream& errors) {
  const CasterSettings& settings = state.settings;
  if (!settings.tlsSourcePort && !settings.tlsClientPort && !settings.statusTls)
    return std::nullopt;
  if (!tlsAvailable()) {
    errors << "corvanel: tls_source_port, tls_client_port, status_tls: "
           << loadTlsContext({}, {}).error << std::endl;
    return kBadTlsStatus;
  }
  if (settings.tlsCertificate.empty() || settings.tlsKey.empty()) {
    errors << "corvanel: TLS needs both tls_certificate and tls_key" << std::endl;
    return kBadTlsStatus;
  }
  TlsLoad load = loadTlsContext(settings.tlsCertificate, settings.tlsKey);
  if (!load.context) {
    errors << "corvanel: " << load.error << std::endl;
    return kBadTlsStatus;
  }
  state.tls = std::move(load.context);
  return std::nullopt;
}

}  // namespace

Caster::Caster(const CasterSettings& settings, std::ostream& out,
               std::ostream& errors)
    : state_(settings, out), errors_(errors) {
  state_.accounts.errors = &errors;
}

Caster::~Caster() {
  closeRelays(state_);
  closeLogins(state_);
  closeStatus(state_);
  state_.answers.closeAll();
  for (const auto& mount : state_.mounts) closeSocket(mount->handle);
  for (const auto& rover : state_.rovers) closeSocket(rover->login.handle);
  closeListeners(state_.listeners);
}

std::optional<int> Caster::open() {
  if (std::optional<int> status = openAccounts(state_, errors_)) return status;
  if (std::optional<int> status = openSources(state_, errors_)) return status;
  if (std::optional<int> status = openRelays(state_, errors_)) return status;
  if (std::optional<int> status = startPasswordWorker(state_, errors_)) return status;
  if (std::optional<int> status = openTls(state_, errors_)) return status;
  if (std::optional<int> status = openRecording(state_, errors_)) return status;
  if (std::optional<int> status = openUsage(state_, errors_)) return status;
  if (std::optional<int> failed =
          openListeners(state_.settings, bannerLimits(state_), state_.console,
                        errors_, state_.listeners))
    return failed;
  return openStatusListener(state_, errors_);
}

std::uint16_t Caster::statusPort() const {
  return localPort(state_.status.listener);
}

std::uint16_t Caster::sourcePort() const {
  const auto& sockets = state_.listeners.sources;
  return sockets.empty() ? 0 : localPort(sockets.front());
}

std::uint16_t Caster::clientPort() const {
  const auto& sockets = state_.listeners.clients;
  return sockets.empty() ? 0 : localPort(sockets.front());
}

void Caster::observeStatus(StatusObserver observer) {
  state_.statusObserver = std::move(observer);
}

void Caster::serve(const std::atomic<bool>* stop, std::atomic<bool>* reload) {
  // Nothing is accepted yet; the log shows that as handle 0.
  state_.console.report(handleEvent("sclientM:", 0));
  state_.console.report(handleEvent("sclientS:", 0));
  startLogins(state_);
  startStatus(state_);
  logRecordingNotes(state_);
  showWaits(state_);
  startRelays(state_);
  startPools(state_);
  watchAccountExpiry(state_);
  startUsage(state_);
  if (state_.console.operatorStyle()) {
    // The messages of the source that sent the mountpoint's minute of
    // bytes; a new source starts its own count. The unnamed mountpoint is
    // the only one.
    state_.console.setMountDetail([this](std::string_view name) {
      const Mount* mount = findMount(state_, name);
      if (!mount) return std::string();
      const std::string types = formatDetails(mount->source.figures.rtcm.types());
      return types.empty() ? std::string() : "RTCM " + types;
    });
    flushLogEverySecond(state_);
  }
  if (state_.declaredMounts()) sampleEveryMinute(state_);
  const auto slice = stop || reload ? kStopPollInterval : kLongestWait;
  // A fast source makes a line per receive: one write per wake for all.
  state_.console.holdLines(true);
  while (!(stop && stop->load())) {
    if (reload && reload->exchange(false)) reloadRequested(state_);
    state_.console.releaseLines();
    if (!state_.loop.runOnce(slice)) std::this_thread::sleep_for(kFailedWaitPause);
    if (reloadWanted_.exchange(false)) reloadRequested(state_);
  }
  state_.console.holdLines(false);
  // What the recording holds is on the disk before serve returns, and so
  // is the usage.
  closeRecording(state_);
  stopUsage(state_);
  state_.console.flushAll();
}

}  // namespace corvanel
