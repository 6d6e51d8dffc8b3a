// Standard error under the journal: journald reads a line's priority from
// a "<N>" at its start and takes every other line as info, so a reason the
// caster could not start would not show under `journalctl -p warning`.
// Each line gets "<3>" (error) unless it carries its own priority.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace corvanel {

class JournalPriorities : public std::streambuf {
 public:
  // Writes to target; the priority goes before each whole line.
  explicit JournalPriorities(std::streambuf* target) : target_(target) {}
  ~JournalPriorities() override;
  JournalPriorities(const JournalPriorities&) = delete;
  JournalPriorities& operator=(const JournalPriorities&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void put(char c);
  // Passes on the line so far with its priority.
  void passOn();

  std::streambuf* target_;
  std::string line_;
};

// "<3>", or nothing when line begins with a priority of its own ("<4>...").
std::string journalPrefixFor(const std::string& line);

}  // namespace corvanel
