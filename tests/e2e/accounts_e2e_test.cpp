// Selling access with the real binary: hash-password at a real terminal,
// and [[account]] tables changed by SIGHUP under real rovers (curl,
// str2str) while the others stream on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using corvanel::testing::base64;
using corvanel::testing::kDroneHash;
using corvanel::testing::kTractorHash;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Reads fd into got until it holds marker, the fd ends or the limit passes.
bool readUntil(int fd, std::string& got, const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (marker.empty() || got.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return marker.empty();
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// hash-password on a pseudo-terminal: the password typed twice is never
// echoed to the terminal, and the line it prints lets a rover in.
TEST(AccountsE2e, HashPasswordAtATerminalEchoesNothingAndItsLineLogsIn) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "no hash-password on Windows yet";
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_NE(terminal, -1);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<std::string> command = casterCommand();
  command.push_back("hash-password");
  command.push_back("member");
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::setsid();
    const int tty = ::open(side.c_str(), O_RDWR);
    if (tty == -1) ::_exit(127);
    ::dup2(tty, 0);
    ::dup2(tty, 2);
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const std::string password = "pty-Secret-42";
  std::string shown;
  ASSERT_TRUE(readUntil(terminal, shown, "Password: ")) << shown;
  ASSERT_EQ(::write(terminal, (password + "\n").data(), password.size() + 1),
            static_cast<ssize_t>(password.size() + 1));
  ASSERT_TRUE(readUntil(terminal, shown, "Again: ")) << shown;
  ASSERT_EQ(::write(terminal, (password + "\n").data(), password.size() + 1),
            static_cast<ssize_t>(password.size() + 1));
  std::string printed;
  ASSERT_TRUE(readUntil(out[0], printed, ""));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Whatever else reached the terminal (the line end after each prompt).
  readUntil(terminal, shown, "\n\n");
  ::close(terminal);
  EXPECT_EQ(shown.find(password), std::string::npos) << shown;
  EXPECT_EQ(printed.find(password), std::string::npos) << printed;
  ASSERT_EQ(printed.rfind("member:$y$", 0), 0u) << printed;

  ScratchFolder folder;
  const std::string clients = folder.path() + "/clients";
  std::ofstream(clients) << printed;
  ASSERT_EQ(::chmod(clients.c_str(), 0600), 0);
  Caster caster({"--clients-file", clients});
  ASSERT_TRUE(caster.waitFor("Server limits")) << caster.output() << caster.errors();
  auto base = logIn(kSourcePort, kSourceLogin);
  auto rover = logIn(kClientPort, "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic " +
                                      base64("member:" + password) + "\r\n\r\n");
  ASSERT_TRUE(base->send("corrections"));
  EXPECT_EQ(rover->receive(11), "corrections");
}

void writeConfig(const std::string& path, const std::string& sources,
                 const std::string& clients, const std::string& accounts) {
  std::ofstream(path) << "sources_file = '" << sources << "'\nclients_file = '" << clients
                      << "'\nmax_clients = 8\n" << accounts;
}

// Each change of the tables, made by SIGHUP, closes the rovers it must
// with a line, while the base and the other rovers stream on.
TEST(AccountsE2e, ASighupAppliesEachAccountChangeWhileOthersStream) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "no clients file on Windows";
  requirePeer("str2str", "rtklib");
  requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  const std::string sources = folder.path() + "/sources";
  const std::string clients = folder.path() + "/clients";
  const std::string config = folder.path() + "/corvanel.conf";
  std::ofstream(sources) << "FARM:" << kTractorHash << "\nFIELD:" << kDroneHash << "\n";
  std::ofstream(clients) << "tractor:" << kTractorHash << "\ndrone:" << kDroneHash << "\n";
  ASSERT_EQ(::chmod(sources.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(clients.c_str(), 0600), 0);
  writeConfig(config, sources, clients,
              "[[account]]\nname = 'tractor'\nmax_connections = 2\n"
              "[[account]]\nname = 'drone'\nmountpoints = ['FARM', 'FIELD']\n");
  Caster caster({"--config", config});
  ASSERT_TRUE(caster.waitFor("Server limits")) << caster.output() << caster.errors();
  auto farm = logIn(kSourcePort, "SOURCE tractor-pw /FARM\r\n\r\n");
  auto field = logIn(kSourcePort, "SOURCE drone-pw /FIELD\r\n\r\n");

  const std::string older = folder.path() + "/older.bin";
  const std::string newer = folder.path() + "/newer.bin";
  const std::string drone = folder.path() + "/drone.bin";
  const std::string bystander = folder.path() + "/bystander.bin";
  Helper olderRover(curlCommand(
      {"-N", "-u", "tractor:tractor-pw", "-o", older, "http://127.0.0.1:1103/FARM"}));
  ASSERT_TRUE(caster.waitFor("clients login OK", 1)) << caster.output();
  Helper newerRover(curlCommand(
      {"-N", "-u", "tractor:tractor-pw", "-o", newer, "http://127.0.0.1:1103/FARM"}));
  ASSERT_TRUE(caster.waitFor("clients login OK", 2)) << caster.output();
  Helper droneRover(curlCommand(
      {"-N", "-u", "drone:drone-pw", "-o", drone, "http://127.0.0.1:1103/FIELD"}));
  Helper bystanderRover({"str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/FARM",
                         "-out", "file://" + bystander});
  ASSERT_TRUE(caster.waitFor("clients login OK", 4)) << caster.output();
  const std::string first = randomBytes(4096, 31);
  ASSERT_TRUE(farm->send(first));
  ASSERT_TRUE(field->send(first));
  ASSERT_EQ(waitForFile(caster, bystander, first.size()).size(), first.size());
  ASSERT_EQ(waitForFile(caster, older, first.size()).size(), first.size());
  ASSERT_EQ(waitForFile(caster, drone, first.size()).size(), first.size());

  writeConfig(config, sources, clients,
              "[[account]]\nname = 'tractor'\nmax_connections = 1\n"
              "[[account]]\nname = 'drone'\nmountpoints = ['FARM']\n");
  caster.signal(SIGHUP);
  ASSERT_TRUE(caster.waitFor("clients account tractor over its limit of 1 connection, its "
                             "oldest closed"))
      << caster.output();
  ASSERT_TRUE(caster.waitFor("clients account drone no longer allowed on mountpoint FIELD, "
                             "closed"))
      << caster.output();
  const std::string second = randomBytes(4096, 32);
  ASSERT_TRUE(farm->send(second));
  EXPECT_TRUE(waitForFile(caster, bystander, 2 * first.size()) == first + second);
  EXPECT_TRUE(waitForFile(caster, newer, 2 * first.size()) == first + second);
  EXPECT_EQ(waitForFile(caster, older, first.size()).size(), first.size());

  writeConfig(config, sources, clients,
              "[[account]]\nname = 'tractor'\ndisabled = true\n");
  caster.signal(SIGHUP);
  ASSERT_TRUE(caster.waitFor("clients account tractor disabled, closed")) << caster.output();
  const std::string third = randomBytes(4096, 33);
  ASSERT_TRUE(farm->send(third));
  EXPECT_TRUE(waitForFile(caster, bystander, 3 * first.size()) == first + second + third);

  // A table naming no account of the clients file: nothing changes.
  writeConfig(config, sources, clients, "[[account]]\nname = 'ghost'\n");
  caster.signal(SIGHUP);
  ASSERT_TRUE(caster.waitFor(config + ", line 5: account ghost: name: the clients file has "
                             "no such account"))
      << caster.output();
  EXPECT_EQ(caster.output().find("login failed"), std::string::npos) << caster.output();
}

}  // namespace
}  // namespace corvanel::e2e
