#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/terminal.h"

namespace corvanel {

std::optional<std::string> askAtTerminal(const std::string& prompt,
                                         bool secret) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  termios saved{};
  bool hidden = false;
  // Echo goes off before the prompt shows: what is typed as soon as it
  // shows is never echoed.
  if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  std::cerr << prompt << std::flush;
  std::string line;
  bool read = static_cast<bool>(std::getline(std::cin, line));
  if (hidden) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
  }
  if (!read) return std::nullopt;
  return line;
}

}  // namespace corvanel
