// A tier of two real casters: str2str as the base on a primary caster, an
// edge caster relaying its mountpoint on demand, str2str and curl as the
// edge's rovers. They get every byte the base sent after they joined, and
// the edge lets go of the primary once they left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The edge's idle close is 30 s; its line comes within this.
constexpr std::chrono::seconds kIdleCloseLimit(45);

TEST(RelayE2e, AnEdgeRelaysThePrimarysBaseOnDemandToItsRovers) {
  ASSERT_TRUE(kSigpipeIgnored);
  // Under wine the relay is FileAccountsE2e's: this one, with str2str and
  // its 30 s idle close, did not finish there within minutes.
  if (windowsBuild()) GTEST_SKIP() << "the Windows build relays in FileAccountsE2e";
  requirePeer("str2str", "rtklib");
  requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());

  Caster primary;
  ASSERT_TRUE(primary.waitFor("waitting sources connected")) << primary.errors();
  Helper base(sourceCommand(false));
  ASSERT_TRUE(primary.waitFor("source login OK")) << primary.output();

  // The edge has no base of its own: its one mountpoint is the primary's,
  // logged in to with the primary's rover account.
  const std::string password = folder.path() + "/upstream-password";
  std::ofstream(password) << "rover-pw\n";
  ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
  const std::string config = folder.path() + "/edge.conf";
  std::ofstream(config) << "source_port = 1202\nclient_port = 1203\nmax_clients = 8\n"
                           "\n[[mountpoint]]\nname = 'EDGE'\n"
                           "upstream = 'http://127.0.0.1:1103/MOUNT'\n"
                           "upstream_user = 'rover'\n"
                           "upstream_password_file = '"
                        << password << "'\n";
  Caster edge({"--config", config});
  ASSERT_TRUE(edge.waitFor("waitting sources connected")) << edge.output() << edge.errors();
  EXPECT_EQ(primary.output().find("clients login OK"), std::string::npos)
      << "the edge connected before a rover asked";

  const std::string str2strOut = folder.path() + "/str2str.bin";
  const std::string curlOut = folder.path() + "/curl.bin";
  auto first = std::make_unique<Helper>(std::vector<std::string>{
      "str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1203/EDGE", "-out",
      "file://" + str2strOut});
  ASSERT_TRUE(edge.waitFor("upstream 127.0.0.1:1103/MOUNT streaming to mountpoint EDGE"))
      << edge.output();
  ASSERT_TRUE(primary.waitFor("clients login OK")) << primary.output();
  // Its login line while it waited for the upstream, and the one when the
  // stream came.
  ASSERT_TRUE(edge.waitFor("clients login OK", 2)) << edge.output();
  auto second = std::make_unique<Helper>(
      curlCommand({"-N", "-u", "rover:rover-pw", "-o", curlOut, "http://127.0.0.1:1203/EDGE"}));
  ASSERT_TRUE(edge.waitFor("clients login OK", 3)) << edge.output();

  const std::string data = randomBytes(48 * 1024, 23);
  ASSERT_TRUE(base.write(data));
  for (const std::string& file : {str2strOut, curlOut}) {
    SCOPED_TRACE(file);
    const std::string received = waitForFile(edge, file, data.size());
    ASSERT_EQ(received.size(), data.size()) << edge.output();
    EXPECT_TRUE(received == data) << "bytes differ";
  }

  first.reset();
  second.reset();
  ASSERT_TRUE(edge.waitFor("closed, no rover on mountpoint EDGE for 30 s", 1,
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               kIdleCloseLimit)))
      << edge.output();
  ASSERT_TRUE(primary.waitFor("clients disconnected")) << primary.output();
  // The base sends nothing after the data, so the edge may also have
  // called the upstream stalled meanwhile; it was never refused.
  const std::string log = edge.output();
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::e2e
