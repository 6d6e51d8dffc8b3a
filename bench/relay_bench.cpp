// Measures what a relay costs: the same work over a direct TCP connection,
// through socat with 2048-byte buffers, and through the real corvanel
// binary, all on loopback in one run. Prints one Markdown table; every
// figure is the median of several repetitions.
//
//   relay_bench [--corvanel PATH] [--socat PATH] [--reps N] [--verbose]
//
// Linux only: it reads the relay's footprint from /proc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixed_ports_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;
constexpr std::size_t kWriteSize = 2048;
constexpr std::size_t kThroughputBytes = std::size_t{256} << 20;
constexpr int kMessages = 10000;
constexpr int kSingleBytes = 10000;
// Unmeasured messages first, so connection start-up and cold caches do not
// land in the figures.
constexpr int kWarmUp = 200;
constexpr int kDefaultReps = 7;
// Every blocking socket call in the benchmark gives up after this long.
constexpr int kIoLimitSeconds = 10;
constexpr std::chrono::seconds kStartLimit(10);
constexpr std::chrono::minutes kLockLimit(10);

const char kSourcePassword[] = "bench-src";
const char kClientUser[] = "bench";
const char kClientPassword[] = "bench-rover";

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

std::string errnoText() { return std::strerror(errno); }

// A socket that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void setIntOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// Bounded blocking I/O and no Nagle delay on the benchmark's own sockets:
// a source that waits for each message to arrive before the next must not
// have its next one held back waiting for an ACK.
void tuneBenchSocket(int fd) {
  timeval limit{};
  limit.tv_sec = kIoLimitSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::optional<Fd> tryConnect(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() == -1) fail("socket: " + errnoText());
  sockaddr_in address = loopback(port);
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address);
  } while (result == -1 && errno == EINTR);
  if (result != 0) return std::nullopt;
  tuneBenchSocket(fd.get());
  return fd;
}

Fd listenOnLoopback(std::uint16_t port, std::uint16_t* boundPort) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() == -1) fail("socket: " + errnoText());
  setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in address = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(fd.get(), 5) != 0)
    fail("cannot listen on loopback: " + errnoText());
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort) *boundPort = ntohs(address.sin_port);
  return fd;
}

Fd acceptWithin(int listener, std::chrono::seconds limit) {
  pollfd waiting{listener, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count() * 1000));
  } while (ready == -1 && errno == EINTR);
  if (ready != 1) fail("no connection arrived within the limit");
  Fd fd(::accept(listener, nullptr, nullptr));
  if (fd.get() == -1) fail("accept: " + errnoText());
  tuneBenchSocket(fd.get());
  return fd;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    fail("send failed or timed out: " + errnoText());
  }
}

void readExact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    fail(n == 0 ? std::string("the relay closed the connection")
                : "receive failed or timed out: " + errnoText());
  }
}

void expectReply(int fd, const std::string& expected, const char* who) {
  std::string got(expected.size(), '\0');
  readExact(fd, got.data(), got.size());
  if (got != expected) fail(std::string(who) + " login got an unexpected reply");
}

std::string base64(const std::string& text) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned bits = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) bits |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) bits |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[bits >> 18 & 63];
    out += kDigits[bits >> 12 & 63];
    out += i + 1 < text.size() ? kDigits[bits >> 6 & 63] : '=';
    out += i + 2 < text.size() ? kDigits[bits & 63] : '=';
  }
  return out;
}

