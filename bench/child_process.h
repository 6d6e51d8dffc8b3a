// The relays under test (socat, corvanel) run as child processes of the
// benchmark, their output in a log file of their own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanel::bench {

// A child process, killed when it goes out of scope.
class Child {
 public:
  // Runs command (looked up on PATH) with environment added to the
  // benchmark's own, its standard output and error both in outputFile.
  Child(const std::vector<std::string>& command,
        const std::vector<std::pair<std::string, std::string>>& environment,
        const std::string& outputFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status if it has ended already.
  std::optional<int> ended();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace corvanel::bench
