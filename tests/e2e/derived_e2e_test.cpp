// Derived mountpoints with real peers: a base (str2str) sending GPS and
// GLONASS MSM7 on YARD, rovers (str2str) on YARD, on YARD_MSM4 and on
// YARD_LEGACY. convbin, an independent decoder, turns the base's stream and
// each derived one into RINEX, and the derived observations must agree with
// the base's within the resolution of the messages they travel in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"
#include "protocol/gnss/conversion/rtcm_bits.h"
#include "protocol/gnss/synthetic_base.h"
#include "rinex_obs.h"

namespace corvanel::e2e {
namespace {

using corvanel::testing::kTractorHash;
using corvanel::testing::SyntheticBase;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr int kEpochs = 30;

std::vector<unsigned> typesIn(const std::string& stream) {
  std::vector<unsigned> types;
  for (std::size_t at = 0; at + 6 <= stream.size();) {
    const std::size_t length = (static_cast<std::size_t>(stream[at + 1] & 3) << 8) |
                               static_cast<unsigned char>(stream[at + 2]);
    if (static_cast<unsigned char>(stream[at]) != 0xD3 || at + length + 6 > stream.size()) break;
    const std::string payload = stream.substr(at + 3, length);
    if (rtcmFrame(payload) != stream.substr(at, length + 6)) {
      types.push_back(0);  // not a good frame
      break;
    }
    types.push_back(rtcmMessageType(payload));
    at += length + 6;
  }
  return types;
}

std::size_t count(const std::vector<unsigned>& types, unsigned type) {
  return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
}

std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the rover's file holds once it has count frames of type, or when
// the wait limit passed.
std::string waitForFrames(Caster& caster, const std::string& file, unsigned type,
                          std::size_t wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::string received = readAll(file);
  while (count(typesIn(received), type) < wanted && std::chrono::steady_clock::now() < deadline) {
    int chunks = 0;
    const std::string log = caster.output();
    for (auto at = log.find("Bandwidth size"); at != std::string::npos;
         at = log.find("Bandwidth size", at + 1))
      ++chunks;
    caster.waitFor("Bandwidth size", chunks + 1, std::chrono::milliseconds(200));
    received = readAll(file);
  }
  return received;
}

RinexObservations decoded(const std::string& stream, const std::string& folder,
                          const std::string& name) {
  const std::string in = folder + "/" + name + ".rtcm3";
  const std::string out = folder + "/" + name + ".obs";
  std::ofstream(in, std::ios::binary) << stream;
  Process convbin({"convbin", "-r", "rtcm3", "-tr", "2027/01/06", "01:00:00", "-v", "3.03", "-os",
                   "-o", out, in},
                  {});
  EXPECT_EQ(convbin.waitExit(), 0) << convbin.errors();
  return readRinexObservations(out);
}

void report(const char* name, const RinexComparison& c) {
  std::cout << name << ": " << c.compared << " values compared, " << c.missing
            << " missing; worst pseudorange " << c.pseudorange << " m, phase change "
            << c.phaseChange << " cycles, CNR " << c.cnr << " dB-Hz; of " << c.losses
            << " losses of lock lost "
            << c.lossesLost << ", added " << c.lossesAdded << std::endl;
}

TEST(DerivedE2e, Msm4AndLegacyRoversGetTheBasesObservationsWithinResolution) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "no sources file on Windows";
  requirePeer("str2str", "rtklib");
  requirePeer("convbin", "rtklib");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string sources = folder.path() + "/sources";
  std::ofstream(sources) << "YARD:" << kTractorHash << "\n";
  ASSERT_EQ(::chmod(sources.c_str(), 0600), 0);
  const std::string config = folder.path() + "/derived.conf";
  std::ofstream(config) << "max_clients = 8\nsources_file = \"" << sources << "\"\n"
                        << "[[mountpoint]]\nname = \"YARD_MSM4\"\nfrom = \"YARD\"\n"
                           "messages = \"msm4\"\nkeep = [1005, 1020, 1074, 1084]\n"
                           "[[mountpoint]]\nname = \"YARD_LEGACY\"\nfrom = \"YARD\"\n"
                           "messages = \"legacy\"\nantenna_height = 1.5\n"
                           "interval = { \"1006\" = 1 }\n"
                           "antenna = \"ADVNULLANTENNA\"\nreceiver = \"OLD RECEIVER\"\n";
  Caster caster({"--config", config});
  ASSERT_TRUE(caster.waitFor("Server limits")) << caster.output() << caster.errors();
  Helper base({"str2str", "-out", "ntrips://:tractor-pw@127.0.0.1:1102/YARD"});
  ASSERT_TRUE(caster.waitFor("source login OK", 1)) << caster.output();
  struct RoverFile {
    std::string mountpoint;
    std::string file;
  };
  const std::vector<RoverFile> roverFiles = {{"YARD", folder.path() + "/yard.bin"},
                                             {"YARD_MSM4", folder.path() + "/msm4.bin"},
                                             {"YARD_LEGACY", folder.path() + "/legacy.bin"}};
  std::vector<std::unique_ptr<Helper>> rovers;
  for (const RoverFile& rover : roverFiles)
    rovers.push_back(std::make_unique<Helper>(std::vector<std::string>{
        "str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/" + rover.mountpoint, "-out",
        "file://" + rover.file}));
  ASSERT_TRUE(caster.waitFor("clients login OK", 3)) << caster.output();

