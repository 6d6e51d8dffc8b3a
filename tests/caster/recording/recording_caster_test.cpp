// The caster records each source's stream: exactly what its rovers get,
// whatever the rovers do.
#include <gtest/gtest.h>

#include <future>

#include "caster_fixture.h"
#include "scratch_folder.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

class RecordingTest : public CasterTest {
 protected:
  void SetUp() override { settings_.recordDir = folder_.text(); }
  // Stops the caster, whose recorder writes all it holds before it goes.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  ScratchFolder folder_;
};

TEST_F(RecordingTest, TheRecordingHoldsExactlyWhatTheRoverGotFromBeforeItCameOn) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  // Recorded although no rover is there; the rover gets it as the backlog.
  ASSERT_TRUE(src->send("before the rover"));
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  std::string got = rov->receive(16);
  const std::string data = randomBytes(256 * 1024, 26);
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    ASSERT_TRUE(src->send(data.substr(at, 4096)));
    got += rov->receive(std::min<std::size_t>(4096, data.size() - at));
  }
  ASSERT_EQ(got, "before the rover" + data);
  stop();
  EXPECT_TRUE(recorded(folder_, "MOUNT") == got) << "recorded bytes differ";
}

TEST_F(RecordingTest, ALoneRoverThatStopsReadingHoldsBackNeitherTheSourceNorTheRecording) {
  settings_.roverQueueBytes = 8192;
  // Room for the whole burst, which comes far faster than any base sends.
  settings_.recordQueueBytes = 4 << 20;
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  // Far more than the rover's kernel buffers and queue hold: were the source
  // held back for the rover, this send would never finish.
  const std::string data = randomBytes(2 << 20, 27);
  auto sending = std::async(std::launch::async, [&] { return src->send(data); });
  EXPECT_TRUE(log_.waitFor("clients queue full, closed\n"));
  ASSERT_TRUE(sending.get());
  // Its close comes behind the last byte.
  src->close();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  stop();
  EXPECT_TRUE(recorded(folder_, "MOUNT") == data) << "recorded bytes differ";
}

// Without a sources file the name is the base's own: only a plain one
// becomes a path. (A table's record = false is tested with the declared
// mountpoints, which tables need.)
TEST_F(RecordingTest, ABasesOwnNameIsNotRecordedUnlessItIsAPlainName) {
  struct Case {
    const char* name;
    const char* mountpoint;
    const char* line;
  };
  const Case cases[] = {
      {"a step up", "..",
       "recording off for mountpoint ..: a recorded name has 1 to 100 letters, "
       "digits, '.', '_' or '-'\n"},
      {"a drive", "C:", "recording off for mountpoint C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = CasterSettings();
    settings_.recordDir = (folder_.path() / "records").string();
    stop_ = false;
    start();
    auto src = source();
    ASSERT_TRUE(src->send(std::string("SOURCE src-pw /") + c.mountpoint + "\r\nSTR: \r\n\r\n"));
    ASSERT_EQ(src->receive(kReply.size()), kReply);
    ASSERT_TRUE(src->send("not to be recorded"));
    auto rov = rover();
    ASSERT_TRUE(rov->send(kRoverLogin));
    ASSERT_EQ(rov->receive(kReply.size() + 18), kReply + "not to be recorded");
    EXPECT_TRUE(log_.waitFor(c.line));
    stop();
    caster_.reset();
    // Not a folder made, in the recording folder or beside it.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
  }
}

}  // namespace
}  // namespace corvanel::testing
