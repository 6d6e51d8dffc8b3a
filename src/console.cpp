/*
 * Writes the caster's messages to one stream and flushes after each finished line.
 */
#include "console.h"

namespace corvanel {

void Console::logLine(std::string_view text) {
  out_ << text << '\n';
  out_.flush();
}

void Console::logLine(std::string_view text, long long count,
                      std::string_view suffix) {
  out_ << text << count << suffix << '\n';
  out_.flush();
}

void Console::logHandle(std::string_view text, std::uintptr_t handle) {
  out_ << text << handle << '\n';
  out_.flush();
}

// Neither ends the line nor flushes, so the next message written continues on it.
void Console::logBare(std::string_view text) { out_ << text; }

}  // namespace corvanel
