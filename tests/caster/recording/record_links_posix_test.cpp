// Links planted in the recording folder: where the hour's file, its year's
// folder or the mountpoint's folder goes. None is followed: nothing reaches
// the place it points to, the mountpoint's recording stops with a line
// naming it, and its rovers go on getting the stream. The recording folder
// itself may be a link: the operator put it there. POSIX: symbolic links.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "caster/recording/record_names.h"
#include "caster_fixture.h"
#include "scratch_folder.h"

namespace corvanel::testing {
namespace {

namespace fs = std::filesystem;

class RecordLinksTest : public CasterTest {
 protected:
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // A source and a rover logged in; bytes sent reach the rover.
  void expectStreams(Peer& src, Peer& rov, const std::string& bytes) {
    ASSERT_TRUE(src.send(bytes));
    EXPECT_EQ(rov.receive(bytes.size()), bytes);
  }

  ScratchFolder scratch_;
};

TEST_F(RecordLinksTest, APlantedLinkIsNeverWrittenThroughAndStopsOnlyThatRecording) {
  // The hour the bytes arrive in, as the recorder names it (a test started
  // in an hour's last seconds may see the next: both are planted).
  const std::int64_t hour = hourOf(std::time(nullptr));
  struct Case {
    const char* name;
    // Plants the link in records, pointing into outside; the path the
    // line names, from records.
    std::function<std::string(const fs::path& records, const fs::path& outside)> plant;
  };
  const auto hourFile = [](std::int64_t h) { return fs::path(hourFilePath("MOUNT", h)); };
  const Case cases[] = {
      {"the hour's file, to a file",
       [&](const fs::path& records, const fs::path& outside) {
         std::ofstream(outside / "victim") << "kept";
         for (std::int64_t h : {hour, hour + 1}) {
           fs::create_directories(records / hourFile(h).parent_path());
           fs::create_symlink(outside / "victim", records / hourFile(h));
         }
         return hourFile(hour).string();
       }},
      {"the hour's file, to nothing yet",
       [&](const fs::path& records, const fs::path& outside) {
         for (std::int64_t h : {hour, hour + 1}) {
           fs::create_directories(records / hourFile(h).parent_path());
           fs::create_symlink(outside / ("made" + std::to_string(h)), records / hourFile(h));
         }
         return hourFile(hour).string();
       }},
      {"the year's folder",
       [&](const fs::path& records, const fs::path& outside) {
         fs::create_directories(records / "MOUNT");
         fs::create_symlink(outside, records / hourFile(hour).parent_path());
         return hourFile(hour).parent_path().string();
       }},
      {"the mountpoint's folder",
       [&](const fs::path& records, const fs::path& outside) {
         fs::create_directories(records);
         fs::create_symlink(outside, records / "MOUNT");
         return std::string("MOUNT");
       }},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path records = scratch_.path() / ("records" + std::to_string(run));
    const fs::path outside = scratch_.path() / ("outside" + std::to_string(run++));
    fs::create_directories(outside);
    const std::string planted = c.plant(records, outside);
    settings_ = CasterSettings();
    settings_.recordDir = records.string();
    stop_ = false;
    start();
    std::unique_ptr<Peer> src, rov;
    loginBoth(src, rov);
    expectStreams(*src, *rov, "first bytes");
    EXPECT_TRUE(log_.waitFor("recording MOUNT stopped, " + (records / planted).string() +
                             ": a symbolic link: nothing is written through it; the relay "
                             "goes on\n"))
        << log_.text();
    expectStreams(*src, *rov, "and the stream goes on");
    stop();
    caster_.reset();
    // One line for the mountpoint, however many bytes came after.
    EXPECT_EQ(log_.occurrences("recording MOUNT stopped"), run);
    // Whatever was outside is as it was: nothing written, nothing made.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(outside)) {
      ++entries;
      EXPECT_EQ(entry.path().filename(), "victim");
      EXPECT_EQ(fileBytes(entry.path()), "kept");
    }
    EXPECT_LE(entries, 1u);
  }
}

TEST_F(RecordLinksTest, TheRecordingFolderItselfMayBeALink) {
  const fs::path real = scratch_.path() / "disk";
  fs::create_directories(real);
  fs::create_symlink(real, scratch_.path() / "records");
  settings_.recordDir = (scratch_.path() / "records").string();
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  expectStreams(*src, *rov, "recorded through the operator's link");
  stop();
  EXPECT_EQ(log_.occurrences("recording MOUNT"), 0) << log_.text();
  std::string bytes;
  for (const auto& entry : fs::recursive_directory_iterator(real / "MOUNT"))
    if (entry.is_regular_file()) bytes += fileBytes(entry.path());
  EXPECT_EQ(bytes, "recorded through the operator's link");
}

}  // namespace
}  // namespace corvanel::testing
