#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

#include "app/terminal.h"

namespace corvanel {

std::optional<std::string> askAtTerminal(const std::string& prompt,
                                         bool secret) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // NUL is a character device as well, so _isatty alone takes it for a
  // console; only a real console has a console mode.
  if (!_isatty(_fileno(stdin)) || !GetConsoleMode(input, &saved))
    return std::nullopt;
  std::cerr << prompt << std::flush;
  bool hidden = false;
  if (secret) {
    hidden = SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  std::string line;
  bool read = static_cast<bool>(std::getline(std::cin, line));
  if (hidden) {
    SetConsoleMode(input, saved);
    std::cerr << '\n';
  }
  if (!read) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace corvanel
