// The real caster recording real peers' streams: what it writes is what the
// rover got, RTKLIB's convbin reads it, and a full disk neither stops the
// relay nor the recording for good.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "peers.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The mountpoint's hour files, in the order of their hours.
std::vector<std::filesystem::path> hourFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code missing;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder + "/MOUNT", missing))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string recorded(const std::string& folder) {
  std::string bytes;
  for (const auto& file : hourFiles(folder)) {
    std::ifstream in(file, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

// Stopped as systemctl stop does: it writes what it holds before it ends.
void stopCaster(Process& caster) {
  caster.signal(SIGTERM);
  EXPECT_EQ(caster.waitExit(), 0) << caster.output();
}

class RecordingE2e : public ::testing::TestWithParam<bool> {};

// The Windows build under wine names its folders its own way and stops by
// a console event, not a signal; its recorder is tested in-process by the
// unit tests, which run under wine too.
constexpr const char* kWindowsSkip = "the Windows build's recorder is tested in-process";

TEST_P(RecordingE2e, TheFileHoldsWhatTheRoverGot) {
  if (windowsBuild()) GTEST_SKIP() << kWindowsSkip;
  const bool ntrip2 = GetParam();
  requirePeer("str2str", "rtklib");
  if (ntrip2) requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string records = folder.path() + "/records";
  const std::string outFile = folder.path() + "/rover.bin";
  Caster caster({"--record-dir", records});
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();
  Helper source(sourceCommand(ntrip2));
  ASSERT_TRUE(caster.waitFor("source login OK")) << caster.output();
  Helper rover(roverCommand(false, outFile));
  ASSERT_TRUE(caster.waitFor("clients login OK")) << caster.output();

  // A 2.0 upload comes in chunks; the file holds the stream alone.
  const std::string data = randomBytes(64 * 1024, 26);
  ASSERT_TRUE(source.write(data));
  const std::string received = waitForFile(caster, outFile, data.size());
  ASSERT_TRUE(received == data) << "relayed bytes differ";
  stopCaster(caster);
  EXPECT_TRUE(recorded(records) == received) << "recorded bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Bases, RecordingE2e, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& base) {
                           return std::string(base.param ? "CurlChunked2" : "Str2str1");
                         });

TEST(RecordingConvbinE2e, ConvbinReadsTheFileAndFindsTheBasesPosition) {
  if (windowsBuild()) GTEST_SKIP() << kWindowsSkip;
  requirePeer("convbin", "rtklib");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string records = folder.path() + "/records";
  Caster caster({"--record-dir", records});
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output();
  {
    // No rover: the base's stream is recorded all the same.
    auto base = logIn(kSourcePort, kSourceLogin);
    std::string stream;
    // Tuesday 2026-12-15 22:00:00 GPS time, then a second apart.
    for (std::uint32_t second = 0; second < 5; ++second)
      stream += testing::stationFrame(1005, 7, testing::kStationX, testing::kStationY,
                                      testing::kStationZ) +
                testing::gpsL1Frame(7, (70 * 3600 + second) * 1000);
    ASSERT_TRUE(base->send(stream));
  }
  ASSERT_TRUE(caster.waitFor("source disconnected")) << caster.output();
  stopCaster(caster);
  const std::vector<std::filesystem::path> files = hourFiles(records);
  ASSERT_EQ(files.size(), 1u);

  const std::string rinex = folder.path() + "/base.obs";
  Process convbin({"convbin", "-r", "rtcm3", "-tr", "2026/12/15", "22:00:00", "-o", rinex,
                   files[0].string()},
                  {});
  ASSERT_EQ(convbin.waitExit(), 0) << convbin.errors();
  std::ifstream in(rinex);
  std::string line;
  std::optional<std::string> approx;
  while (std::getline(in, line))
    if (line.find("APPROX POSITION XYZ") != std::string::npos) approx = line;
  ASSERT_TRUE(approx) << "no RINEX header from " << files[0];
  std::istringstream fields(*approx);
  double x = 0, y = 0, z = 0;
  fields >> x >> y >> z;
  EXPECT_NEAR(x, testing::kStationX, 1e-4);
  EXPECT_NEAR(y, testing::kStationY, 1e-4);
  EXPECT_NEAR(z, testing::kStationZ, 1e-4);
}

// A file system of 256 KiB in a mount namespace of the caster's own, filled
// before it starts; a helper in the same namespace frees it when the test
// says so.
TEST(RecordingFullDiskE2e, TheRelayGoesOnOneLineSaysWhyAndTheRecordingResumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  if (windowsBuild()) GTEST_SKIP() << "a Linux mount namespace";
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string records = folder.path() + "/records";
  const std::string freeSpace = folder.path() + "/free";
  std::filesystem::create_directory(records);
  ASSERT_EQ(::mkfifo(freeSpace.c_str(), 0600), 0);
  std::vector<std::string> command = {
      "unshare", "--mount", "--propagation", "private", "sh", "-c",
      "mount -t tmpfs -o size=256k corvanel-test \"$1\" || exit 1\n"
      "head -c 1M /dev/zero > \"$1/filler\" 2>/dev/null\n"
      "(read go < \"$2\"; rm \"$1/filler\") &\n"
      "shift 2\nexec \"$@\"",
      "sh", records, freeSpace};
  for (const std::string& word : casterCommand()) command.push_back(word);
  command.insert(command.end(), {"--record-dir", records});
  Process caster(command, standardCredentials());
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();

  auto base = logIn(kSourcePort, kSourceLogin);
  auto rover = logIn(kClientPort, kRoverLogin);
  const std::string data = randomBytes(96 * 1024, 27);
  std::string received;
  auto relay = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 4096) {
      const std::string piece = data.substr(at, std::min<std::size_t>(4096, to - at));
      ASSERT_TRUE(base->send(piece));
      received += rover->receive(piece.size());
    }
  };
  relay(0, 32 * 1024);
  ASSERT_TRUE(caster.waitFor("recording MOUNT failed, ")) << caster.output();
  EXPECT_NE(caster.output().find("No space left on device; the relay goes on"),
            std::string::npos)
      << caster.output();
  relay(32 * 1024, 64 * 1024);

  std::ofstream(freeSpace) << "go\n";
  // The next write after the space is free resumes; a live base sends
  // every second, so a few messages find it.
  for (int tries = 0; tries < 20 && !caster.waitFor("recording MOUNT resumed: ", 1, 500ms);
       ++tries)
    relay(64 * 1024 + static_cast<std::size_t>(tries) * 1024,
          64 * 1024 + static_cast<std::size_t>(tries + 1) * 1024);
  EXPECT_TRUE(caster.waitFor("recording MOUNT resumed: ")) << caster.output();
  EXPECT_TRUE(received == data.substr(0, received.size())) << "relayed bytes differ";
  const std::string output = caster.output();
  std::size_t failures = 0;
  for (auto at = output.find("recording MOUNT failed"); at != std::string::npos;
       at = output.find("recording MOUNT failed", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << output;
  stopCaster(caster);
}

}  // namespace
}  // namespace corvanel::e2e