  // Thirty epochs a second apart in GPS time, sent ten to the second: a
  // 1005 and the base's own receiver descriptor every fifth epoch, the
  // GLONASS ephemerides' channels first, and at epoch 12 garbage and a
  // frame that fails its CRC, which the base's own rovers get as sent.
  SyntheticBase synthetic;
  RtcmBitWriter own;
  own.u(1033, 12).u(SyntheticBase::kStation, 12).u(7, 8).text("BASEANT").u(0, 40);
  std::string bad = rtcmFrame(SyntheticBase::station1005());
  bad[10] ^= 0x04;
  std::string sent;
  const auto start = std::chrono::steady_clock::now();
  for (int epoch = 0; epoch < kEpochs; ++epoch) {
    std::string bytes = epoch == 0 ? synthetic.glonassEphemerides() : std::string();
    if (epoch % 5 == 0) bytes += rtcmFrame(own.bytes());
    if (epoch == 12) bytes += "$GPTXT,firmware banner*00\r\n" + bad;
    bytes += synthetic.epochBytes(epoch, epoch % 5 == 0);
    ASSERT_TRUE(base.write(bytes));
    sent += bytes;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (epoch + 1)));
  }
  const std::string yard = waitForFile(caster, roverFiles[0].file, sent.size());
  ASSERT_EQ(yard.size(), sent.size()) << caster.output();
  EXPECT_TRUE(yard == sent);
  const std::string msm4 = waitForFrames(caster, roverFiles[1].file, 1084, kEpochs);
  const std::string legacy = waitForFrames(caster, roverFiles[2].file, 1012, kEpochs);

  // keep: only the types named; the base's 1033 and nothing invalid.
  const std::vector<unsigned> msm4Types = typesIn(msm4);
  EXPECT_EQ(count(msm4Types, 1074), std::size_t{kEpochs});
  EXPECT_EQ(count(msm4Types, 1005), std::size_t{kEpochs / 5});
  EXPECT_EQ(count(msm4Types, 1020), synthetic.glonassEphemerides().size() / 51);
  EXPECT_EQ(count(msm4Types, 1074) + count(msm4Types, 1084) + count(msm4Types, 1005) +
                count(msm4Types, 1020),
            msm4Types.size())
      << "a type keep leaves out, or a frame that is not good";
  // interval: the six 1005s of three seconds thinned to at most one a
  // second; antenna: a 1008 and a 1033 of its own right after each 1006.
  const std::vector<unsigned> legacyTypes = typesIn(legacy);
  EXPECT_EQ(count(legacyTypes, 0), 0u);
  EXPECT_EQ(count(legacyTypes, 1004), std::size_t{kEpochs});
  const std::size_t stationMessages = count(legacyTypes, 1006);
  EXPECT_GE(stationMessages, 2u);
  EXPECT_LE(stationMessages, 4u);
  EXPECT_EQ(count(legacyTypes, 1005), 0u);
  EXPECT_EQ(count(legacyTypes, 1077) + count(legacyTypes, 1087), 0u);
  for (std::size_t i = 0; i < legacyTypes.size(); ++i) {
    if (legacyTypes[i] != 1006) continue;
    ASSERT_LT(i + 2, legacyTypes.size());
    EXPECT_EQ(legacyTypes[i + 1], 1008u);
    EXPECT_EQ(legacyTypes[i + 2], 1033u);
  }
  EXPECT_EQ(legacy.find("BASEANT"), std::string::npos);
  EXPECT_NE(legacy.find("ADVNULLANTENNA"), std::string::npos);
  EXPECT_NE(legacy.find("OLD RECEIVER"), std::string::npos);
  EXPECT_EQ(caster.output().find("mountpoint YARD_MSM4 left out a frame of YARD"),
            caster.output().rfind("mountpoint YARD_MSM4 left out a frame of YARD"));
  EXPECT_NE(caster.output().find("mountpoint YARD_LEGACY left out a frame of YARD"),
            std::string::npos);

  // The independent decoder's view: every GPS and GLONASS observation there,
  // within resolution, every loss of lock kept.
  const RinexObservations original = decoded(yard, folder.path(), "yard");
  ASSERT_EQ(original.size(), std::size_t{kEpochs});
  for (const auto& [name, stream] : {std::pair<const char*, const std::string&>{"msm4", msm4},
                                     {"legacy", legacy}}) {
    SCOPED_TRACE(name);
    const RinexComparison c = compareRinex(original, decoded(stream, folder.path(), name));
    report(name, c);
    EXPECT_GT(c.compared, 2000u);
    EXPECT_EQ(c.missing, 0u);
    EXPECT_LE(c.pseudorange, 0.02);
    EXPECT_LE(c.phaseChange, 0.005);
    EXPECT_LE(c.cnr, 1.0);
    EXPECT_EQ(c.losses, 2);  // the GPS and the GLONASS slip
    EXPECT_EQ(c.lossesLost, 0);
    EXPECT_EQ(c.lossesAdded, 0);
  }
}

}  // namespace
}  // namespace corvanel::e2e
