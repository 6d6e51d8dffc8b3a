/*
 * Drives a Recorder directly, with no caster around it: bytes go in through take() on a channel, a
 * clock set by the test decides which hour's file they belong to, and the files, figures and notes
 * are then checked. Writing goes on behind take(), so a test waits with waitWritten(), or turns an
 * event loop until a note comes, before it reads a file or moves the clock. The folder and the
 * clock are declared before the recorder that uses them, so both outlive it.
 */
#include "caster/recording/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "net/loop/event_loop.h"
#include "scratch_folder.h"

namespace corvanel {
namespace {

using namespace std::chrono_literals;
using testing::fileBytes;
using testing::ScratchFolder;

// Seconds since the epoch, UTC, and 1800 short of the 23:00 boundary at 1797375600; TestClock
// takes milliseconds, hence the factor 1000 where it is used.
constexpr std::int64_t k20261215T2230 = 1797373800;

// The recorder's clock, set by the test.
class TestClock {
 public:
  explicit TestClock(std::int64_t milliseconds) : now_(milliseconds) {}
  void set(std::int64_t milliseconds) { now_ = milliseconds; }
  // The returned function keeps a pointer to this object, so the TestClock must outlive every
  // recorder given it.
  RecordClock clock() {
    return [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_.load()));
    };
  }

 private:
  // Atomic, so that set() on the test's thread is no data race with a recorder reading the clock
  // on another.
  std::atomic<std::int64_t> now_;
};

Recorder::Options optionsFor(const ScratchFolder& folder, TestClock& clock) {
  Recorder::Options options;
  options.folder = folder.text();
  options.clock = clock.clock();
  return options;
}

// Waits until the bytes are written, so the clock may be moved or the file read straight after.
// The ASSERT leaves only this helper: a test goes on to its own checks after a timeout.
void record(Recorder& recorder, int channel, const std::string& bytes) {
  recorder.take(channel, bytes.data(), bytes.size());
  ASSERT_TRUE(recorder.waitWritten(10s));
}

TEST(Recorder, ANewHourStartsANewFileAtTheBoundaryOfTheBytesArrival) {
  ScratchFolder folder;
  TestClock clock(1797375599999);  // 2026-12-15 22:59:59.999
  {
    // The recorder lives in a block of its own, so it is gone before the files are read.
    Recorder recorder(optionsFor(folder, clock));
    const int base = recorder.channel("BASE");
    record(recorder, base, "last of 22h");
    // One millisecond later is 23:00:00.000, which already belongs to the new file: an hour
    // includes its first millisecond and not the next hour's.
    clock.set(1797375600000);
    record(recorder, base, "first of 23h");
    clock.set(1798761599999);  // the year's last millisecond
    record(recorder, base, "last of 2026");
    clock.set(1798761600000);
    record(recorder, base, "first of 2027");
    const std::vector<RecordingFigures> figures = recorder.figures();
    ASSERT_EQ(figures.size(), 1u);
    // The sum over all four files, 11 + 12 + 12 + 13: the count does not start again with a new
    // file.
    EXPECT_EQ(figures[0].bytesWritten, 48u);
    EXPECT_EQ(figures[0].bytesLost, 0u);
    EXPECT_EQ(figures[0].currentFile,
              (folder.path() / "BASE/2027/BASE-20270101-00.rtcm3").string());
  }
  const std::filesystem::path base = folder.path() / "BASE";
  EXPECT_EQ(fileBytes(base / "2026/BASE-20261215-22.rtcm3"), "last of 22h");
  EXPECT_EQ(fileBytes(base / "2026/BASE-20261215-23.rtcm3"), "first of 23h");
  EXPECT_EQ(fileBytes(base / "2026/BASE-20261231-23.rtcm3"), "last of 2026");
  EXPECT_EQ(fileBytes(base / "2027/BASE-20270101-00.rtcm3"), "first of 2027");
}

