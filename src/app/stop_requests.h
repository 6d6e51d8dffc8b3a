// The operator's requests to stop the caster: SIGINT and SIGTERM (Ctrl-C,
// systemctl stop) on POSIX; Ctrl-C, Ctrl-Break, closing the console window
// and system shut-down on Windows. Each platform's file
// (stop_requests_posix.cpp, stop_requests_windows.cpp) turns them into one
// flag that the caster polls, so it can close its connections and say it
// stopped instead of being killed mid-line.
#pragma once

#include <atomic>

namespace corvanel {

// Installs the handlers; from then on a stop request sets the flag returned
// (and nothing else). On POSIX a second SIGINT or SIGTERM ends the process
// at once, in case the clean stop is stuck.
const std::atomic<bool>& catchStopRequests();

// Says the clean stop is done: the connections are closed and the line is
// written. Windows ends a process as soon as its handler for a closing
// console returns, so that handler waits for this (a few seconds at most).
void stopFinished();

}  // namespace corvanel
