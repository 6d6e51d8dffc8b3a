// Runs the real caster binary as a child process and watches its console.
// POSIX only; the caster itself may be any command (a Windows build under
// wine, say), named by CORVANEL_COMMAND.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvanel::e2e {

constexpr std::chrono::seconds kWaitLimit(20);

// The words of the command that starts the caster.
std::vector<std::string> casterCommand();

// The line end the caster's console uses (CR LF for a Windows build).
std::string lineEnd();

// Whether the caster is the Windows build (run under wine).
bool windowsBuild();

// Joins lines, each followed by the caster's line end.
std::string transcript(const std::vector<std::string>& lines);

// Variables to set in a child's environment; a variable with no value is
// removed.
using Environment = std::map<std::string, std::optional<std::string>>;

// Credentials every test caster runs with.
Environment standardCredentials();

class Process {
 public:
  // Starts command + arguments with extra (or removed) environment
  // variables; standard input is /dev/null.
  Process(const std::vector<std::string>& command,
          const Environment& environment);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string output();
  std::string errors();
  // Waits until standard output holds needle times times.
  bool waitFor(const std::string& needle, int times = 1,
               std::chrono::milliseconds limit = kWaitLimit);
  // Waits until standard error holds needle.
  bool waitForError(const std::string& needle, std::chrono::milliseconds limit = kWaitLimit);
  // The exit status once the process has ended, or nothing after the limit.
  std::optional<int> waitExit(std::chrono::milliseconds limit = kWaitLimit);
  // Sends the signal to the command's own process, not its group: as an
  // operator's kill or a service manager would.
  void signal(int number);
  void kill();

 private:
  void readInto(int fd, std::string& target);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string errors_;
  std::thread outReader_;
  std::thread errReader_;
  std::optional<int> status_;
};

// The caster started with the standard credentials, its banner written.
class Caster : public Process {
 public:
  // arguments follow the command's own.
  explicit Caster(const std::vector<std::string>& arguments = {});
};

// Starts a helper program (a test peer) with standard input from a pipe the
// test writes to.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& command);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool write(const std::string& bytes);
  // Ends its standard input, as the end of a file would.
  void closeInput();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

bool haveProgram(const std::string& name);

// Skips the test where a peer program is missing; fails it instead where CI
// requires every peer (CORVANEL_REQUIRE_PEERS). The caller returns when the
// test is skipped or failed.
void requirePeer(const std::string& program, const std::string& package);

}  // namespace corvanel::e2e
