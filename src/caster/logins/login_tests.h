// Testing one complete request: the sourcetable and the requests that need
// no password answered at once, the source's password and the
// environment's rover account tested here, the files' hashes on the
// password worker, and what comes back from it. Below the turns
// (login.cpp), above the answers (login_answers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "caster/logins/login_answers.h"

namespace corvanel {

// Tests the connection's complete request.
Outcome testRequest(CasterState& state, const Side& side, LoginConnection* connection);

// The file account whose login the request repeats, verified lately and
// unchanged since: it needs no hash.
std::optional<std::string> cachedAccount(CasterState& state, const ParsedRequest& request);

// Every rover password worker is busy.
bool workersBusy(const CasterState& state);

// A test the worker finished, with its connection still logging in and
// left open for its next request.
struct FailedTest {
  const Side* side;
  LoginConnection* connection;
};

// The worker's result id is back: the peer logs in, or fails like any
// other login. Nothing when there is no connection left to frame again.
std::optional<FailedTest> finishPasswordTest(CasterState& state, std::uint64_t id,
                                             bool matches);

}  // namespace corvanel
