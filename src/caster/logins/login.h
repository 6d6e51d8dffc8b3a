// Logins on both sides at once: accepting, reading each connection's
// request, testing complete requests in turns per address within the
// budgets of failed tests (login_turns.h), and handing the ones that pass
// to its mountpoint.
#pragma once

namespace corvanel {

struct CasterState;

// Watches both listeners. Rovers are taken only while a source is logged
// in (see showWaits).
void startLogins(CasterState& state);

// Closes every connection still logging in.
void closeLogins(CasterState& state);

}  // namespace corvanel
