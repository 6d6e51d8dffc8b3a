// Entry point: arguments, credentials, exit status. Everything else is the
// caster core.
#include <cstdlib>
#include <iostream>
#include <string>

#include "caster.h"
#include "settings.h"
#include "terminal.h"

namespace {

// Turns the command line into an exit status: --help and --version print and return 0, an
// unexpected argument returns 2, and no argument starts the caster. Before that start,
// loadCredentials fills the settings through two callbacks, one reading the environment and one
// asking at the terminal. The caster runs only when no problem came back, and its result becomes
// the exit status.
constexpr int kUsageStatus = 2;

void printUsage() {
  std::cout
      << "Usage: corvanel [--help | --version]\n"
         "\n"
         "Relays one NTRIP 1.0 source (TCP port 1102) to one rover (TCP port "
         "1103).\n"
         "\n"
         "Credentials come from the environment; where one is missing and "
         "the\n"
         "standard input is a terminal, the caster asks for it:\n"
         "  CORVANEL_SOURCE_PASSWORD  password the source sends in its "
         "SOURCE line\n"
         "  CORVANEL_CLIENT_USER      user name the rover logs in with\n"
         "  CORVANEL_CLIENT_PASSWORD  password the rover logs in with\n"
         "\n"
         "Exit status:\n"
         "  0    --help or --version; or the socket layer or a socket could "
         "not be set up\n"
         "  2    a bad argument, or a credential missing or unusable\n"
         "  255  a port could not be bound or listened on (-1)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string argument = argv[1];
    // The count is checked too, so "--help extra" is refused with status 2.
    if (argc == 2 && argument == "--help") {
      printUsage();
      return 0;
    }
    if (argc == 2 && argument == "--version") {
      std::cout << "corvanel " << corvanel::kVersion << '\n';
      return 0;
    }
    // The argument itself is not echoed: it might be a mistyped secret.
    std::cerr << "corvanel: unexpected argument (try --help)\n";
    return kUsageStatus;
  }

  corvanel::CasterSettings settings;
  corvanel::CredentialSources sources;
  sources.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable and "" for one set to nothing; nullopt keeps the two
    // apart.
    if (!value) return std::nullopt;
    return std::string(value);
  };
  sources.ask = corvanel::askAtTerminal;
  if (auto problem = corvanel::loadCredentials(settings, sources)) {
    std::cerr << "corvanel: " << *problem << '\n';
    return kUsageStatus;
  }
  // A result of -1 shows as 255 on POSIX, where the parent sees the low eight bits.
  return corvanel::runCaster(settings, std::cout);
}
