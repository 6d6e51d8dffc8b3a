#include <signal.h>

#include <initializer_list>

#include "app/stop_requests.h"

namespace corvanel {
namespace {

// Set from a signal handler, so it has to be lock-free.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<bool> reloadRequested{false};

void onStopSignal(int) { stopRequested.store(true); }
void onReloadSignal(int) { reloadRequested.store(true); }

}  // namespace

const std::atomic<bool>& catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a console write that the signal interrupts resumes rather
  // than failing the stream. SA_RESETHAND: the next signal has its default
  // effect, so a second Ctrl-C still ends a stop that hangs.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
  return stopRequested;
}

std::atomic<bool>& catchReloadRequests() {
  struct sigaction action {};
  action.sa_handler = onReloadSignal;
  sigemptyset(&action.sa_mask);
  // Every SIGHUP is a request of its own: the handler stays.
  action.sa_flags = static_cast<int>(SA_RESTART);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return reloadRequested;
}

void stopFinished() {}

std::optional<std::string> requestReload() {
  return std::string("reload a caster with kill -HUP or systemctl reload corvanel");
}

void requestStop() { stopRequested.store(true); }

}  // namespace corvanel
