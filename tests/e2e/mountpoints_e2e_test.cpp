// Two bases on one caster, each on its own mountpoint with its own
// password: str2str as a 1.0 base, curl as a 2.0 one, and rovers of every
// kind on each. Every rover gets its own base's bytes and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using corvanel::testing::kDroneHash;
using corvanel::testing::kTractorHash;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

TEST(MountpointsE2e, TwoBasesEachRoverGetsItsOwnBasesBytes) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "yescrypt and bcrypt hashes are not checked on Windows";
  requirePeer("str2str", "rtklib");
  requirePeer("curl", "curl");
  requirePeer("gpsd", "gpsd");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // FARM's base has the password tractor-pw, FIELD's drone-pw.
  const std::string sources = folder.path() + "/sources";
  std::ofstream(sources) << "FARM:" << kTractorHash << "\nFIELD:" << kDroneHash << "\n";
  ASSERT_EQ(::chmod(sources.c_str(), 0600), 0);

  Caster caster({"--sources-file", sources, "--max-clients", "8"});
  ASSERT_TRUE(caster.waitFor("Server limits: 8 clients, 8 clients per source, 2 sources"))
      << caster.output() << caster.errors();
  Helper farm({"str2str", "-out", "ntrips://:tractor-pw@127.0.0.1:1102/FARM"});
  Helper field(curlCommand({"-X", "POST", "-T", "-", "-u", "far-base:drone-pw",
                            "http://127.0.0.1:1102/FIELD"}));
  ASSERT_TRUE(caster.waitFor("source login OK", 2)) << caster.output();

  const std::string farmOut = folder.path() + "/farm-str2str.bin";
  const std::string fieldOut = folder.path() + "/field-str2str.bin";
  const std::string fieldCurlOut = folder.path() + "/field-curl.bin";
  std::vector<std::unique_ptr<Helper>> rovers;
  rovers.push_back(std::make_unique<Helper>(std::vector<std::string>{
      "str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/FARM", "-out",
      "file://" + farmOut}));
  rovers.push_back(std::make_unique<Helper>(std::vector<std::string>{
      "str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/FIELD", "-out",
      "file://" + fieldOut}));
  rovers.push_back(std::make_unique<Helper>(curlCommand(
      {"-N", "-u", "rover:rover-pw", "-o", fieldCurlOut, "http://127.0.0.1:1103/FIELD"})));
  // gpsd finds FARM in the table before it logs in.
  rovers.push_back(startGpsd("FARM"));
  ASSERT_TRUE(caster.waitFor("clients login OK", 4)) << caster.output();

  const std::string farmData = randomBytes(48 * 1024, 21);
  const std::string fieldData = randomBytes(32 * 1024, 22);
  ASSERT_TRUE(farm.write(farmData));
  ASSERT_TRUE(field.write(fieldData));
  struct Expected {
    const std::string& file;
    const std::string& data;
  };
  for (const Expected& rover : {Expected{farmOut, farmData}, Expected{fieldOut, fieldData},
                                Expected{fieldCurlOut, fieldData}}) {
    SCOPED_TRACE(rover.file);
    const std::string received = waitForFile(caster, rover.file, rover.data.size());
    ASSERT_EQ(received.size(), rover.data.size()) << caster.output();
    EXPECT_TRUE(received == rover.data) << "bytes differ";
  }
  const std::string log = caster.output();
  EXPECT_EQ(log.find("clients disconnected"), std::string::npos) << log;
  EXPECT_EQ(log.find("login failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::e2e
