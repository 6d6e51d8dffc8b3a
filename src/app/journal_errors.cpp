#include "app/journal_errors.h"

namespace corvanel {

std::string journalPrefixFor(const std::string& line) {
  const bool own = line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' &&
                   line[2] == '>';
  return own ? std::string() : std::string("<3>");
}

JournalPriorities::~JournalPriorities() {
  // A last line without its end still reaches the journal.
  if (!line_.empty()) passOn();
  target_->pubsync();
}

void JournalPriorities::put(char c) {
  line_ += c;
  if (c == '\n') passOn();
}

void JournalPriorities::passOn() {
  const std::string out = journalPrefixFor(line_) + line_;
  target_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
  line_.clear();
}

JournalPriorities::int_type JournalPriorities::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  put(traits_type::to_char_type(c));
  return c;
}

std::streamsize JournalPriorities::xsputn(const char* text, std::streamsize count) {
  for (std::streamsize i = 0; i < count; ++i) put(text[i]);
  return count;
}

// A flush passes on whole lines only: journald would take a piece of one
// for a line of its own, without the priority.
int JournalPriorities::sync() { return target_->pubsync(); }

}  // namespace corvanel
