#include "caster/logins/login_answers.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "caster/mounts/mounts.h"
#include "caster/mounts/admission.h"
#include "caster/relays/relays.h"
#include "caster/mounts/sourcetable_records.h"
#include "net/tls/tls.h"
#include "protocol/ntrip2.h"
#include "protocol/parsed_request.h"
#include "protocol/peer_text.h"
#include "protocol/sourcetable.h"

namespace corvanel {
namespace {

// A 2.0 login that failed is told so, as HTTP wants: the 2.0 uploader stops
// retrying on a 401 instead of hammering the caster. So is a source that
// logs in the HTTP way, with an upload or Basic credentials, 2.0 or not. A
// 1.0 request, and anything that is no login, still gets no answer.
bool getsUnauthorized(const Side& side, const ParsedRequest& request, Refusal refusal) {
  if (refusal == Refusal::notALogin || refusal == Refusal::malformed) return false;
  if (side.isSource) return request.isUpload() || request.basicSource;
  return request.ntrip2;
}

// The record a rover's passing login hands to its mountpoint; user is the
// account's name as the caster knows it.
RoverLogin roverLoginOf(const LoginConnection& connection, const std::string& user) {
  RoverLogin login;
  login.handle = connection.handle;
  login.address = connection.address;
  login.user = user;
  login.request = withoutSecrets(connection.request);
  login.who = loginDescription(connection.address, connection.request, false);
  return login;
}

// The connection's failed request goes; what was pipelined behind it
// stays, to be framed as its next one.
void dropRequest(LoginConnection* connection) {
  std::string_view after(connection->buffer.data() + connection->requestEnd,
                         connection->used - connection->requestEnd);
  std::memmove(connection->buffer.data(), after.data(), after.size());
  connection->used = after.size();
  connection->requestEnd = 0;
  connection->buffer[connection->used] = '\0';
}

// A rover whose password passed, on a mountpoint its account may not use:
// a 2.0 rover gets 403 and is closed, a 1.0 one fails as a wrong login.
Outcome forbidRover(CasterState& state, LoginConnection* connection, const std::string& user,
                    const Mount& mount) {
  const std::string line = "clients " + printableText(user) + " from " +
                           connection->address + " may not use mountpoint " +
                           mount.name;
  state.observed.note(lineEvent(EventKind::loginTurnedAway, line));
  state.observed.countFailure("rover", "mountpoint not allowed");
  if (connection->request.ntrip2) {
    answerAndClose(state, kClientSide, connection,
                   ntrip2ForbiddenReply(httpDate(std::time(nullptr))),
                   lineEvent(EventKind::loginTurnedAway, line + ", 403 Forbidden sent, closed\n"));
    return Outcome::closed;
  }
  state.console.report(
      fromEvent(EventKind::loginTurnedAway, line + "\n", connection->address));
  dropRequest(connection);
  return Outcome::failed;
}

// A rover whose password passed, of an account that is disabled or past
// its last day: refused as a wrong login is (2.0: 401), with the reason in
// the operator's line only.
Outcome refuseClosedAccount(CasterState& state, LoginConnection* connection,
                            const std::string& user, const AccountSettings& rules,
                            AccountStanding standing) {
  const std::string line = "clients account " + printableText(user) + " " +
                           standingText(rules, standing) + ", login from " +
                           connection->address + " refused";
  state.observed.note(lineEvent(EventKind::loginTurnedAway, line));
  state.observed.countFailure("rover", standing == AccountStanding::disabled
                                           ? "account disabled"
                                           : "account expired");
  if (connection->request.ntrip2) {
    const std::string reply =
        ntrip2UnauthorizedReply(connection->request.realm, httpDate(std::time(nullptr)));
    sendSome(connection->handle, reply.data(), reply.size());
    closeLogin(state, kClientSide, connection,
               lineEvent(EventKind::loginTurnedAway, line + ", 401 Unauthorized sent, closed\n"));
    return Outcome::closed;
  }
  state.console.report(fromEvent(EventKind::loginTurnedAway, line + "\n", connection->address));
  dropRequest(connection);
  return Outcome::failed;
}

}  // namespace

SourceLogin sourceLoginOf(CasterState& state, LoginConnection& connection, Mount* mount) {
  const ParsedRequest& request = connection.request;
  SourceLogin login;
  login.mount = mount;
  login.handle = connection.handle;
  login.address = connection.address;
  login.firstBytes = std::string(connection.buffer.data() + connection.requestEnd,
                                 connection.used - connection.requestEnd);
  login.who = loginDescription(connection.address, request, true);
  login.deadline =
      connection.acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds);
  login.facts = peerFacts(request, connection.address, request.isUpload());
  login.facts.tls = isTlsSession(connection.handle);
  login.request = withoutSecrets(request);
  return login;
}

