/*
 * Serves the status page over its own listener, all on the caster's event loop except for the
 * making of the text. A connection is accepted, read until its header ends, and then either
 * answered at once or, off loopback, queued until the login turns let its credentials be tested.
 * Routes with data take a snapshot on the loop, hand it to the render worker and match the result
 * to the connection by its render id. StatusState owns the connections; callbacks and the waiting
 * queue hold plain pointers to them. openStatusListener has to succeed before startStatus, and
 * closeStatus undoes both.
 */
#include "caster/status/status_http.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "caster/caster_state.h"
#include "caster/logins/address_key.h"
#include "caster/status/status_render.h"
#include "caster/status/status_view.h"
#include "net/tls/tls.h"
#include "protocol/request.h"
#include "protocol/text.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kJsonType = "application/json";
// The version here is that of the Prometheus text format, not of the caster.
constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";

// Takes the connection out of the status listener's, leaving it open.
SocketHandle releaseConnection(CasterState& state, StatusConnection* connection) {
  // The connection must be in status.connections, since the search result is erased without a
  // test. That erase destroys it, so the handle is copied first, its watch and deadline, whose
  // callbacks hold the pointer, are dropped, and it leaves the waiting queue. After this call the
  // caller owns the socket and must not touch the connection.
  StatusState& status = state.status;
  const SocketHandle handle = connection->handle;
  state.loop.forget(handle);
  state.loop.cancelTimer(connection->deadline);
  status.waiting.erase(std::remove(status.waiting.begin(), status.waiting.end(), connection),
                       status.waiting.end());
  status.connections.erase(
      std::find_if(status.connections.begin(), status.connections.end(),
                   [connection](const auto& c) { return c.get() == connection; }));
  return handle;
}

// Destroys the connection as well as closing its socket, so callers return straight after it or
// use the pointer no more.
void closeConnection(CasterState& state, StatusConnection* connection) {
  closeSocket(releaseConnection(state, connection));
}

// The answer goes whole at the pace the browser reads, then the connection
// closes; one that stops reading is closed on the send timeout.
void sendAnswer(CasterState& state, StatusConnection* connection, std::string answer) {
  // The socket passes to state.answers here and the login deadline is gone with the connection;
  // from now on the send timeout bounds it.
  state.answers.send(releaseConnection(state, connection), std::move(answer),
                     std::chrono::seconds(state.settings.sendTimeoutSeconds));
}

// The answer of a route with no view to render; nothing for the others.
std::optional<std::string> plainAnswer(StatusRoute route) {
  // Written without a default, so that a compiler which warns about unhandled enumerators points
  // here when a route is added.
  switch (route) {
    case StatusRoute::page:
    case StatusRoute::json:
    case StatusRoute::metrics:
    case StatusRoute::usage:
      return std::nullopt;
    case StatusRoute::notAllowed:
      return statusResponse("405 Method Not Allowed", kPlainType, "Only GET is served.\n",
                            "Allow: GET\r\n");
    case StatusRoute::notFound:
    case StatusRoute::malformed:
      break;
  }
  return statusResponse("404 Not Found", kPlainType,
                        "Not found: try /, /status.json, /metrics or /usage.csv.\n");
}

// The view is taken on the loop, at once, so it is one moment's; its text
// is made on the status worker, and the answer goes once it is back.
void answerRoute(CasterState& state, StatusConnection* connection, StatusRoute route) {
  // The connection may be destroyed by this call, so nothing after it may run for these routes.
  if (std::optional<std::string> answer = plainAnswer(route))
    return sendAnswer(state, connection, std::move(*answer));
  if (route == StatusRoute::usage) {
    // The worker's job holds only this shared, constant copy and never the state or the
    // connection. The connection can thus go away while the text is being made.
    auto book = std::make_shared<const UsageBook>(currentUsage(state));
    connection->render = state.status.renderer->submit([book]() {
      return statusResponse("200 OK", "text/csv; charset=utf-8; header=present",
                            usageCsv(*book));
    });
    // Nothing more is read while the worker runs. The connection stays in the list with its
    // deadline still set, so a rendering that takes too long ends with it closed.
    state.loop.setWant(connection->handle, 0);
    return;
  }
  auto view = std::make_shared<const StatusView>(collectStatus(state));
  // The default case is the page: the plain routes and usage have returned above, which leaves
  // three to choose from.
  connection->render = state.status.renderer->submit([view, route]() {
    switch (route) {
      case StatusRoute::json:
        return statusResponse("200 OK", kJsonType, renderJson(*view));
      case StatusRoute::metrics:
        return statusResponse("200 OK", kMetricsType, renderMetrics(*view));
      default:
        return statusResponse("200 OK", kHtmlType, renderHtml(*view));
    }
  });
  state.loop.setWant(connection->handle, 0);
}

