// The operator's requests to stop the caster: SIGINT and SIGTERM (Ctrl-C,
// systemctl stop) on POSIX; Ctrl-C, Ctrl-Break, closing the console window
// and system shut-down on Windows. Each platform's file
// (stop_requests_posix.cpp, stop_requests_windows.cpp) turns them into one
// flag that the caster polls, so it can close its connections and say it
// stopped instead of being killed mid-line.
//
// A request to reload (SIGHUP, systemctl reload; on Windows the
// corvanel-reload event or the service's paramchange control) is a flag of
// its own that the caster clears as it acts on it.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace corvanel {

// Installs the handlers; from then on a stop request sets the flag returned
// (and nothing else). On POSIX a second SIGINT or SIGTERM ends the process
// at once, in case the clean stop is stuck.
const std::atomic<bool>& catchStopRequests();

// Installs the handler for reload requests; from then on a request sets
// the flag returned. On POSIX a closed terminal's SIGHUP therefore no longer
// ends the caster, nor does a closed reader of its standard output (SIGPIPE
// is ignored: the failed write is the console's to ignore).
std::atomic<bool>& catchReloadRequests();

// Asks a running caster to reload, as an operator's command: on POSIX
// that is kill -HUP, so the reason it cannot; on Windows it sets the
// event. The reason when nothing was asked.
std::optional<std::string> requestReload();

// Asks this process's caster to stop, as a stop request would (the
// Windows service's stop control).
void requestStop();

// Says the clean stop is done: the connections are closed and the line is
// written. Windows ends a process as soon as its handler for a closing
// console returns, so that handler waits for this (a few seconds at most).
void stopFinished();

}  // namespace corvanel
