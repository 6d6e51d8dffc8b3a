// The real caster as a service runs it: start-up failures, reload requests,
// a console nobody reads, and readiness and status for systemd.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The caster's command run by sh after script, which ends in exec "$@".
std::vector<std::string> inShell(const std::string& script) {
  std::vector<std::string> command = {"sh", "-c", script, "sh"};
  for (const std::string& word : casterCommand()) command.push_back(word);
  return command;
}

// Whether the caster runs under an emulator (wine, qemu), which opens
// descriptors of its own and handles signals its own way.
bool emulated() { return casterCommand().size() > 1; }

// The sanitizers' runtime opens descriptors of its own (a pipe for each
// check of an object's type), so a caster built with them fails its checks,
// not its sockets, when descriptors run out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Connects to the source port once the caster listens there: for a caster
// whose console cannot be read, the port is the only sign it is up.
std::unique_ptr<Peer> sourceWhenListening() {
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    auto peer = std::make_unique<Peer>(kSourcePort);
    if (peer->connected() || std::chrono::steady_clock::now() >= deadline)
      return peer;
    ::poll(nullptr, 0, 20);
  }
}

TEST(ServiceStartup, ASocketThatCannotBeCreatedExits255AndSaysWhy) {
  if (emulated()) GTEST_SKIP() << "an emulator needs more descriptors itself";
  if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // Standard input, output and error, the event loop's epoll descriptor,
  // then the source side's socket: the client side's is one too many. A descriptor the test run passes on
  // (the fixed ports' lock) must not take the source side's place.
  Process caster(inShell("exec 3>&- && ulimit -n 5 && exec \"$@\""),
                 standardCredentials());
  std::optional<int> status = caster.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 255);
  EXPECT_EQ(caster.output(), "socketS error !" + lineEnd());
  EXPECT_EQ(caster.errors().rfind("corvanel: port 1103: ", 0), 0u) << caster.errors();
}

// Under the journal each line of standard error says its priority, so
// `journalctl -p warning` shows why a start failed; a warning says its own.
TEST(ServiceStartup, UnderTheJournalStandardErrorSaysEachLinesPriority) {
  const std::string path = ::testing::TempDir() + "corvanel-journal.conf";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("max_client = 4\n", file);
  std::fclose(file);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Environment environment;
    std::string errors;
  };
  Environment unset = standardCredentials();
  unset["CORVANEL_SOURCE_PASSWORD"] = std::nullopt;
  const Case cases[] = {
      {"no source password", {}, unset, "<3>corvanel: CORVANEL_SOURCE_PASSWORD is not set\n"},
      {"a mistyped key", {"--config", path}, standardCredentials(),
       "<3>corvanel: " + path + ", line 1: unknown key max_client (did you mean max_clients?)\n"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.environment["JOURNAL_STREAM"] = "8:12345";
    std::vector<std::string> command = casterCommand();
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    Process caster(command, c.environment);
    EXPECT_EQ(caster.waitExit(), 2);
    EXPECT_EQ(caster.errors(), c.errors);
  }
  std::remove(path.c_str());

  Environment withPassword = standardCredentials();
  withPassword["CORVANEL_STATUS_PASSWORD"] = "status-pw";
  withPassword["JOURNAL_STREAM"] = "8:12345";
  std::vector<std::string> command = casterCommand();
  for (const char* word : {"--status-port", "1104", "--status-bind", "0.0.0.0"})
    command.push_back(word);
  Process caster(command, withPassword);
  // Written once every listener is open, the status page's last.
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output();
  // Standard error is read apart from standard output: its line may come
  // after the banner's.
  ASSERT_TRUE(caster.waitForError("serves the status page")) << caster.errors();
  EXPECT_EQ(caster.errors().rfind("<4>corvanel: warning: status port 1104 on 0.0.0.0 serves ", 0),
            0u)
      << caster.errors();
  EXPECT_EQ(caster.errors().find("<3>"), std::string::npos) << caster.errors();
}

TEST(ServiceSignals, SighupWritesALineAndTheCasterCarriesOn) {
  if (windowsBuild()) GTEST_SKIP() << "Windows has no SIGHUP";
  Caster caster;
  ASSERT_TRUE(caster.waitFor("waitting sources connected"));
  auto source = logIn(kSourcePort, kSourceLogin);
  const std::string line = "reload: no accounts file, nothing to reload" + lineEnd();
  for (int times = 1; times <= 2; ++times) {
    caster.signal(SIGHUP);
    ASSERT_TRUE(caster.waitFor(line, times)) << caster.output();
  }
  auto rover = logIn(kClientPort, kRoverLogin);
  ASSERT_TRUE(source->send("RTCM"));
  EXPECT_EQ(rover->receive(4), "RTCM");
  EXPECT_EQ(caster.waitExit(std::chrono::milliseconds(0)), std::nullopt);
}