// Runs on the loop when a rendering is done. The connection is looked up by id because a pointer
// kept since the submit could be stale; if none matches, the answer is dropped.
void onRendered(CasterState& state, std::uint64_t render, std::string& answer) {
  std::vector<std::unique_ptr<StatusConnection>>& connections = state.status.connections;
  // It may have gone on its deadline meanwhile.
  auto waiting = std::find_if(connections.begin(), connections.end(),
                              [render](const auto& c) { return c->render == render; });
  if (waiting != connections.end()) sendAnswer(state, waiting->get(), std::move(answer));
}

void answerUnauthorized(CasterState& state, StatusConnection* connection) {
  sendAnswer(state, connection,
             statusResponse("401 Unauthorized", kPlainType, "Log in as admin.\n",
                            "WWW-Authenticate: Basic realm=\"Corvanel status\", "
                            "charset=\"UTF-8\"\r\n"));
}

// Tests the credentials of a request whose turn it is, and answers.
void answerTested(CasterState& state, StatusConnection* connection, Clock::time_point now) {
  // A view into the connection's own buffer, valid only while the connection exists. It must not
  // be used after any of the calls that answer.
  std::string_view request(connection->buffer.data(), connection->requestEnd);
  StatusState& status = state.status;
  if (checkStatusAuth(request, state.settings.statusPassword) == StatusAuth::passed) {
    // The turns are told before the answer, because the address key belongs to the connection that
    // answering may destroy. The route is worked out again from the request, as it was not kept
    // while waiting.
    status.turns.loggedIn(connection->addressKey);
    return answerRoute(state, connection, routeStatusRequest(request));
  }
  status.turns.charge(connection->addressKey, true, now);
  // The event is made and reported before the 401 for the same reason: it takes the address from
  // the connection, which answerUnauthorized releases.
  const std::string line =
      "status login failed from " + connection->address + ": wrong credentials\n";
  const Event failed = fromEvent(EventKind::statusLoginFailed, line, connection->address);
  state.observed.countFailure("status", "wrong credentials");
  state.observed.note(failed);
  // The operator's log has it too; the classic console knows no status page.
  state.console.report(failed);
  answerUnauthorized(state, connection);
}

// Tests waiting requests while the turns allow, as the login sides do.
void testWaiting(CasterState& state) {
  StatusState& status = state.status;
  std::vector<std::string_view> keys;
  while (!status.waiting.empty()) {
    const Clock::time_point now = Clock::now();
    // Rebuilt on each pass in the order of status.waiting, so the index that comes back fits both
    // lists. The keys are views into the connections and must not outlive the pass, since
    // answering can destroy one.
    keys.clear();
    for (const StatusConnection* waiting : status.waiting) keys.push_back(waiting->addressKey);
    const LoginTurns::Choice choice = status.turns.next(keys, now);
    if (!choice.next) {
      // One timer serves the whole queue. One that is due no later than the new time is kept, as
      // it will look again anyway; a later one is replaced. With a timer set for second 5 and a
      // retry at second 3, it moves to 3.
      if (status.turnTimer && status.turnTimerAt <= choice.retryAt) return;
      if (status.turnTimer) state.loop.cancelTimer(status.turnTimer);
      status.turnTimerAt = choice.retryAt;
      status.turnTimer = state.loop.addTimer(choice.retryAt, [&state] {
        // Cleared before the next pass. Otherwise that pass would take the timer that has just
        // fired for a pending one, return early and leave the queue with nothing to wake it.
        state.status.turnTimer = 0;
        testWaiting(state);
      });
      return;
    }
    StatusConnection* connection = status.waiting[*choice.next];
    // Taken off the queue before it is answered, so the next pass cannot choose it again even if
    // it stays open while its page is rendered.
    status.waiting.erase(status.waiting.begin() + static_cast<std::ptrdiff_t>(*choice.next));
    answerTested(state, connection, now);
  }
}

void answerRequest(CasterState& state, StatusConnection* connection, std::size_t end) {
  std::string_view request(connection->buffer.data(), end);
  StatusRoute route = routeStatusRequest(request);
  // What is not an HTTP request gets no answer at all, and costs neither a turn nor a rendering.
  if (route == StatusRoute::malformed) return closeConnection(state, connection);
  // Tested before the route is looked at, so off loopback even the 404 and 405 answers come only
  // after a login.
  if (statusNeedsPassword(state.settings.statusPort, state.settings.statusBind)) {
    // A browser asks without credentials first: that tries no secret and
    // is no event.
    if (!basicCredentials(request)) return answerUnauthorized(state, connection);
    // A guess is tested in its address's turn and within the budgets, as
    // at a login.
    connection->requestEnd = end;
    // The request's end has to be stored before this, as testWaiting may test and answer this very
    // connection at once, or leave it for a later turn.
    state.status.waiting.push_back(connection);
    return testWaiting(state);
  }
  answerRoute(state, connection, route);
}

