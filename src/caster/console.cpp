#include "caster/console.h"

#include <charconv>

namespace corvanel {

std::string printableText(std::string_view text, std::size_t longest) {
  std::string shown;
  for (char c : text.substr(0, longest))
    shown.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
  if (text.size() > longest) shown += "...";
  return shown;
}
namespace {

// Room for any 64-bit number in decimal, sign included.
constexpr std::size_t kNumberRoom = 24;

}  // namespace

template <typename Number>
void Console::appendNumber(Number number) {
  char digits[kNumberRoom];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  line_.append(digits, static_cast<std::size_t>(end - digits));
}

Console::Console(std::ostream& out) : out_(out) {
  // Every line is built here, so the relay's line per chunk allocates
  // nothing once the caster runs.
  line_.reserve(128);
}

void Console::logLine(std::string_view text) {
  line_.assign(text);
  line_ += '\n';
  writeLine();
}

void Console::logLine(std::string_view text, long long count,
                      std::string_view suffix) {
  line_.assign(text);
  appendNumber(count);
  line_ += suffix;
  line_ += '\n';
  writeLine();
}

void Console::logHandle(std::string_view text, std::uintptr_t handle) {
  line_.assign(text);
  appendNumber(handle);
  line_ += '\n';
  writeLine();
}

void Console::logBare(std::string_view text) { out_ << text; }

// The whole line reaches the stream in one piece and the flush after it is
// the only write the operating system sees for it.
void Console::writeLine() {
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.flush();
}

}  // namespace corvanel
