// The console log: short lines on one output stream, flushed as they are
// written so the log is current while the caster waits on a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace corvanel {

// Text a peer sent, fit for one console line: bytes outside printable
// ASCII become '?', and past longest bytes it is cut, ending in "...".
std::string printableText(std::string_view text, std::size_t longest = 64);

class Console {
 public:
  explicit Console(std::ostream& out);

  // The text, one line feed, flush. A text that ends in a line feed is
  // therefore followed by an empty line.
  void logLine(std::string_view text);
  // A text, a signed count in plain decimal, an optional suffix, a line end.
  void logLine(std::string_view text, long long count,
               std::string_view suffix = {});
  // A text, a handle as an unsigned number, a line end.
  void logHandle(std::string_view text, std::uintptr_t handle);
  // The text alone: no line end and no flush of its own.
  void logBare(std::string_view text);

 private:
  template <typename Number>
  void appendNumber(Number number);
  void writeLine();

  std::ostream& out_;
  std::string line_;
};

}  // namespace corvanel
