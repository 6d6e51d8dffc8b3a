#include <windows.h>

#include "app/stop_requests.h"

namespace corvanel {
namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Set by stopFinished; a handler for a closing console waits on it.
HANDLE stopDone = nullptr;

// The system ends the process when the handler of a closing console
// returns, and after 5 s at the latest; the caster stops within a fraction
// of a second, so this leaves it ample time and stays below that limit.
constexpr DWORD kCloseWaitMilliseconds = 4000;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopRequested.store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopRequested.store(true);
      if (stopDone) WaitForSingleObject(stopDone, kCloseWaitMilliseconds);
      return TRUE;
    default:
      // A log-off keeps the system's handling, as before: the event does
      // not say whose session ends.
      return FALSE;
  }
}

}  // namespace

const std::atomic<bool>& catchStopRequests() {
  stopDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return stopRequested;
}

std::atomic<bool>& catchReloadRequests() {
  // Never set: Windows has no reload request.
  static std::atomic<bool> never{false};
  return never;
}

void stopFinished() {
  if (stopDone) SetEvent(stopDone);
}

}  // namespace corvanel
