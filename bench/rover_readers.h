// The rovers' end of the fan-out benchmarks: stamped 500-byte messages,
// and one thread that reads every rover and records each message's latency
// to the kernel's receipt at the rover (SO_TIMESTAMPNS; on loopback,
// stamped in the sender's send call) and to this thread's read. Reading a
// thousand sockets one after another on the machine's cores adds the
// reader's own time to later rovers' read figures, which is not the
// relay's. Over TLS a message is only whole once decrypted, so there the
// read time is the latency.
#pragma once

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace corvanel::bench {

using BenchClock = std::chrono::steady_clock;
inline constexpr std::size_t kMessageBytes = 500;

inline std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             BenchClock::now().time_since_epoch())
      .count();
}

// The kernel stamps received bytes with the wall clock.
inline std::int64_t wallNowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Message n: a marker, its number, its write time (steady and wall clock),
// then filler. str2str drops bytes, not messages, when a rover falls behind:
// a rover finds the next message by its marker.
inline constexpr char kMarker[8] = {'\xA5', 'F', 'A', 'N', 'O', 'U', 'T', '\x5A'};
inline void stamp(char* message, std::uint64_t n) {
  std::int64_t at = nowNs();
  std::int64_t wallAt = wallNowNs();
  std::memcpy(message, kMarker, sizeof kMarker);
  std::memcpy(message + 8, &n, sizeof n);
  std::memcpy(message + 16, &at, sizeof at);
  std::memcpy(message + 24, &wallAt, sizeof wallAt);
}

struct RoverTally {
  std::string partial;
  std::uint64_t nextExpected = 0;
  std::uint64_t received = 0;
  std::uint64_t skipped = 0;  // numbers that never came
  bool closed = false;
};

// Reads every rover until told to stop, recording each message's latency.
class Readers {
 public:
  // sessions: each rover's TLS session, or empty for plain rovers.
  Readers(std::vector<Fd>& rovers, std::vector<SSL*> sessions = {})
      : rovers_(rovers), sessions_(std::move(sessions)), tallies_(rovers.size()) {
    epoll_ = ::epoll_create1(0);
    for (std::size_t i = 0; i < rovers.size(); ++i) {
      if (sessions_.empty()) {
        int on = 1;
        ::setsockopt(rovers[i].get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, rovers[i].get(), &event);
    }
    thread_ = std::thread([this] { run(); });
    // Named, so a profile tells the benchmark's time from the relay's.
    ::pthread_setname_np(thread_.native_handle(), "rover-reader");
  }
  ~Readers() {
    stop();
    ::close(epoll_);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Waits until every open rover has message last, or the limit passes.
  void waitFor(std::uint64_t count, std::chrono::seconds limit) {
    auto deadline = BenchClock::now() + limit;
    while (BenchClock::now() < deadline) {
      bool all = true;
      for (const RoverTally& t : tallies_)
        if (!t.closed && t.nextExpected < count) all = false;
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::vector<RoverTally>& tallies() const { return tallies_; }
  std::vector<double>& latenciesUs() { return latencies_; }
  std::vector<double>& readLatenciesUs() { return readLatencies_; }
  // Message n's latency at the last rover that got it.
  std::vector<double>& lastRoverUs() { return lastRover_; }

 private:
  void run() {
    std::vector<epoll_event> events(256);
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) {
        std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
        RoverTally& tally = tallies_[i];
        std::int64_t deliveredAt = 0;  // wall clock; 0 when not known
        long got = receive(i, buffer, &deliveredAt);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            tally.closed = true;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, rovers_[i].get(), nullptr);
          }
          continue;
        }
        std::int64_t at = nowNs();
        tally.partial.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t off = 0;
        const std::string& bytes = tally.partial;
        while (bytes.size() - off >= kMessageBytes) {
          if (std::memcmp(bytes.data() + off, kMarker, sizeof kMarker) != 0) {
            std::size_t next = bytes.find(std::string(kMarker, sizeof kMarker), off + 1);
            off = next == std::string::npos ? bytes.size() - (sizeof kMarker - 1) : next;
            continue;
          }
          std::uint64_t number;
          std::int64_t sent, wallSent;
          std::memcpy(&number, bytes.data() + off + 8, sizeof number);
          std::memcpy(&sent, bytes.data() + off + 16, sizeof sent);
          std::memcpy(&wallSent, bytes.data() + off + 24, sizeof wallSent);
          if (number >= tally.nextExpected) {
            tally.skipped += number - tally.nextExpected;
            tally.nextExpected = number + 1;
            ++tally.received;
            const double readUs = static_cast<double>(at - sent) / 1000.0;
            // A receive that took several messages carries the stamp of the
            // last one's bytes: the earlier ones count as delivered then too.
            const double us = deliveredAt ? static_cast<double>(deliveredAt - wallSent) / 1000.0
                                          : readUs;
            latencies_.push_back(us);
            readLatencies_.push_back(readUs);
            if (number >= lastRover_.size()) lastRover_.resize(number + 1, 0);
            lastRover_[number] = std::max(lastRover_[number], us);
          }
          off += kMessageBytes;
        }
        tally.partial.erase(0, off);
      }
    }
  }

  // One read of what is there: a recv, or every TLS record the socket
  // holds (a session's decrypted bytes do not show in the socket's
  // readiness). EAGAIN in errno when nothing was there. A plain recv sets
  // *deliveredAt to the kernel's receive time of the last bytes it took.
  long receive(std::size_t i, std::vector<char>& buffer, std::int64_t* deliveredAt) {
    if (sessions_.empty()) {
      iovec part{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      long got = ::recvmsg(rovers_[i].get(), &message, MSG_DONTWAIT);
      if (got <= 0) return got;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        *deliveredAt = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      }
      return got;
    }
    long total = 0;
    for (;;) {
      // Room for all the session holds: what stays in it shows nowhere.
      if (static_cast<std::size_t>(total) == buffer.size()) buffer.resize(buffer.size() * 2);
      int got = SSL_read(sessions_[i], buffer.data() + total,
                         static_cast<int>(buffer.size() - static_cast<std::size_t>(total)));
      if (got > 0) {
        total += got;
        continue;
      }
      int error = SSL_get_error(sessions_[i], got);
      if (total > 0) return total;
      if (error == SSL_ERROR_WANT_READ) {
        errno = EAGAIN;
        return -1;
      }
      errno = 0;
      return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
  }

  std::vector<Fd>& rovers_;
  std::vector<SSL*> sessions_;
  std::vector<RoverTally> tallies_;
  std::vector<double> latencies_;
  std::vector<double> readLatencies_;
  std::vector<double> lastRover_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}


}  // namespace corvanel::bench
