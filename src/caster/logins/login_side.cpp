/*
 * Ends connections that are still logging in, at once or after a last answer. Both endings go
 * through releaseLogin, which destroys the LoginConnection, so they copy its handle and address
 * first, and the caller's pointer is dangling afterwards. The socket outlives the record until it
 * is closed or handed to the closing sends.
 */
#include "caster/logins/login_side.h"

#include <algorithm>

namespace corvanel {

LoginSide& loginsOf(CasterState& state, const Side& side) {
  return side.isSource ? state.sourceLogins : state.clientLogins;
}

void releaseLogin(CasterState& state, const Side& side, LoginConnection* connection) {
  LoginSide& logins = loginsOf(state, side);
  // A test already submitted stays listed: with its connection null, its result is still counted
  // in the turns but answers nobody.
  for (auto& [id, test] : state.accounts.tests)
    if (test.connection == connection) test.connection = nullptr;
  if (state.sourceTest.connection == connection) state.sourceTest.connection = nullptr;
  state.loop.forget(connection->handle);
  state.loop.cancelTimer(connection->deadline);
  logins.testQueue.erase(
      std::remove(logins.testQueue.begin(), logins.testQueue.end(), connection),
      logins.testQueue.end());
  // Frees the record, so it comes after the last use of its fields. The connection must be in this
  // side's list, since erasing end() is undefined.
  logins.connections.erase(
      std::find_if(logins.connections.begin(), logins.connections.end(),
                   [connection](const auto& c) { return c.get() == connection; }));
}

void closeLogin(CasterState& state, const Side& side,
                LoginConnection* connection, const Event& why) {
  SocketHandle handle = connection->handle;
  const std::string address = connection->address;
  releaseLogin(state, side, connection);
  closeSocket(handle);
  state.console.report(from(why, address));
}

void sendThenClose(CasterState& state, SocketHandle handle, std::string answer,
                   const std::string& address) {
  // The callback keeps its own copy of address, but refers to state, which must outlive the send.
  state.answers.send(handle, std::move(answer),
                     std::chrono::seconds(state.settings.sendTimeoutSeconds),
                     [&state, address] {
                       state.console.report(fromEvent(EventKind::requestRefused,
                                                      "clients send timeout, closed\n",
                                                      address));
                     });
}

void answerAndClose(CasterState& state, const Side& side, LoginConnection* connection,
                    std::string answer, const Event& why) {
  SocketHandle handle = connection->handle;
  const std::string address = connection->address;
  releaseLogin(state, side, connection);
  sendThenClose(state, handle, std::move(answer), address);
  state.console.report(from(why, address));
}

}  // namespace corvanel
