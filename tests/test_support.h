// Helpers for tests that drive the caster in-process over loopback.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <streambuf>
#include <string>

#include "net/net.h"
#include "protocol/ntrip2.h"

namespace corvanel::testing {

constexpr std::chrono::seconds kWaitLimit(10);

// Logins as RTKLIB's str2str sends them, for the credentials src-pw and
// rover:rover-pw.
inline const std::string kSourceLogin =
    "SOURCE src-pw MOUNT\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n";
inline const std::string kRoverLogin =
    "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";
inline const std::string kReply = "ICY 200 OK\r\n";
// The same logins as curl 7.88.1 sends them with the header
// "Ntrip-Version: Ntrip/2.0" (measured on loopback). As a base
// (`curl -X POST -T - -u :src-pw`) it sends its body in chunks and holds it
// back until "100 Continue" comes.
inline const std::string kNtrip2SourceLogin =
    "POST /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1102\r\n"
    "Authorization: Basic OnNyYy1wdw==\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nTransfer-Encoding: chunked\r\n"
    "Ntrip-Version: Ntrip/2.0\r\nExpect: 100-continue\r\n\r\n";
inline const std::string kNtrip2RoverLogin =
    "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";

// The 2.0 replies, with the value of their Date header put as DATE (see
// undated).
inline const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
inline const std::string kNtrip2SourceReply =
    "HTTP/1.1 200 OK\r\n"
    "Ntrip-Version: Ntrip/2.0\r\n"
    "Server: Corvanel/0.1.1\r\n"
    "Date: DATE\r\n"
    "Connection: close\r\n"
    "\r\n";
inline const std::string kNtrip2StreamReply =
    "HTTP/1.1 200 OK\r\n"
    "Ntrip-Version: Ntrip/2.0\r\n"
    "Server: Corvanel/0.1.1\r\n"
    "Date: DATE\r\n"
    "Cache-Control: no-store, no-cache, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Connection: close\r\n"
    "Content-Type: gnss/data\r\n"
    "\r\n";
inline const std::string kNtrip2Unauthorized =
    "HTTP/1.1 401 Unauthorized\r\n"
    "Ntrip-Version: Ntrip/2.0\r\n"
    "Server: Corvanel/0.1.1\r\n"
    "Date: DATE\r\n"
    "WWW-Authenticate: Basic realm=\"/MOUNT\"\r\n"
    "Connection: close\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
// The table for one source, as a 2.0 request gets it.
inline std::string ntrip2TableOf(const std::string& record) {
  const std::string body = record + "\r\nENDSOURCETABLE\r\n";
  return "HTTP/1.1 200 OK\r\n"
         "Ntrip-Version: Ntrip/2.0\r\n"
         "Server: Corvanel/0.1.1\r\n"
         "Date: DATE\r\n"
         "Connection: close\r\n"
         "Content-Type: gnss/sourcetable\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "\r\n" + body;
}
// An HTTP date is always this long.
constexpr std::size_t kDateSize = 29;

// The reply with the value of its Date header put as DATE when it is the
// time of a second from since until now; any other value stays, so the
// comparison that follows shows it.
inline std::string undated(std::string reply, std::time_t since) {
  const std::string name = "\r\nDate: ";
  std::size_t at = reply.find(name);
  if (at == std::string::npos) return reply;
  at += name.size();
  const std::string date = reply.substr(at, kDateSize);
  for (std::time_t second = since; second <= std::time(nullptr); ++second) {
    if (httpDate(second) == date) return reply.replace(at, kDateSize, "DATE");
  }
  return reply;
}

// A position report a rover sends upstream.
inline const std::string kGga =
    "$GNGGA,053913.11,3540.8720000,N,13946.0260000,E,1,00,1.0,2.300,M,"
    "37.700,M,0.0,0000*50\r\n";

// 1 when the handle has something to read, 0 when the time ran out.
inline int waitReadable(SocketHandle handle, std::chrono::milliseconds time) {
  WaitEntry entry{handle, kWantRead, 0};
  return waitSockets(&entry, 1, time);
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A stream buffer the caster's thread writes its log into while the test's
// thread waits on what has been written.
class LogCapture : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // How many times the log holds needle.
  int occurrences(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count(needle);
  }
  // Waits until the log holds needle at least times times; false after the
  // limit.
  bool waitFor(const std::string& needle, int times = 1,
               std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return count(needle) >= times; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) append(std::string(1, static_cast<char>(c)));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    append(std::string(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  void append(const std::string& s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += s;
    }
    changed_.notify_all();
  }
  int count(const std::string& needle) const {
    int found = 0;
    for (auto at = text_.find(needle); at != std::string::npos;
         at = text_.find(needle, at + needle.size()))
      ++found;
    return found;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// Whether this machine has the IPv6 loopback address; tests of IPv6 skip
// without it (a container started with IPv6 off, say).
inline bool haveIpv6Loopback() {
  std::optional<SocketAddress> loopback = parseAddress("::1");
  if (!loopback) return false;
  SocketHandle probe = openTcpSocketFor(*loopback);
  bool bound = probe != kInvalidSocket && bindTo(probe, *loopback, 0);
  closeSocket(probe);
  return bound;
}

// An accepted connection on loopback, as the caster gets one.
struct AcceptedPair {
  AcceptedPair() {
    listener = openTcpSocket();
    if (bindAnyIpv4(listener, 0) && listenOn(listener, 1)) {
      client = connectTcp("127.0.0.1", localPort(listener));
      accepted = acceptPeer(listener);
    }
  }
  ~AcceptedPair() {
    for (SocketHandle h : {listener, client, accepted}) closeSocket(h);
  }
  AcceptedPair(const AcceptedPair&) = delete;
  AcceptedPair& operator=(const AcceptedPair&) = delete;

  SocketHandle listener = kInvalidSocket;
  SocketHandle client = kInvalidSocket;
  SocketHandle accepted = kInvalidSocket;
};

// What a sourcetable request gets while a source logged in with
// kSourceLogin (mountpoint MOUNT, empty STR header).
inline const std::string kMinimalTable =
    "SOURCETABLE 200 OK\r\n"
    "Server: Corvanel/0.1.1\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 69\r\n"
    "\r\n"
    "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;\r\n"
    "ENDSOURCETABLE\r\n";

// A blocking TCP peer on loopback.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : handle_(connectTcp("127.0.0.1", port)) {}
  // At a numeric IPv4 or IPv6 address.
  Peer(const char* address, std::uint16_t port)
      : handle_(connectTcp(address, port)) {}
  // Takes over a connection made elsewhere.
  explicit Peer(SocketHandle connected) : handle_(connected) {}
  ~Peer() { closeSocket(handle_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return handle_ != kInvalidSocket; }
  bool send(const std::string& bytes) {
    return sendAll(handle_, bytes.data(), bytes.size(),
                   Clock::now() + kWaitLimit) == SendResult::sent;
  }
  // Reads exactly size bytes, or what came before the limit or the close.
  std::string receive(std::size_t size,
                      std::chrono::milliseconds limit = kWaitLimit) {
    std::string got;
    auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (got.size() < size) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0 || waitReadable(handle_, left) <= 0) break;
      long n = receiveSome(handle_, buffer,
                           std::min(sizeof buffer, size - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Reads until what came holds marker, or until nothing more comes within
  // the limit.
  std::string receiveUntil(const std::string& marker,
                           std::chrono::milliseconds limit = kWaitLimit) {
    std::string got;
    while (got.find(marker) == std::string::npos) {
      std::string piece = receive(1, limit);
      if (piece.empty()) break;
      got += piece;
    }
    return got;
  }
  // True when the caster closed the connection within the limit (any bytes
  // before the close are read and dropped).
  bool closedByCaster(std::chrono::milliseconds limit = kWaitLimit) {
    auto deadline = Clock::now() + limit;
    char buffer[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0 || waitReadable(handle_, left) <= 0)
        return false;
      if (receiveSome(handle_, buffer, sizeof buffer) <= 0) return true;
    }
  }
  // Nothing arrives within the given time (used only where the caster must
  // stay silent, so the wait is the point of the check).
  bool silentFor(std::chrono::milliseconds time) {
    return waitReadable(handle_, time) == 0;
  }
  // The peer's end of sending; it still reads what the caster sends.
  void finishSending() { corvanel::finishSending(handle_); }
  void close() {
    closeSocket(handle_);
    handle_ = kInvalidSocket;
  }

 private:
  SocketHandle handle_;
};

// Receives a reply as long as expected, a text with DATE for its Date
// value, and gives it back undated.
inline std::string receiveReply(Peer& peer, const std::string& expected,
                                std::time_t since) {
  std::size_t size = expected.size();
  if (expected.find("\r\nDate: DATE\r\n") != std::string::npos)
    size += kDateSize - std::string("DATE").size();
  return undated(peer.receive(size), since);
}
// A live base: sends message(n) for n = 0, 1, 2, ... every interval until
// stopped or its connection fails.
class PeriodicSender {
 public:
  PeriodicSender(Peer& link, std::function<std::string(int)> message,
                 std::chrono::milliseconds interval)
      : sending_(std::async(std::launch::async, [this, &link, message, interval] {
          for (int n = 0; !stop_ && link.send(message(n)); ++n)
            link.silentFor(interval);
        })) {}
  ~PeriodicSender() { stop(); }
  PeriodicSender(const PeriodicSender&) = delete;
  PeriodicSender& operator=(const PeriodicSender&) = delete;
  void stop() {
    stop_ = true;
    if (sending_.valid()) sending_.wait();
  }

 private:
  std::atomic<bool> stop_{false};
  std::future<void> sending_;
};

}  // namespace corvanel::testing