// A child process, killed when it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string>& command,
        const std::vector<std::pair<std::string, std::string>>& environment,
        const std::string& outputFile) {
    pid_ = ::fork();
    if (pid_ == -1) fail("fork: " + errnoText());
    if (pid_ == 0) {
      int devNull = ::open("/dev/null", O_RDONLY);
      int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (devNull == -1 || out == -1) ::_exit(126);
      ::dup2(devNull, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::close(devNull);
      ::close(out);
      for (const auto& [name, value] : environment)
        ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status if it has ended already.
  std::optional<int> ended() {
    if (exited_) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Connects to a port a freshly started child is about to listen on.
Fd connectOnceListening(std::uint16_t port, Child& child, const char* name) {
  auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    if (std::optional<int> status = child.ended())
      fail(std::string(name) + " exited with status " + std::to_string(*status) +
           (*status == 127 ? " (not found?)" : "") +
           " before listening on port " + std::to_string(port));
    if (Clock::now() > deadline)
      fail(std::string(name) + " did not listen on port " +
           std::to_string(port) + " in time");
    ::poll(nullptr, 0, 5);
  }
}

// The relay's footprint, read from /proc.
struct Footprint {
  double cpuSeconds = 0;
  long peakRssKiB = 0;
};

Footprint footprintOf(pid_t pid) {
  Footprint result;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold blanks and parentheses.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  result.cpuSeconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) result.peakRssKiB = std::atol(line.c_str() + 6);
  }
  return result;
}

enum class Mode { direct, socat, corvanel };
constexpr Mode kModes[] = {Mode::direct, Mode::socat, Mode::corvanel};
const char* const kModeNames[] = {"direct", "socat", "corvanel"};

struct Options {
  std::string corvanel = CORVANEL_BENCH_DEFAULT_BINARY;
  std::string socat = "socat";
  int reps = kDefaultReps;
  bool verbose = false;
  std::string workDir;
};

// One source connection and one rover connection, joined by a relay (or
// not, for the direct connection).
struct Link {
  Fd source;
  Fd rover;
  std::optional<Child> relay;
  Fd listener;
};

std::unique_ptr<Link> openDirect() {
  auto link = std::make_unique<Link>();
  std::uint16_t port = 0;
  link->listener = listenOnLoopback(0, &port);
  std::optional<Fd> source = tryConnect(port);
  if (!source) fail("cannot connect to the direct listener");
  link->source = std::move(*source);
  link->rover = acceptWithin(link->listener.get(), kStartLimit);
  return link;
}

std::unique_ptr<Link> openSocat(const Options& options) {
  auto link = std::make_unique<Link>();
  std::uint16_t roverPort = 0;
  link->listener = listenOnLoopback(0, &roverPort);
  // socat's own listening port: one the system hands out, released again.
  std::uint16_t socatPort = 0;
  listenOnLoopback(0, &socatPort);
  // nodelay on the way out, as Corvanel has towards its rover, so that
  // Nagle's algorithm does not decide the comparison.
  link->relay.emplace(
      std::vector<std::string>{
          options.socat, "-b", "2048",
          "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr",
          "TCP:127.0.0.1:" + std::to_string(roverPort) + ",nodelay"},
      std::vector<std::pair<std::string, std::string>>{},
      options.workDir + "/socat.log");
  link->source = connectOnceListening(socatPort, *link->relay, "socat");
  link->rover = acceptWithin(link->listener.get(), kStartLimit);
  return link;
}

std::unique_ptr<Link> openCorvanel(const Options& options) {
  auto link = std::make_unique<Link>();
  link->relay.emplace(
      std::vector<std::string>{options.corvanel},
      std::vector<std::pair<std::string, std::string>>{
          {"CORVANEL_SOURCE_PASSWORD", kSourcePassword},
          {"CORVANEL_CLIENT_USER", kClientUser},
          {"CORVANEL_CLIENT_PASSWORD", kClientPassword}},
      options.workDir + "/corvanel.log");
  const std::string reply = "ICY 200 OK\r\n";
  link->source = connectOnceListening(kSourcePort, *link->relay, "corvanel");
  std::string login = std::string("SOURCE ") + kSourcePassword +
                      " /BENCH\r\nSource-Agent: NTRIP relay_bench\r\n\r\n";
  writeAll(link->source.get(), login.data(), login.size());
  expectReply(link->source.get(), reply, "source");
  std::optional<Fd> rover = tryConnect(kClientPort);
  if (!rover) fail("cannot connect to corvanel's client port");
  link->rover = std::move(*rover);
  std::string request =
      "GET /BENCH HTTP/1.0\r\nUser-Agent: NTRIP relay_bench\r\n"
      "Authorization: Basic " +
      base64(std::string(kClientUser) + ":" + kClientPassword) + "\r\n\r\n";
  writeAll(link->rover.get(), request.data(), request.size());
  expectReply(link->rover.get(), reply, "rover");
  return link;
}

std::unique_ptr<Link> openLink(Mode mode, const Options& options) {
  switch (mode) {
    case Mode::direct:
      return openDirect();
    case Mode::socat:
      return openSocat(options);
    case Mode::corvanel:
      break;
  }
  return openCorvanel(options);
}

// What one repetition measured over one kind of link.
struct Sample {
  double mibPerSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // message latency, microseconds
  double byteP99 = 0;                // one-byte sends, microseconds
  double cpuPerGiB = 0;
  double peakRssKiB = 0;
};

double throughput(Link& link, double* cpuPerGiB) {
  std::vector<char> block(kWriteSize);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 7 + 1);
  std::vector<char> sink(std::size_t{256} << 10);
  std::optional<Footprint> before;
  if (link.relay) before = footprintOf(link.relay->pid());

  auto start = Clock::now();
  std::exception_ptr writerError;
  std::thread writer([&] {
    try {
      for (std::size_t sent = 0; sent < kThroughputBytes; sent += kWriteSize)
        writeAll(link.source.get(), block.data(), block.size());
    } catch (...) {
      writerError = std::current_exception();
    }
  });
  std::size_t received = 0;
  std::exception_ptr readerError;
  try {
    while (received < kThroughputBytes) {
      ssize_t n = ::recv(link.rover.get(), sink.data(),
                         std::min(sink.size(), kThroughputBytes - received), 0);
      if (n == -1 && errno == EINTR) continue;
      if (n <= 0) fail("the rover's stream ended early or timed out");
      received += static_cast<std::size_t>(n);
    }
  } catch (...) {
    readerError = std::current_exception();
    // Unblocks the writer, which would otherwise wait for its send limit.
    ::shutdown(link.source.get(), SHUT_RDWR);
  }
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  if (readerError) std::rethrow_exception(readerError);
  if (writerError) std::rethrow_exception(writerError);

  if (before) {
    Footprint after = footprintOf(link.relay->pid());
    double gib = static_cast<double>(kThroughputBytes) / (1u << 30);
    *cpuPerGiB = (after.cpuSeconds - before->cpuSeconds) / gib;
  }
  return static_cast<double>(kThroughputBytes) / (1u << 20) / seconds;
}

