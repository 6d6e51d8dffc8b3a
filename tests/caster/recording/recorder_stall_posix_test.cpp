// A disk that stalls, played by a named pipe in place of the hour's file:
// opening it for writing blocks until the test reads it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>

#include "caster/recording/record_names.h"
#include "caster/recording/recorder.h"
#include "caster_fixture.h"
#include "scratch_folder.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k20261215T2230 = 1797373800;

// The test's end of the pipe: open from the start, so the writer's opening
// it finds a reader and never writes into a pipe nobody reads.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path)
      : pipe_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~PipeReader() {
    if (pipe_ != -1) ::close(pipe_);
  }
  // size bytes, or what came until the time ran out.
  std::string read(std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string bytes;
    char buffer[65536];
    while (pipe_ != -1 && bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{pipe_, POLLIN, 0};
      if (::poll(&wait, 1, 100) != 1) continue;
      const ssize_t n = ::read(pipe_, buffer, std::min(sizeof buffer, size - bytes.size()));
      // Until a writer has opened it, poll does not call the pipe readable
      // (Linux); after, an end means the writer closed it.
      if (n == 0) break;
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int pipe_;
};

TEST(RecorderStall, AFullQueueLosesThatSpanSaysSoOnceWithItsSizeAndCatchesUp) {
  ScratchFolder folder;
  const std::filesystem::path year = folder.path() / "BASE/2026";
  std::filesystem::create_directories(year);
  const std::string file = (year / "BASE-20261215-22.rtcm3").string();
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Recorder::Options options;
  options.folder = folder.text();
  options.queueBytes = 65536;
  options.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(k20261215T2230));
  };
  Recorder recorder(options);
  const int base = recorder.channel("BASE");
  const std::string first(40000, 'a'), lost(30000, 'b'), alsoLost(26000, 'c'), after(100, 'd');
  // The writer now waits on the pipe with the first span; the queue has no
  // room for the next two, whatever the writer does meanwhile.
  recorder.take(base, first.data(), first.size());
  recorder.take(base, lost.data(), lost.size());
  recorder.take(base, alsoLost.data(), alsoLost.size());
  EXPECT_EQ(recorder.figures()[0].bytesLost, 56000u);
  EXPECT_TRUE(recorder.collectNotes().empty());
  EXPECT_FALSE(recorder.waitWritten(50ms));

  // The disk comes back: the recording carries on with what arrives now.
  PipeReader disk(file);
  EXPECT_EQ(disk.read(first.size()), first);
  ASSERT_TRUE(recorder.waitWritten(10s));
  recorder.take(base, after.data(), after.size());
  EXPECT_EQ(recorder.collectNotes(),
            std::vector<std::string>{
                "recording BASE caught up, 56000 bytes lost: the disk was slower than the "
                "stream\n"});
  EXPECT_EQ(disk.read(after.size()), after);
  ASSERT_TRUE(recorder.waitWritten(10s));
  const RecordingFigures figures = recorder.figures()[0];
  EXPECT_EQ(figures.bytesWritten, first.size() + after.size());
  EXPECT_EQ(figures.bytesLost, 56000u);
}

// Opens the pipes for reading when the test ends, however it ends, so a
// writer that still waits on one goes on (a write into the closed pipe
// fails, which the test no longer looks at).
class Unblock {
 public:
  explicit Unblock(std::vector<std::string> pipes) : pipes_(std::move(pipes)) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The waiting open returns once a reader came; the pipe is gone by then,
  // so what the writer opens after is a plain file.
  ~Unblock() {
    for (const std::string& pipe : pipes_) {
      PipeReader opened(pipe);
      ::unlink(pipe.c_str());
    }
  }

 private:
  std::vector<std::string> pipes_;
};

using RecordingStallTest = CasterTest;

TEST_F(RecordingStallTest, RoversGetEveryByteWhileTheDiskStallsAndTheLossIsSaidOnce) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  if (now % 3600 > 3600 - 60) GTEST_SKIP() << "the hour ends within a minute";
  ScratchFolder folder;
  const std::string file = (folder.path() / hourFilePath("MOUNT", hourOf(now))).string();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Unblock unblock({file});
  settings_.recordDir = folder.text();
  settings_.recordQueueBytes = 65536;
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  const std::string data = randomBytes(512 * 1024, 28);
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    ASSERT_TRUE(src->send(data.substr(at, 4096)));
    ASSERT_EQ(rov->receive(4096), data.substr(at, 4096)) << "at " << at;
  }

  // The disk comes back: what the queue held is written, and the next
  // message that finds room in the queue is recorded and the loss told,
  // within the second the log takes. A message that comes while the queue
  // is still full is lost like the rest.
  PipeReader disk(file);
  const std::string message = "after the stall";
  const std::string line = "recording MOUNT caught up, ";
  int sent = 0;
  do {
    ASSERT_TRUE(src->send(message));
    ASSERT_EQ(rov->receive(message.size()), message);
    ++sent;
  } while (!log_.waitFor(line, 1, 1500ms) && sent < 10);
  const std::string text = log_.text();
  ASSERT_NE(text.find(line), std::string::npos);
  const std::size_t lost = std::stoul(text.substr(text.find(line) + line.size()));
  const std::size_t lostMessages = static_cast<std::size_t>(sent - 1) * message.size();
  ASSERT_GE(lost, lostMessages);
  ASSERT_LT(lost - lostMessages, data.size());
  // What was written is the stream's start and the message that found
  // room, nothing between.
  const std::size_t kept = data.size() - (lost - lostMessages);
  const std::string written = disk.read(kept + message.size());
  EXPECT_TRUE(written == data.substr(0, kept) + message) << written.size() << " " << kept;
  EXPECT_EQ(log_.occurrences(line), 1);
}

}  // namespace
}  // namespace corvanel::testing