// A setting only a restart applies, changed in the config file: one warning
// names each such key, and the caster carries on as it started.
TEST(ServiceSignals, SighupNamesTheSettingsOnlyARestartApplies) {
  if (windowsBuild()) GTEST_SKIP() << "Windows has no SIGHUP";
  const std::string path = ::testing::TempDir() + "corvanel-restart-only.conf";
  auto write = [&path](const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  };
  write("max_clients = 4\nlogin_timeout_seconds = 30\n");
  Caster caster({"--config", path});
  ASSERT_TRUE(caster.waitFor("waitting sources connected"));
  auto source = logIn(kSourcePort, kSourceLogin);
  caster.signal(SIGHUP);
  ASSERT_TRUE(caster.waitFor("reload: no accounts file, nothing to reload")) << caster.output();
  EXPECT_EQ(caster.output().find("only a restart"), std::string::npos) << "nothing changed";

  write("max_clients = 5\nlogin_timeout_seconds = 20\n");
  caster.signal(SIGHUP);
  ASSERT_TRUE(caster.waitFor("reload: max_clients, login_timeout_seconds were changed; only a "
                             "restart applies them" + lineEnd()))
      << caster.output();
  auto rover = logIn(kClientPort, kRoverLogin);
  ASSERT_TRUE(source->send("RTCM"));
  EXPECT_EQ(rover->receive(4), "RTCM");
  std::remove(path.c_str());
}

// A full disk and a reader that went away: every console write fails, and
// the relay goes on regardless.
TEST(ServiceConsole, WritesThatFailNeverStopTheRelay) {
  struct Case {
    const char* name;
    bool closedPipe;
  };
  for (const Case& c : {Case{"/dev/full", false}, Case{"closed pipe", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kSigpipeIgnored);
    int ends[2] = {-1, -1};
    std::string script = "exec \"$@\" >/dev/full";
    if (c.closedPipe) {
      ASSERT_EQ(::pipe(ends), 0);
      // Only the writing end reaches the caster.
      ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
      script = "exec \"$@\" >&" + std::to_string(ends[1]);
    }
    Process caster(inShell(script), standardCredentials());
    if (c.closedPipe) {
      ::close(ends[0]);
      ::close(ends[1]);
    }
    auto source = sourceWhenListening();
    ASSERT_TRUE(source->connected());
    ASSERT_TRUE(source->send(kSourceLogin));
    ASSERT_EQ(source->receive(kReply.size()), kReply);
    auto rover = logIn(kClientPort, kRoverLogin);
    const std::string data = randomBytes(256 * 1024, 7);
    ASSERT_TRUE(source->send(data));
    EXPECT_EQ(rover->receive(data.size()), data);
    EXPECT_EQ(caster.waitExit(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(caster.errors(), "");
  }
}

// A datagram socket in the place systemd would have it, as NOTIFY_SOCKET
// names it to the service.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = ::testing::TempDir() + "corvanel-notify-" + std::to_string(::getpid());
    ::unlink(path_.c_str());
    handle_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    ::close(handle_);
    ::unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }
  // The next message, or "" when none came within the limit.
  std::string next() {
    pollfd entry{handle_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(kWaitLimit.count() * 1000)) <= 0) return "";
    char buffer[4096];
    ssize_t size = ::recv(handle_, buffer, sizeof buffer, 0);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : "";
  }

 private:
  std::string path_;
  int handle_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotify, TellsSystemdItIsReadyAndWhatItServes) {
#ifndef CORVANEL_E2E_NOTIFY
  GTEST_SKIP() << "built without libsystemd";
#endif
  if (windowsBuild()) GTEST_SKIP() << "Windows has no systemd";
  NotifySocket systemd;
  ASSERT_TRUE(systemd.bound()) << systemd.path();
  Environment environment = standardCredentials();
  environment["NOTIFY_SOCKET"] = systemd.path();
  Process caster(casterCommand(), environment);

  ASSERT_EQ(systemd.next(), "READY=1\nSTATUS=waiting for a source") << caster.errors();
  // Ready means both ports listen.
  EXPECT_TRUE(Peer(kClientPort).connected());
  auto source = logIn(kSourcePort, kSourceLogin);
  EXPECT_EQ(systemd.next(), "STATUS=source MOUNT live, 0 rovers");
  auto rover = logIn(kClientPort, kRoverLogin);
  EXPECT_EQ(systemd.next(), "STATUS=source MOUNT live, 1 rover");
  rover.reset();
  EXPECT_EQ(systemd.next(), "STATUS=source MOUNT live, 0 rovers");
  source.reset();
  EXPECT_EQ(systemd.next(), "STATUS=waiting for a source");
  caster.signal(SIGTERM);
  EXPECT_EQ(systemd.next(), "STOPPING=1");
  EXPECT_EQ(caster.waitExit(), 0);
}

// The shipped config file, every setting at its default but the service's
// log, status page and state folder, changes nothing else: with those three
// put back on the command line (which wins over the file) the console is
// the normal run's.
TEST(ServiceConfig, TheShippedConfigFileGivesTheNormalRun) {
  std::vector<std::string> command = casterCommand();
  command.push_back("--config");
  command.push_back(CORVANEL_E2E_SOURCE_DIR "/packaging/linux/corvanel.conf");
  for (const char* argument : {"--log", "console", "--status-port", "0", "--state-dir", ""})
    command.push_back(argument);
  Process withFile(command, standardCredentials());
  ASSERT_TRUE(withFile.waitFor("waitting sources connected")) << withFile.errors();
  std::string banner = withFile.output();
  withFile.kill();
  Caster plain;
  ASSERT_TRUE(plain.waitFor("waitting sources connected"));
  EXPECT_EQ(banner, plain.output());
  EXPECT_EQ(withFile.errors(), "");
}

}  // namespace
}  // namespace corvanel::e2e