TEST(Recorder, MountpointsKeepFilesOfTheirOwnAndARestartAppendsToTheHoursFile) {
  ScratchFolder folder;
  TestClock clock(k20261215T2230 * 1000);
  {
    Recorder recorder(optionsFor(folder, clock));
    const int first = recorder.channel("ONE");
    const int second = recorder.channel("TWO");
    EXPECT_NE(first, second);
    // Asking for a name again gives the channel it already has, not a second one writing to the
    // same file.
    EXPECT_EQ(recorder.channel("ONE"), first);
    // Interleaved without waiting in between: each channel's bytes must keep their order and stay
    // out of the other's file.
    recorder.take(first, "one,", 4);
    recorder.take(second, "two,", 4);
    recorder.take(first, "uno,", 4);
    ASSERT_TRUE(recorder.waitWritten(10s));
  }
  // A minute on is still 22h, so the second recorder meets a file that already holds 8 bytes and
  // must append to it.
  clock.set((k20261215T2230 + 60) * 1000);
  {
    Recorder recorder(optionsFor(folder, clock));
    record(recorder, recorder.channel("ONE"), "after the restart");
    // Counted from this recorder's start: 17 bytes, not the 25 now in the file.
    EXPECT_EQ(recorder.figures()[0].bytesWritten, 17u);
  }
  EXPECT_EQ(fileBytes(folder.path() / "ONE/2026/ONE-20261215-22.rtcm3"),
            "one,uno,after the restart");
  EXPECT_EQ(fileBytes(folder.path() / "TWO/2026/TWO-20261215-22.rtcm3"), "two,");
}

TEST(Recorder, AnUnwritableFolderIsSaidOnceCountedAsLostAndRecordingResumesByItself) {
  ScratchFolder scratch;
  // A file where the folder should be: no folder can be made under it, even
  // for root.
  const std::filesystem::path blocked = scratch.path() / "recordings";
  std::ofstream(blocked) << "in the way";
  TestClock clock(k20261215T2230 * 1000);
  Recorder::Options options;
  options.folder = blocked.string();
  options.clock = clock.clock();
  Recorder recorder(options);
  const int base = recorder.channel("BASE");
  record(recorder, base, "lost 1,");
  record(recorder, base, "lost 2,");
  std::vector<std::string> notes = recorder.collectNotes();
  // Two failed writes, one note: a failure that goes on is not told again.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("recording BASE failed, " + blocked.string(), 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("the relay goes on"), std::string::npos) << notes[0];
  RecordingFigures figures = recorder.figures()[0];
  EXPECT_TRUE(figures.failing);
  // Both spans of 7 bytes count as lost; neither is kept to be written later.
  EXPECT_EQ(figures.bytesLost, 14u);
  EXPECT_EQ(figures.bytesWritten, 0u);
  EXPECT_EQ(figures.lastError.rfind(blocked.string(), 0), 0u) << figures.lastError;

  std::filesystem::remove(blocked);
  // Nothing tells the recorder that the way is clear: the next bytes make it try again, and
  // creating the folders is part of that.
  record(recorder, base, "written");
  const std::string file = (blocked / "BASE/2026/BASE-20261215-22.rtcm3").string();
  notes = recorder.collectNotes();
  EXPECT_EQ(notes, std::vector<std::string>{"recording BASE resumed: " + file + "\n"});
  figures = recorder.figures()[0];
  EXPECT_FALSE(figures.failing);
  EXPECT_EQ(figures.bytesWritten, 7u);
  EXPECT_EQ(figures.bytesLost, 14u);
  // The page still shows what went wrong last.
  EXPECT_FALSE(figures.lastError.empty());
  EXPECT_EQ(fileBytes(file), "written");
}

