#include "login.h"

#include <cstring>
#include <vector>

#include "caster.h"

namespace corvanel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Splits off the next line (without its CR LF or LF) from rest.
std::string_view nextLine(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{}
                                       : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits off the next blank-separated field; empty when none is left.
std::string_view nextField(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && isBlank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  std::string_view field = rest.substr(start, end - start);
  rest = rest.substr(end);
  return field;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The login tests read a request as text: a zero byte ends it.
std::string_view upToZeroByte(std::string_view request) {
  return request.substr(0, request.find('\0'));
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::size_t> findHeaderEnd(std::string_view bytes) {
  // An empty line at the very start ends an (empty) header by itself.
  if (bytes.substr(0, 1) == "\n") return 1;
  if (bytes.substr(0, 2) == "\r\n") return 2;
  for (std::size_t i = bytes.find('\n'); i != std::string_view::npos;
       i = bytes.find('\n', i + 1)) {
    std::string_view after = bytes.substr(i + 1);
    if (after.substr(0, 1) == "\n") return i + 2;
    if (after.substr(0, 2) == "\r\n") return i + 3;
  }
  return std::nullopt;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned bits = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      int value = base64Value(text[i + j]);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<unsigned>(value);
    }
    bits <<= 6 * padding;
    // Bits that padding leaves over must be zero, or two texts would decode
    // alike.
    if ((padding == 1 && (bits & 0xFFu)) || (padding == 2 && (bits & 0xFFFFu)))
      return std::nullopt;
    out.push_back(static_cast<char>(bits >> 16 & 0xFFu));
    if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFFu));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFFu));
  }
  return out;
}

bool secretsEqual(std::string_view given, std::string_view expected) {
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    char wanted = i < expected.size() ? expected[i] : '\0';
    difference = static_cast<unsigned char>(
        difference | static_cast<unsigned char>(given[i] ^ wanted));
  }
  return difference == 0;
}

std::optional<std::string> sourceLoginTest(std::string_view request,
                                           std::string_view password) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  if (line.substr(0, 6) != "SOURCE" || line.size() < 7 || !isBlank(line[6]))
    return std::nullopt;
  line.remove_prefix(6);
  std::string_view given = nextField(line);
  std::string_view mountpoint = nextField(line);
  if (!mountpoint.empty() && mountpoint.front() == '/')
    mountpoint.remove_prefix(1);
  bool passwordRight = secretsEqual(given, password);
  if (given.empty() || mountpoint.empty() || !passwordRight)
    return std::nullopt;
  return std::string(mountpoint);
}

bool clientLoginTest(std::string_view request, std::string_view user,
                     std::string_view password) {
  std::string_view rest = upToZeroByte(request);
  nextLine(rest);  // the request line names the mountpoint, not a login
  while (!rest.empty()) {
    std::string_view line = nextLine(rest);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equalsIgnoringCase(line.substr(0, colon), "Authorization"))
      continue;
    std::string_view value = trimBlanks(line.substr(colon + 1));
    std::string_view scheme = nextField(value);
    if (!equalsIgnoringCase(scheme, "Basic") || value.empty() ||
        !isBlank(value.front()))
      return false;
    std::optional<std::string> decoded = decodeBase64(trimBlanks(value));
    if (!decoded) return false;
    std::size_t split = decoded->find(':');
    if (split == std::string::npos) return false;
    bool userRight = secretsEqual(std::string_view(*decoded).substr(0, split), user);
    bool passwordRight =
        secretsEqual(std::string_view(*decoded).substr(split + 1), password);
    return userRight && passwordRight;
  }
  return false;
}

bool isSourcetableRequest(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  return line == "GET / HTTP/1.0" || line == "GET / HTTP/1.1";
}

std::string strHeaderValue(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  nextLine(rest);  // the SOURCE line
  while (!rest.empty()) {
    std::string_view line = nextLine(rest);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equalsIgnoringCase(line.substr(0, colon), "STR"))
      return std::string(trimBlanks(line.substr(colon + 1)));
  }
  return {};
}

