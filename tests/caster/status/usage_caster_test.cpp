// Each account's usage on a running caster: the bytes its rovers were sent,
// in /usage.csv and /status.json, kept in state_dir across a restart, and a
// state file that cannot be read back refused with a line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "caster/accounts/plans/account_rules.h"
#include "caster/accounts/plans/usage.h"
#include "caster/recording/scratch_folder.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

class UsageCasterTest : public CasterTest {
 protected:
  void startKeeping() {
    settings_.stateDir = folder_.text();
    settings_.statusPort = freePort();
    settings_.maxClients = 4;
    start();
  }
  void stop() {
    stop_ = true;
    thread_.join();
    caster_.reset();
    stop_ = false;
  }
  void restart() {
    stop();
    startKeeping();
  }
  std::string get(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) << path << log_.text();
    const std::string answer = client.receiveUntil("\x01never");
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }
  std::string stateFile() const { return (folder_.path() / "usage.state").string(); }
  std::string stateText() const {
    std::ifstream in(stateFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A rover logged in as "rover" that gets bytes from the base.
  void streamTo(std::size_t bytes) {
    auto rov = rover();
    ASSERT_TRUE(rov->send(kRoverLogin));
    ASSERT_EQ(rov->receive(kReply.size()), kReply);
    const std::string data = randomBytes(bytes, static_cast<unsigned>(bytes));
    ASSERT_TRUE(base_->send(data));
    ASSERT_EQ(rov->receive(bytes), data);
  }
  void logInBase() {
    base_ = source();
    ASSERT_TRUE(base_->send(kSourceLogin));
    ASSERT_EQ(base_->receive(kReply.size()), kReply);
  }
  static std::string today() {
    return utcDay(std::chrono::duration_cast<std::chrono::seconds>(
                      SystemClock::now().time_since_epoch())
                      .count());
  }
  // The bytes of the row of today for account "rover", or -1.
  long long bytesToday(const std::string& csv) {
    const std::string row = "\n" + today() + ",rover,";
    const std::size_t at = csv.find(row);
    if (at == std::string::npos) return -1;
    return std::stoll(csv.substr(at + row.size()));
  }

  ScratchFolder folder_;
  std::unique_ptr<Peer> base_;
};

TEST_F(UsageCasterTest, FiguresMatchTheBytesSentAndSurviveARestart) {
  startKeeping();
  logInBase();
  streamTo(3000);
  // Counted while it is connected: the login reply and the stream.
  const std::string csv = get("/usage.csv");
  ASSERT_EQ(csv.rfind("day,account,bytes,seconds\n", 0), 0u) << csv;
  EXPECT_EQ(bytesToday(csv), static_cast<long long>(kReply.size() + 3000)) << csv;
  EXPECT_NE(get("/status.json").find("\"usage\":[{\"day\":\"" + today() +
                                     "\",\"account\":\"rover\",\"bytes\":" +
                                     std::to_string(kReply.size() + 3000) + ","),
            std::string::npos);
  // The stop writes it.
  restart();
  EXPECT_NE(stateText().find(today() + " " + std::to_string(kReply.size() + 3000) + " "),
            std::string::npos)
      << stateText();
  EXPECT_EQ(bytesToday(get("/usage.csv")), static_cast<long long>(kReply.size() + 3000));
  logInBase();
  streamTo(500);
  EXPECT_EQ(bytesToday(get("/usage.csv")), static_cast<long long>(2 * kReply.size() + 3500));
}

// Never a crash and never a book half read: the file is named with why,
// the usage starts afresh, and the next write replaces it with a whole one.
TEST_F(UsageCasterTest, AStateFileThatCannotBeReadIsNamedAndStartedAfresh) {
  const std::string whole = "corvanel usage 1\n" + today() + " 777 1000 rover\nend 1\n";
  struct Case {
    std::string text, reason;
  };
  const Case cases[] = {
      {whole.substr(0, whole.size() - 3), "line 3: cut short (no line end)"},
      {std::string("\0\0\0\x7f garbage", 13), "not a usage state file of this caster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (caster_) stop();
    std::ofstream(stateFile(), std::ios::binary) << c.text;
    startKeeping();
    ASSERT_TRUE(log_.waitFor("usage state not read, usage starts afresh: " + stateFile() +
                             ": " + c.reason + "\n"))
        << log_.text();
    EXPECT_EQ(get("/usage.csv"), "day,account,bytes,seconds\n");
    logInBase();
    streamTo(100);
    base_.reset();
  }
  // The last stop wrote a whole file of what came since.
  stop();
  UsageRead read = readUsageState(stateText());
  ASSERT_EQ(read.error, std::nullopt) << stateText();
  ASSERT_EQ(read.book.accounts.count("rover"), 1u);
  EXPECT_EQ(read.book.accounts.at("rover").begin()->second.bytes, kReply.size() + 100);
}

}  // namespace
}  // namespace corvanel::testing