void onStatusReady(CasterState& state, StatusConnection* connection) {
  char* buffer = connection->buffer.data();
  // At most kMaxRequestSize bytes are gathered over all reads. The terminator below goes in at
  // index used, which can reach that size, so the buffer needs one byte more.
  long n = receiveSome(connection->handle, buffer + connection->used,
                       kMaxRequestSize - connection->used);
  // Tested before the general case below, which takes 0 for the peer having closed and a negative
  // number for an error.
  if (n == kWouldBlock) return;
  if (n <= 0) return closeConnection(state, connection);
  connection->used += static_cast<std::size_t>(n);
  buffer[connection->used] = '\0';
  std::optional<std::size_t> end =
      findHeaderEnd(std::string_view(buffer, connection->used));
  if (end) {
    // Nothing more is read: one request, one answer.
    state.loop.setWant(connection->handle, 0);
    return answerRequest(state, connection, *end);
  }
  // Reached only without a header end, so a request that fills the buffer exactly is still
  // answered. A longer one is closed without an answer, as there is no room left to read into.
  if (connection->used >= kMaxRequestSize) closeConnection(state, connection);
}

void onStatusAccept(CasterState& state) {
  StatusState& status = state.status;
  SocketHandle handle = acceptPeer(status.listener);
  if (handle == kInvalidSocket) return;
  // The session is set up before the connection is recorded, so a failure here has only the socket
  // to clean up.
  if (state.settings.statusTls && !startTlsSession(handle, *state.tls)) {
    closeSocket(handle);
    return;
  }
  tunePeer(handle, true);
  auto connection = std::make_unique<StatusConnection>();
  // The callbacks below keep this pointer. It stays valid when the unique_ptr moves into the list
  // and when the list grows, because the object itself does not move.
  StatusConnection* added = connection.get();
  added->handle = handle;
  added->address = peerAddress(handle);
  added->addressKey = addressKey(added->address);
  // Room is made as at a login: one address cannot hold every slot.
  std::vector<std::string_view> slots;
  // In the order of status.connections, so the evicted index fits it directly. The new connection
  // is not in the list yet and cannot be the one that index names.
  for (const auto& held : status.connections) slots.push_back(held->addressKey);
  if (std::optional<std::size_t> evicted =
          status.turns.evict(slots, added->addressKey, state.settings.maxLoginsPerSide,
                             state.settings.maxLoginsPerAddress, Clock::now()))
    closeConnection(state, status.connections[*evicted].get());
  // One deadline runs from the accept through reading, waiting for a turn and rendering;
  // releaseConnection cancels it. It is not renewed by bytes that arrive, so a slow sender gains
  // no time.
  added->deadline = state.loop.addTimer(
      Clock::now() + std::chrono::seconds(state.settings.loginTimeoutSeconds),
      [&state, added] { closeConnection(state, added); });
  status.connections.push_back(std::move(connection));
  state.loop.watch(handle, kWantRead, [&state, added](unsigned) {
    onStatusReady(state, added);
  });
}

}  // namespace

// Compares the text and resolves nothing. Another spelling of the same address, such as
// 0:0:0:0:0:0:0:1, does not count as loopback and so asks for a password.
bool isLoopbackAddress(std::string_view address) {
  return address.substr(0, 4) == "127." || address == "::1" || address == "localhost";
}

// Port 0 means there is no status page, so it needs no password either. It is the address listened
// on that decides, not the one a browser comes from.
bool statusNeedsPassword(std::uint16_t statusPort, std::string_view statusBind) {
  return statusPort != 0 && !isLoopbackAddress(statusBind);
}

// The first line must hold exactly three fields, the last being one of the two versions. So "GET
// /status.json?x=1 HTTP/1.1" is the json route, while a missing version or a fourth field is
// malformed.
StatusRoute routeStatusRequest(std::string_view request) {
  std::string_view rest = request;
  std::string_view line = nextLine(rest);
  std::string_view method = nextField(line);
  std::string_view target = nextField(line);
  std::string_view version = nextField(line);
  if (method.empty() || target.empty() || !nextField(line).empty() ||
      (version != "HTTP/1.0" && version != "HTTP/1.1"))
    return StatusRoute::malformed;
  // Comes before the path, so a POST to an unknown path is answered with 405 and not 404.
  if (method != "GET") return StatusRoute::notAllowed;
  // Without a question mark find returns npos, and substr then takes the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/") return StatusRoute::page;
  if (path == "/status.json") return StatusRoute::json;
  if (path == "/metrics") return StatusRoute::metrics;
  if (path == "/usage.csv") return StatusRoute::usage;
  return StatusRoute::notFound;
}