// Sizes of RTCM 3 MSM7 messages as a receiver tracking GPS, GLONASS,
// Galileo and BeiDou sends them, one of each per epoch: a 169-bit header,
// the satellite and signal masks, 36 bits per satellite, 80 per
// satellite-signal cell, 6 bytes of framing. Satellite and signal counts
// vary from epoch to epoch like a sky in motion; a fixed seed keeps every
// run alike.
std::vector<std::size_t> msmSizeMix(int count) {
  struct Constellation {
    int fewestSats, mostSats, fewestSignals, mostSignals;
  };
  const Constellation kSky[] = {
      {8, 12, 2, 3},   // GPS
      {6, 9, 2, 2},    // GLONASS
      {6, 10, 2, 3},   // Galileo
      {8, 16, 2, 3}};  // BeiDou
  std::mt19937 random(20240601);
  std::vector<std::size_t> sizes;
  while (static_cast<int>(sizes.size()) < count) {
    for (const Constellation& c : kSky) {
      int sats = std::uniform_int_distribution<int>(c.fewestSats, c.mostSats)(random);
      int signals =
          std::uniform_int_distribution<int>(c.fewestSignals, c.mostSignals)(random);
      int cells = sats * signals;
      int bits = 169 + 64 + 32 + cells + 36 * sats + 80 * cells;
      auto size = static_cast<std::size_t>((bits + 7) / 8 + 6);
      sizes.push_back(std::clamp<std::size_t>(size, 100, 1000));
    }
  }
  sizes.resize(static_cast<std::size_t>(count));
  return sizes;
}

