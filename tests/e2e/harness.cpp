#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "fixed_ports_lock.h"
#include "net/net.h"

namespace corvanel::e2e {
namespace {

std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

[[noreturn]] void execOrDie(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

constexpr std::uint16_t kFixedPorts[] = {1102, 1103};
constexpr std::chrono::minutes kFixedPortsLockLimit(10);
// A caster that the previous test ended can hold its ports a few
// milliseconds longer: under wine its sockets live in wineserver, which
// closes them only once it has noticed the process is gone.
constexpr std::chrono::seconds kPortReleaseLimit(2);

// Whether a listener could bind the port now, as the caster would.
bool portFree(std::uint16_t port) {
  SocketHandle probe = openTcpSocket();
  // As the caster does: a port an earlier test left in TIME_WAIT is free.
  allowQuickRebind(probe);
  bool bound = bindAnyIpv4(probe, port);
  closeSocket(probe);
  return bound;
}

// Empty when the caster could bind both fixed ports; otherwise says which
// are held by another program (a caster left running, say) and what to do.
// Called with the fixed-ports lock held, so no test of ours holds them.
std::string fixedPortsTaken() {
  std::vector<std::string> taken;
  auto deadline = std::chrono::steady_clock::now() + kPortReleaseLimit;
  for (std::uint16_t port : kFixedPorts) {
    bool free = portFree(port);
    while (!free && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 20);
      free = portFree(port);
    }
    if (!free) taken.push_back(std::to_string(port));
  }
  if (taken.empty()) return "";
  std::string ports = taken.size() == 1
                          ? "port " + taken[0] + " is"
                          : "ports " + taken[0] + " and " + taken[1] + " are";
  return ports +
         " taken by another program, so the end-to-end tests cannot run: "
         "stop it (a caster still running from the quick start, say; "
         "`ss -ltnp` names it), then run the tests again";
}

// Waits for the machine-wide lock and checks that nothing else holds the
// ports. Where either fails, the run ends here with one message: a failed
// global set-up would make gtest report every test as skipped, and ctest
// would count them as skipped rather than failed.
std::unique_ptr<FixedPortsLock> takeFixedPorts() {
  auto lock = std::make_unique<FixedPortsLock>(kFixedPortsLockLimit);
  std::string problem =
      lock->held() ? fixedPortsTaken()
                   : "ports 1102/1103 stayed locked by another run";
  if (!problem.empty()) {
    std::cerr << problem << std::endl;
    std::exit(1);
  }
  return lock;
}

// Taken when the tests start, not when ctest only lists them.
class FixedPortsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // In a network namespace of its own (in_private_net.sh) the ports are
    // this run's alone: waiting for the machine's other runs would only
    // spend its time limit.
    if (std::getenv("CORVANEL_PRIVATE_NET")) return;
    lock_ = takeFixedPorts();
  }
  void TearDown() override { lock_.reset(); }

 private:
  std::unique_ptr<FixedPortsLock> lock_;
};

::testing::Environment* const kFixedPortsEnvironment =
    ::testing::AddGlobalTestEnvironment(new FixedPortsEnvironment);

}  // namespace

std::vector<std::string> casterCommand() {
  const char* command = std::getenv("CORVANEL_COMMAND");
  return splitWords(command && *command ? command : CORVANEL_DEFAULT_COMMAND);
}

std::string lineEnd() {
  const char* crlf = std::getenv("CORVANEL_EXPECT_CRLF");
  return crlf && std::string(crlf) == "1" ? "\r\n" : "\n";
}

std::string transcript(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd();
  return text;
}

bool windowsBuild() {
  // Only the Windows build writes CR LF line ends.
  return lineEnd() == "\r\n";
}

Environment standardCredentials() {
  return {{"CORVANEL_SOURCE_PASSWORD", "src-pw"},
          {"CORVANEL_CLIENT_USER", "rover"},
          {"CORVANEL_CLIENT_PASSWORD", "rover-pw"}};
}

Process::Process(const std::vector<std::string>& command,
                 const Environment& environment) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // so kill() reaches whatever the command starts
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], devNull}) ::close(fd);
    for (const auto& [name, value] : environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    execOrDie(command);
  }
  ::close(out[1]);
  ::close(err[1]);
  outReader_ = std::thread([this, fd = out[0]] { readInto(fd, output_); });
  errReader_ = std::thread([this, fd = err[0]] { readInto(fd, errors_); });
}

Process::~Process() {
  kill();
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void Process::readInto(int fd, std::string& target) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target.append(buffer, static_cast<std::size_t>(n));
    }
    changed_.notify_all();
  }
  ::close(fd);
}

std::string Process::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string Process::errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

bool Process::waitFor(const std::string& needle, int times,
                      std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    int found = 0;
    for (auto at = output_.find(needle); at != std::string::npos;
         at = output_.find(needle, at + needle.size()))
      ++found;
    return found >= times;
  });
}

bool Process::waitForError(const std::string& needle, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return errors_.find(needle) != std::string::npos; });
}

std::optional<int> Process::waitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The output is complete once the pipes have closed.
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // waitpid cannot block with a bound; poll on nothing for a short while.
    ::poll(nullptr, 0, 10);
  }
}

void Process::signal(int number) {
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

void Process::kill() {
  if (pid_ <= 0 || status_) return;
  // A clean stop first: the caster closes its sockets itself. Under wine a
  // caster killed outright can leave its listening sockets with wineserver,
  // holding the ports against the next test.
  ::kill(pid_, SIGINT);
  if (waitExit(std::chrono::seconds(5))) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = -1;
}

namespace {
std::vector<std::string> withArguments(std::vector<std::string> command,
                                       const std::vector<std::string>& arguments) {
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}
}  // namespace

Caster::Caster(const std::vector<std::string>& arguments)
    : Process(withArguments(casterCommand(), arguments), standardCredentials()) {}

Helper::Helper(const std::vector<std::string>& command) {
  int in[2];
  if (::pipe(in) != 0) return;
  // Programs started later must not hold this pipe open, or closeInput
  // would never end this one's input.
  ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    for (int fd : {in[0], in[1], devNull}) ::close(fd);
    execOrDie(command);
  }
  ::close(in[0]);
  input_ = in[1];
}

void Helper::closeInput() {
  if (input_ != -1) ::close(input_);
  input_ = -1;
}

Helper::~Helper() {
  closeInput();
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool Helper::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool haveProgram(const std::string& name) {
  std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void requirePeer(const std::string& program, const std::string& package) {
  if (haveProgram(program)) return;
  if (std::getenv("CORVANEL_REQUIRE_PEERS")) FAIL() << program << " is missing";
  GTEST_SKIP() << program << " (Debian package " << package
               << ") is not installed";
}

}  // namespace corvanel::e2e

// ctest runs the suite once with this argument before any test (the
// e2e_fixed_ports_free fixture), so a port held by another program is one
// failure that says so, and the tests that need the ports are not run.
int main(int argc, char** argv) {
  using namespace corvanel::e2e;
  if (argc == 2 && std::string(argv[1]) == "--check-fixed-ports") {
    takeFixedPorts();
    std::cout << "ports 1102 and 1103 are free\n";
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
