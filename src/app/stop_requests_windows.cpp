#include <windows.h>

#include "app/stop_requests.h"

namespace corvanel {
namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> reloadRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Windows has no SIGHUP: a reload is asked for through a named event, which
// `corvanel reload` (or any program) sets. Global, so an operator's
// session reaches a service's; Local where the account may not make a
// global one (an ordinary user's console caster).
constexpr const wchar_t* kReloadEventNames[] = {L"Global\\corvanel-reload",
                                                L"Local\\corvanel-reload"};
HANDLE reloadEvent = nullptr;

DWORD WINAPI waitForReloads(void*) {
  while (WaitForSingleObject(reloadEvent, INFINITE) == WAIT_OBJECT_0)
    reloadRequested.store(true);
  return 0;
}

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
  for (const wchar_t* name : kReloadEventNames) {
    // Auto-reset: each set is one reload.
    reloadEvent = CreateEventW(nullptr, FALSE, FALSE, name);
    if (reloadEvent != nullptr) break;
  }
  if (reloadEvent != nullptr) {
    HANDLE thread = CreateThread(nullptr, 0, waitForReloads, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
  return reloadRequested;
}

std::optional<std::string> requestReload() {
  for (const wchar_t* name : kReloadEventNames) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) continue;
    BOOL set = SetEvent(event);
    CloseHandle(event);
    if (set) return std::nullopt;
  }
  return std::string("no caster is running to reload (no corvanel-reload event)");
}

void requestStop() { stopRequested.store(true); }

void stopFinished() {
  if (stopDone) SetEvent(stopDone);
}

}  // namespace corvanel