namespace {

// NTRIP 1.0 defines an STR record as 19 fields, the first being "STR".
constexpr std::size_t kStrFieldCount = 19;

// Keeps printable ASCII only: a line break or control byte from a source
// could otherwise end the record and start a line of the source's choosing,
// and bytes outside ASCII have no agreed meaning in a table. Dropping them
// (rather than putting a stand-in there) keeps a field such as "48.1\t"
// readable as the number it was meant to be. Within one field a ';' would
// shift every field after it, so there it goes too.
std::string tableText(std::string_view text, bool oneField) {
  std::string kept;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || (oneField && c == ';')) continue;
    kept.push_back(c);
  }
  return kept;
}

}  // namespace

std::string sourcetableRecord(std::string_view mountpoint,
                              std::string_view strHeader) {
  const std::string name = tableText(mountpoint, true);
  const std::string header = tableText(strHeader, false);
  std::string_view value = trimBlanks(header);
  if (value.empty()) {
    // mountpoint;identifier;format;format-details;carrier;nav-system;network;
    // country;latitude;longitude;nmea;solution;generator;compression;
    // authentication;fee;bitrate;misc
    return "STR;" + name + ";" + name + ";RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;";
  }
  if (value.substr(0, 4) == "STR;") value.remove_prefix(4);
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    std::size_t end = value.find(';', at);
    fields.push_back(value.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // The caster lists the source where it logged in, whatever it calls itself.
  fields[0] = name;
  fields.resize(kStrFieldCount - 1);
  std::string record = "STR";
  for (std::string_view field : fields) {
    record += ';';
    record += field;
  }
  return record;
}

std::string sourcetableAnswer(std::string_view record) {
  // Content-Length counts the whole body, ENDSOURCETABLE line included.
  std::string body = std::string(record) + "\r\nENDSOURCETABLE\r\n";
  return std::string("SOURCETABLE 200 OK\r\nServer: Corvanel/") + kVersion +
         "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

namespace {

// The texts that tell one side's login from the other's.
struct Side {
  bool isSource;
  const char* waitLine;
  const char* acceptErrorLine;
  const char* connectedLine;
  const char* loginOkLine;
  const char* closedLine;
  const char* timeoutLine;
  const char* tooLongLine;
};

constexpr Side kSourceSide{true,
                           "waitting sources connected\n",
                           "accept M error !",
                           "sources connected OK, waitting sources login\n",
                           "source login OK\n",
                           "sources disconnected before login\n",
                           "sources login timeout, closed\n",
                           "sources request too long, closed\n"};
constexpr Side kClientSide{false,
                           "waitting clients connected\n",
                           "accept S error !",
                           "clients connected OK, waitting clients login\n",
                           "clients login OK\n",
                           "clients disconnected before login\n",
                           "clients login timeout, closed\n",
                           "clients request too long, closed\n"};

constexpr const char* kSourcetableSentLine = "clients sourcetable sent, closed\n";

enum class LoginEnd {
  loggedIn,
  sourcetableAsked,
  closed,
  timedOut,
  tooLong,
  stopped
};

bool passes(CasterState& state, const Side& side, std::string_view request) {
  if (!side.isSource) {
    return clientLoginTest(request, state.settings.clientUser,
                           state.settings.clientPassword);
  }
  std::optional<std::string> mountpoint =
      sourceLoginTest(request, state.settings.sourcePassword);
  if (mountpoint) {
    state.mountpoint = *mountpoint;
    state.sourceStr = strHeaderValue(request);
  }
  return mountpoint.has_value();
}

// Receives on the connection until a whole request header passes the
// side's test. A request that fails gets no answer; the next one on the
// same connection is tested afresh.
LoginEnd waitLogin(CasterState& state, const Side& side,
                   SocketHandle connection, Clock::time_point deadline) {
  char* buffer = state.recvBuffer.data();
  std::size_t used = 0;
  for (;;) {
    while (auto end = findHeaderEnd(std::string_view(buffer, used))) {
      // The client phase only runs with a source logged in, so there is
      // always a mountpoint to list.
      if (!side.isSource &&
          isSourcetableRequest(std::string_view(buffer, *end)))
        return LoginEnd::sourcetableAsked;
      if (passes(state, side, std::string_view(buffer, *end))) {
        if (side.isSource) state.pendingStream.assign(buffer + *end, used - *end);
        return LoginEnd::loggedIn;
      }
      std::memmove(buffer, buffer + *end, used - *end);
      used -= *end;
    }
    if (used >= kMaxRequestSize) return LoginEnd::tooLong;

    // While a source logs in, a kept rover is watched too.
    SocketHandle handles[2] = {connection, side.isSource
                                               ? state.peers.sclientS
                                               : kInvalidSocket};
    WaitResult waited = waitForPeers(state, handles, 2, deadline);
    if (waited.kind == WaitResult::stopped) return LoginEnd::stopped;
    if (waited.kind == WaitResult::timedOut) return LoginEnd::timedOut;
    if (waited.mask & 2) drainRover(state);
    if (!(waited.mask & 1)) continue;

    long n = receiveSome(connection, buffer + used, kMaxRequestSize - used);
    if (n == kWouldBlock) continue;
    if (n <= 0) return LoginEnd::closed;
    buffer[used + static_cast<std::size_t>(n)] = '\0';
    state.console.logLine("revData size :", n);
    used += static_cast<std::size_t>(n);
  }
}

// Waits for a connection on the side's listener; invalid when stopped.
SocketHandle acceptOne(CasterState& state, const Side& side,
                       SocketHandle listener) {
  for (;;) {
    SocketHandle handles[2] = {listener, side.isSource ? state.peers.sclientS
                                                       : kInvalidSocket};
    WaitResult waited = waitForPeers(state, handles, 2, std::nullopt);
    if (waited.kind == WaitResult::stopped) return kInvalidSocket;
    if (waited.mask & 2) drainRover(state);
    if (!(waited.mask & 1)) continue;
    SocketHandle peer = acceptPeer(listener);
    if (peer != kInvalidSocket) return peer;
    state.console.logLine(side.acceptErrorLine);
    // A failure that persists (out of descriptors) must not spin the CPU.
    waitForPeers(state, nullptr, 0,
                 Clock::now() + std::chrono::milliseconds(100));
  }
}

bool runPhase(CasterState& state, const Side& side) {
  SocketHandle listener =
      side.isSource ? state.listeners.socketM : state.listeners.socketS;
  SocketHandle& connection =
      side.isSource ? state.peers.sclientM : state.peers.sclientS;
  for (;;) {
    state.console.logLine(side.waitLine);
    connection = acceptOne(state, side, listener);
    if (connection == kInvalidSocket) return false;
    tunePeer(connection, !side.isSource);
    state.console.logLine(side.connectedLine);

    auto deadline =
        Clock::now() + std::chrono::seconds(state.settings.loginTimeoutSeconds);
    LoginEnd end = waitLogin(state, side, connection, deadline);
    if (end == LoginEnd::loggedIn) {
      state.console.logLine(side.loginOkLine);
      // A reply that cannot be sent shows up as a closed connection later.
      sendAll(connection, kLoginReply.data(), kLoginReply.size(),
              Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds));
      return true;
    }
    if (end == LoginEnd::sourcetableAsked) {
      // One table per connection, as a rover expects: it logs in afresh on
      // a new one. The close tells it where the table ends.
      std::string answer = sourcetableAnswer(
          sourcetableRecord(state.mountpoint, state.sourceStr));
      sendAll(connection, answer.data(), answer.size(),
              Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds));
    }
    closeSocket(connection);
    connection = kInvalidSocket;
    if (end == LoginEnd::stopped) return false;
    state.console.logLine(end == LoginEnd::sourcetableAsked ? kSourcetableSentLine
                          : end == LoginEnd::closed         ? side.closedLine
                          : end == LoginEnd::timedOut       ? side.timeoutLine
                                                            : side.tooLongLine);
  }
}

}  // namespace

bool runSourcePhase(CasterState& state) { return runPhase(state, kSourceSide); }
bool runClientPhase(CasterState& state) { return runPhase(state, kClientSide); }

}  // namespace corvanel