StatusAuth checkStatusAuth(std::string_view request, std::string_view password) {
  std::optional<Credentials> credentials = basicCredentials(request);
  if (!credentials) return StatusAuth::noCredentials;
  // Both compared in full, so the time does not tell which was wrong.
  bool user = secretsEqual(credentials->user, kStatusUser);
  bool secret = secretsEqual(credentials->password, password);
  // An empty configured password passes nobody, not even a request that sends an empty one.
  return user && secret && !password.empty() ? StatusAuth::passed
                                             : StatusAuth::wrongCredentials;
}

// Each line in extraHeaders has to bring its own line end, as "Allow: GET\r\n" does, because
// Connection follows directly. The length counts the body's bytes, so the body must be complete
// here.
std::string statusResponse(std::string_view status, std::string_view contentType,
                           std::string_view body, std::string_view extraHeaders) {
  std::string response = "HTTP/1.1 " + std::string(status) + "\r\nServer: Corvanel/" +
                         std::string(kVersion) + "\r\nContent-Type: " +
                         std::string(contentType) +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\n"
                         "X-Content-Type-Options: nosniff\r\n"
                         // The page needs nothing from anywhere, nor scripts.
                         "Content-Security-Policy: default-src 'none'; "
                         "style-src 'unsafe-inline'\r\n" +
                         std::string(extraHeaders) + "Connection: close\r\n\r\n";
  return response + std::string(body);
}

// An empty result means go on, either with a listener or with the page switched off; a number
// means the start failed. It is 2 for a missing password and -1 for an address or socket that
// cannot be used.
std::optional<int> openStatusListener(CasterState& state, std::ostream& errors) {
  const CasterSettings& settings = state.settings;
  if (settings.statusPort == 0) return std::nullopt;
  const std::string where = "status port " + std::to_string(settings.statusPort) + " on " +
                            settings.statusBind;
  if (statusNeedsPassword(settings.statusPort, settings.statusBind) &&
      settings.statusPassword.empty()) {
    errors << "corvanel: " << where
           << " needs a password off loopback: set CORVANEL_STATUS_PASSWORD" << std::endl;
    return 2;
  }
  if (statusNeedsPassword(settings.statusPort, settings.statusBind) && !settings.statusTls)
    // A warning, not a reason the start failed: under the journal it says
    // its own priority, which the "<3>" of standard error's lines leaves.
    errors << (settings.logToJournal ? "<4>" : "") << "corvanel: warning: " << where
           << " serves the status page without TLS: its password crosses the network in "
              "the clear (status_tls = true serves it with tls_certificate)"
           << std::endl;
  std::optional<SocketAddress> address = parseAddress(settings.statusBind);
  if (!address) {
    errors << "corvanel: " << where << ": not a numeric IPv4 or IPv6 address" << std::endl;
    return -1;
  }
  SocketHandle listener = openTcpSocketFor(*address);
  if (listener == kInvalidSocket) {
    errors << "corvanel: " << where << ": " << socketErrorText(lastSocketError()) << std::endl;
    return -1;
  }
  allowQuickRebind(listener);
  if (!bindTo(listener, *address, settings.statusPort) ||
      !listenOn(listener, settings.listenBacklog)) {
    // The error is read before the socket is closed, since closing could replace it.
    errors << "corvanel: " << where << ": " << socketErrorText(lastSocketError()) << std::endl;
    closeSocket(listener);
    return -1;
  }
  // Stored only once it listens, so startStatus finds either a working listener or none.
  state.status.listener = listener;
  return std::nullopt;
}

void startStatus(CasterState& state) {
  if (state.status.listener == kInvalidSocket) return;
  using Renderer = OffLoopWorker<StatusState::RenderJob, std::string>;
  // The worker and its delivery are set up before the listener is watched, because answerRoute
  // uses the renderer without testing that it exists.
  state.status.renderer =
      std::make_unique<Renderer>([](StatusState::RenderJob& job) { return job(); });
  state.status.renderer->deliverOn(state.loop, [&state](Renderer::Done& done) {
    onRendered(state, done.id, done.result);
  });
  state.loop.watch(state.status.listener, kWantRead,
                   [&state](unsigned) { onStatusAccept(state); });
}

void closeStatus(CasterState& state) {
  // The renderer goes first, so that no finished rendering is delivered for connections closed
  // below. It is missing if startStatus found no listener.
  if (state.status.renderer) {
    state.status.renderer->forgetOn(state.loop);
    state.status.renderer.reset();
  }
  // Closed directly and not through closeConnection, which would erase from the list while this
  // loop walks it.
  for (const auto& connection : state.status.connections) closeSocket(connection->handle);
  state.status.connections.clear();
  state.status.waiting.clear();
  closeSocket(state.status.listener);
  state.status.listener = kInvalidSocket;
}

}  // namespace corvanel
