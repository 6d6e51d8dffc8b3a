/*
 * Reads one line from the terminal, switching echo off around the read for a secret and restoring
 * the saved mode afterwards.
 */
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/terminal.h"

namespace corvanel {

std::optional<std::string> askAtTerminal(const std::string& prompt,
                                         bool secret) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::cerr << prompt << std::flush;
  termios saved{};
  bool hidden = false;
  if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::string line;
  bool read = static_cast<bool>(std::getline(std::cin, line));
  // Comes before the check of the read, so end of input restores echo too; the operator's Enter
  // was not shown, hence the newline.
  if (hidden) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
  }
  if (!read) return std::nullopt;
  return line;
}

}  // namespace corvanel