// Each message alone: written by the source, timed until the rover has its
// last byte. Returns microseconds per message, warm-up left out.
std::vector<double> oneAtATime(Link& link, const std::vector<std::size_t>& sizes) {
  std::vector<char> message(1000), got(1000);
  std::vector<double> micros;
  micros.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::size_t size = sizes[i];
    for (std::size_t j = 0; j < size; ++j)
      message[j] = static_cast<char>(i * 31 + j);
    auto start = Clock::now();
    writeAll(link.source.get(), message.data(), size);
    readExact(link.rover.get(), got.data(), size);
    auto end = Clock::now();
    if (std::memcmp(message.data(), got.data(), size) != 0)
      fail("a message arrived changed");
    if (i >= static_cast<std::size_t>(kWarmUp))
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return micros;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
  return values[std::min(rank, values.size() - 1)];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void noteFootprint(const Link& link, Sample& sample) {
  if (!link.relay) return;
  sample.peakRssKiB = std::max(
      sample.peakRssKiB,
      static_cast<double>(footprintOf(link.relay->pid()).peakRssKiB));
}

// Each kind of work on a link of its own, so one does not inherit the
// other's buffers.
Sample measure(Mode mode, const Options& options,
               const std::vector<std::size_t>& messageSizes,
               const std::vector<std::size_t>& singleBytes) {
  Sample sample;
  {
    std::unique_ptr<Link> link = openLink(mode, options);
    sample.mibPerSecond = throughput(*link, &sample.cpuPerGiB);
    noteFootprint(*link, sample);
  }
  {
    std::unique_ptr<Link> link = openLink(mode, options);
    std::vector<double> micros = oneAtATime(*link, messageSizes);
    sample.p50 = percentile(micros, 0.50);
    sample.p99 = percentile(micros, 0.99);
    sample.max = *std::max_element(micros.begin(), micros.end());
    noteFootprint(*link, sample);
  }
  {
    std::unique_ptr<Link> link = openLink(mode, options);
    sample.byteP99 = percentile(oneAtATime(*link, singleBytes), 0.99);
    noteFootprint(*link, sample);
  }
  return sample;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string withRatio(double value, double direct, int decimals) {
  return fixed(value, decimals) + " (" + fixed(value / direct, 2) + ")";
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void printTable(const std::vector<Sample> (&samples)[3], int reps) {
  auto med = [&](Mode mode, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples[static_cast<int>(mode)]) values.push_back(s.*field);
    return median(values);
  };
  struct Row {
    const char* name;
    double Sample::*field;
    int decimals;
    bool ratio;
  };
  const Row kRows[] = {
      {"Throughput, 2048-byte writes (MiB/s)", &Sample::mibPerSecond, 0, true},
      {"Message latency p50 (µs)", &Sample::p50, 1, true},
      {"Message latency p99 (µs)", &Sample::p99, 1, true},
      {"Message latency max (µs)", &Sample::max, 0, true},
      {"One-byte sends, p99 per byte (µs)", &Sample::byteP99, 1, true},
      {"Relay peak RSS (KiB)", &Sample::peakRssKiB, 0, false},
      {"Relay CPU seconds per GiB", &Sample::cpuPerGiB, 2, false},
  };
  std::printf("\n| Median of %d runs | direct TCP | socat -b 2048 | Corvanel |\n", reps);
  std::printf("|---|---|---|---|\n");
  for (const Row& row : kRows) {
    double direct = med(Mode::direct, row.field);
    std::printf("| %s |", row.name);
    for (Mode mode : kModes) {
      double value = med(mode, row.field);
      if (!row.ratio && mode == Mode::direct) {
        std::printf(" – |");
      } else if (row.ratio) {
        std::printf(" %s |", withRatio(value, direct, row.decimals).c_str());
      } else {
        std::printf(" %s |", fixed(value, row.decimals).c_str());
      }
    }
    std::printf("\n");
  }
  std::printf(
      "\nIn parentheses: the ratio to the direct connection. Latency: %d "
      "messages of 100-1000 bytes\n(4-constellation MSM7 mix) sent one at a time, "
      "source write to the rover's last byte;\none-byte sends: %d single bytes "
      "the same way. Throughput: %zu MiB.\n",
      kMessages, kSingleBytes, kThroughputBytes >> 20);
}

int run(const Options& options) {
  corvanel::FixedPortsLock lock(kLockLimit);
  if (!lock.held()) fail("ports 1102/1103 stayed locked by another run");
  std::vector<std::size_t> messageSizes = msmSizeMix(kWarmUp + kMessages);
  std::vector<std::size_t> singleBytes(static_cast<std::size_t>(kWarmUp + kSingleBytes), 1);

  std::printf("Corvanel relay benchmark: %u cores online, load average %s\n",
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)),
              loadAverage().c_str());
  std::printf(
      "Absolute figures vary between machines and with their load; the ratios "
      "are what to compare.\n");
  std::printf("corvanel: %s\n", options.corvanel.c_str());
  std::fflush(stdout);

  auto start = Clock::now();
  std::vector<Sample> samples[3];
  for (int rep = 0; rep < options.reps; ++rep) {
    // The kinds of link take turns, so a passing burst of load falls on all.
    for (Mode mode : kModes) {
      samples[static_cast<int>(mode)].push_back(
          measure(mode, options, messageSizes, singleBytes));
      if (options.verbose) {
        const Sample& s = samples[static_cast<int>(mode)].back();
        std::fprintf(stderr,
                     "  %-8s %6.0f MiB/s  p50 %6.1f  p99 %7.1f  max %6.0f  "
                     "byte p99 %7.1f  RSS %5.0f KiB  %5.2f CPU s/GiB\n",
                     kModeNames[static_cast<int>(mode)], s.mibPerSecond, s.p50,
                     s.p99, s.max, s.byteP99, s.peakRssKiB, s.cpuPerGiB);
      }
    }
    std::fprintf(stderr, "run %d of %d done\n", rep + 1, options.reps);
  }
  printTable(samples, options.reps);
  std::printf("Took %.0f s; load average now %s.\n",
              std::chrono::duration<double>(Clock::now() - start).count(),
              loadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const char* binary = std::getenv("CORVANEL_BENCH_BINARY"); binary && *binary)
    options.corvanel = binary;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--corvanel" && i + 1 < argc) {
      options.corvanel = argv[++i];
    } else if (arg == "--socat" && i + 1 < argc) {
      options.socat = argv[++i];
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--reps" && i + 1 < argc) {
      options.reps = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: relay_bench [--corvanel PATH] [--socat PATH] [--reps N] "
                   "[--verbose]\n"
                   "Measures a direct TCP connection, socat -b 2048 and corvanel on "
                   "loopback;\nCORVANEL_BENCH_BINARY also names the corvanel binary.\n");
      return 2;
    }
  }
  char workDir[] = "/tmp/relay_bench.XXXXXX";
  if (!::mkdtemp(workDir)) {
    std::perror("relay_bench: mkdtemp");
    return 1;
  }
  options.workDir = workDir;
  int status = 1;
  try {
    status = run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "relay_bench: %s (logs in %s)\n", error.what(), workDir);
    return 1;
  }
  std::remove((options.workDir + "/corvanel.log").c_str());
  std::remove((options.workDir + "/socat.log").c_str());
  ::rmdir(workDir);
  return status;
}