// The caster's way: nobody asks, the loop is woken for each note as the
// writer makes it.
TEST(Recorder, ItsNotesComeToTheLoopAsEventsInTheOrderMade) {
  ASSERT_EQ(startSockets(), 0);
  ScratchFolder scratch;
  const std::filesystem::path blocked = scratch.path() / "recordings";
  std::ofstream(blocked) << "in the way";
  TestClock clock(k20261215T2230 * 1000);
  Recorder::Options options;
  options.folder = blocked.string();
  options.clock = clock.clock();
  Recorder recorder(options);
  ASSERT_TRUE(recorder.notesValid());
  EventLoop loop;
  std::vector<std::string> notes;
  recorder.deliverNotesOn(loop, [&notes](RecordingNote& note) { notes.push_back(note.text); });
  // Turns the loop in passes of up to 100 ms until the notes are there or 10 s have gone. The
  // comparison is exact, so a note too many fails as well.
  auto runUntilNotes = [&](std::size_t count) {
    const auto deadline = Clock::now() + 10s;
    while (notes.size() < count && Clock::now() < deadline) loop.runOnce(100ms);
    return notes.size() == count;
  };
  const int base = recorder.channel("BASE");
  recorder.take(base, "lost,", 5);
  // The failure must have been noted before the obstacle is removed; otherwise the first bytes
  // might be written and no failure seen.
  ASSERT_TRUE(runUntilNotes(1));
  EXPECT_EQ(notes[0].rfind("recording BASE failed, " + blocked.string(), 0), 0u) << notes[0];

  std::filesystem::remove(blocked);
  recorder.take(base, "written", 7);
  ASSERT_TRUE(runUntilNotes(2));
  EXPECT_EQ(notes[1], "recording BASE resumed: " +
                          (blocked / "BASE/2026/BASE-20261215-22.rtcm3").string() + "\n");
  // A note delivered to the loop is not kept for collectNotes() as well.
  EXPECT_TRUE(recorder.collectNotes().empty());
}

TEST(Recorder, OnlyItsOwnFilesOlderThanTheKeptDaysAreRemovedAtMostHourly) {
  ScratchFolder folder;
  auto make = [&folder](const std::string& relative) {
    const std::filesystem::path path = folder.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  };
  // Now is 2026-12-15 22:30 and two days are kept: the hour that ended at
  // 2026-12-13 22:00 is the newest to go.
  const auto old = make("BASE/2026/BASE-20261213-21.rtcm3");
  const auto lastYear = make("BASE/2025/BASE-20251231-23.rtcm3");
  // The limit is 2026-12-13 22:30; this file's hour ends at 23:00, after it, so it stays although
  // the hour began before.
  const auto kept = make("BASE/2026/BASE-20261213-22.rtcm3");
  const auto foreign = make("BASE/2026/notes.txt");
  const auto otherNames = make("BASE/2026/OTHER-20261201-00.rtcm3");
  // Right in form and old enough, but a blank is not allowed in a recorded name, so the folder is
  // not one of the recorder's.
  const auto notAMountpoint = make("a b/2026/a b-20261201-00.rtcm3");
  TestClock clock(k20261215T2230 * 1000);
  Recorder::Options options = optionsFor(folder, clock);
  options.keepDays = 2;
  Recorder recorder(options);
  const int base = recorder.channel("BASE");
  record(recorder, base, "now");
  EXPECT_FALSE(std::filesystem::exists(old));
  // The year's folder goes too, once its last file has been removed.
  EXPECT_FALSE(std::filesystem::exists(lastYear.parent_path()));
  for (const auto& stays : {kept, foreign, otherNames, notAMountpoint})
    EXPECT_TRUE(std::filesystem::exists(stays)) << stays;

  // Looked at again only in the next hour.
  const auto laterOld = make("BASE/2026/BASE-20261201-00.rtcm3");
  record(recorder, base, "still 22h");
  EXPECT_TRUE(std::filesystem::exists(laterOld));
  // At 23:30 the limit has moved to 2026-12-13 23:30, so the file for 22h, kept before, is now too
  // old as well.
  clock.set((k20261215T2230 + 3600) * 1000);
  record(recorder, base, "23h");
  EXPECT_FALSE(std::filesystem::exists(laterOld));
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace corvanel
