// What a tested request gets: the records a passing login hands to its
// mountpoint, and the answers of the ones that ask for no stream, may not have
// it, or fail. The bottom of the login steps: it calls neither the tests
// nor the turns.
#pragma once

#include <string>

#include "caster/caster_state.h"
#include "caster/logins/login_side.h"

namespace corvanel {

// What testing a request did to its connection.
enum class Outcome {
  loggedIn,  // handed to its mountpoint
  testing,   // its password is being hashed off the loop
  failed,    // left open for its next request
  closed,    // answered with a 401 and closed
  answered,  // a sourcetable request, answered and closed
};

// The source's login from a request that passed, 1.0 or 2.0.
SourceLogin sourceLoginOf(CasterState& state, LoginConnection& connection, Mount* mount);

// The sourcetable answer, as the request's NTRIP version wants it; with an
// account, the mountpoints it may use.
std::string sourcetableFor(const CasterState& state, const ParsedRequest& request,
                           const std::string* account = nullptr);

// A rover asking for a mountpoint with no stream: declared says whether
// the caster has one by that name.
void answerNoStream(CasterState& state, LoginConnection* connection, bool declared);

// A rover whose password passed goes to the mountpoint it asked for.
Outcome routeRover(CasterState& state, LoginConnection* connection, const std::string& user,
                   const RoverAccount& account);

// Says why the request failed; a 2.0 one is answered and closed, a 1.0
// connection stays for its next request. notABase: why a source's
// mountpoint takes no base, said with its name in the line instead of the
// password; the peer's answer is the same either way.
Outcome refuseRequest(CasterState& state, const Side& side, LoginConnection* connection,
                      std::string_view notABase = {});

}  // namespace corvanel