// Asking for the sourcetable tries no secret, but it takes its turn and
// costs its address's and its side's budgets like a failed test: answering
// it is work, and its console line is output a flood could multiply.
std::string sourcetableFor(const CasterState& state, const ParsedRequest& request,
                           const std::string* account) {
  const std::string records = sourcetableRecords(state, account);
  return request.ntrip2 ? ntrip2SourcetableReply(records, httpDate(std::time(nullptr)))
                        : sourcetableAnswer(records);
}

// A 1.0 rover gets the sourcetable, as 1.0 casters answer, a 2.0 one 404.
// Either way the connection closes.
void answerNoStream(CasterState& state, LoginConnection* connection, bool declared) {
  const std::string& mountpoint = connection->request.mountpoint;
  const std::string why = declared ? " has no live base, " : " is not declared, ";
  const std::string about = "clients mountpoint " + printableText(mountpoint) + why;
  if (connection->request.ntrip2) {
    answerAndClose(state, kClientSide, connection,
                   ntrip2NotFoundReply(httpDate(std::time(nullptr))),
                   lineEvent(EventKind::loginTurnedAway, about + "404 Not Found sent, closed\n"));
    return;
  }
  answerAndClose(state, kClientSide, connection, sourcetableFor(state, connection->request),
                 lineEvent(EventKind::loginTurnedAway, about + "sourcetable sent, closed\n"));
}

// It goes if its account may use the mountpoint and the mountpoint is
// still there.
Outcome routeRover(CasterState& state, LoginConnection* connection, const std::string& user,
                   const RoverAccount& account) {
  const AccountSettings* rules = rulesFor(state.accounts.rules, user);
  const AccountStanding standing = accountStanding(rules, state.accounts.now());
  if (standing != AccountStanding::open)
    return refuseClosedAccount(state, connection, user, *rules, standing);
  Mount* mount = findMount(state, connection->request.mountpoint);
  // Its base may have gone, or the mountpoint with it, while the password
  // was tested. A relayed one waits for its upstream, a pool serves it.
  if (!mount || (state.declaredMounts() && !mount->takesRovers())) {
    answerNoStream(state, connection, mount != nullptr);
    return Outcome::answered;
  }
  if (!roverAllowed(*mount, user) || !accountMayUse(rules, mount->name))
    return forbidRover(state, connection, user, *mount);
  const std::string firstBytes(connection->buffer.data() + connection->requestEnd,
                               connection->used - connection->requestEnd);
  RoverLogin login = roverLoginOf(*connection, user);
  login.mount = mount;
  login.account = account;
  const Clock::time_point deadline =
      connection->acceptedAt + std::chrono::seconds(state.settings.loginTimeoutSeconds);
  releaseLogin(state, kClientSide, connection);
  if (!mount->live() && !mount->table.pool()) {
    parkRover(state, *mount, std::move(login), firstBytes, deadline);
    return Outcome::loggedIn;
  }
  admitRover(state, std::move(login), firstBytes);
  return Outcome::loggedIn;
}

Outcome refuseRequest(CasterState& state, const Side& side, LoginConnection* connection,
                      std::string_view notABase) {
  const ParsedRequest& request = connection->request;
  Refusal refusal = side.isSource ? sourceRefusal(request) : clientRefusal(request);
  std::string failedLine = std::string(side.name) + " login failed from " +
                           connection->address;
  // The name a rover tried tells the operator which device has the wrong
  // password; it is the peer's text, so escaped like all of it. (A source's
  // user name is never examined.)
  if (!side.isSource && request.credentials)
    failedLine += ", user \"" + escapeForLog(request.credentials->user) + "\"";
  // A base sending to a mistyped name would otherwise read as a wrong
  // password and send the operator to the wrong file. The count's reason
  // leaves the name out: a scanner could make a row of every guess.
  const bool namesMount = side.isSource && !notABase.empty() && refusal == Refusal::wrongPassword;
  const std::string_view reason = namesMount ? notABase : refusalText(refusal);
  failedLine += ": " + std::string(reason);
  if (namesMount) failedLine += " " + escapeForLog(request.mountpoint);
  failedLine += '\n';
  const Event failed = fromEvent(EventKind::loginFailed, failedLine, connection->address);
  state.console.report(failed);
  state.observed.note(failed);
  state.observed.countFailure(side.isSource ? "source" : "rover", reason);
  if (getsUnauthorized(side, request, refusal)) {
    answerAndClose(state, side, connection,
                   ntrip2UnauthorizedReply(request.realm, httpDate(std::time(nullptr))),
                   lineEvent(EventKind::requestRefused, side.unauthorizedLine));
    return Outcome::closed;
  }
  // A 1.0 request that fails gets no answer; the next one on the same
  // connection is tested afresh.
  dropRequest(connection);
  return Outcome::failed;
}

}  // namespace corvanel
