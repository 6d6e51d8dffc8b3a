// Entry point: arguments, credentials, stop requests, exit status.
// Everything else is the caster core.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/settings.h"
#include "app/stop_requests.h"
#include "app/terminal.h"
#include "caster/caster.h"
#include "net/net.h"
#include "protocol/version.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr const char* kStoppedLine = "Corvanel stopped";

void printUsage() {
  std::cout
      << "Usage: corvanel [--help | --version]\n"
         "\n"
         "Relays one NTRIP 1.0 or 2.0 source (TCP port 1102) to one rover\n"
         "(TCP port 1103).\n"
         "\n"
         "Credentials come from the environment; where one is missing and "
         "the\n"
         "standard input is a terminal, the caster asks for it:\n"
         "  CORVANEL_SOURCE_PASSWORD  password the source sends in its "
         "SOURCE line\n"
         "  CORVANEL_CLIENT_USER      user name the rover logs in with\n"
         "  CORVANEL_CLIENT_PASSWORD  password the rover logs in with\n"
         "\n"
         "It runs until stopped with Ctrl-C or SIGTERM (on Windows also "
         "Ctrl-Break or\n"
         "closing its console window), then closes its connections and "
         "writes\n"
         "\"Corvanel stopped\".\n"
         "\n"
         "Exit status:\n"
         "  0    stopped as above; --help or --version; or the socket layer "
         "or a\n"
         "       socket could not be set up\n"
         "  2    a bad argument, or a credential missing or unusable\n"
         "  255  a port could not be bound or listened on (-1)\n"
         "Ended by a signal it does not catch (SIGKILL, or a second SIGINT or "
         "SIGTERM\n"
         "while it stops), the shell shows 128 + the signal's number.\n";
}

// Serves until a stop is requested. The caster closes every connection
// before the line that says it stopped.
int serveUntilStopped(const corvanel::CasterSettings& settings) {
  const std::atomic<bool>& stopRequested = corvanel::catchStopRequests();
  {
    corvanel::Caster caster(settings, std::cout, std::cerr);
    if (std::optional<int> status = caster.open()) return *status;
    caster.serve(&stopRequested);
  }
  corvanel::Console(std::cout, settings.logStyle, settings.logToJournal)
      .logLine(kStoppedLine);
  corvanel::stopFinished();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string argument = argv[1];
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
  // Under systemd the output is journald's, which stamps each line and
  // reads its priority from it.
  settings.logToJournal = std::getenv("JOURNAL_STREAM") != nullptr;
  corvanel::CredentialSources sources;
  sources.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  sources.ask = corvanel::askAtTerminal;
  std::vector<std::string> problems =
      corvanel::loadCredentials(settings, sources);
  if (!problems.empty()) {
    for (const std::string& problem : problems)
      std::cerr << "corvanel: " << problem << '\n';
    return kUsageStatus;
  }
  // A thousand rovers need more descriptors than a shell's usual 1024.
  corvanel::raiseDescriptorLimit();
  // Handlers go in only now: a Ctrl-C at a credential prompt still ends the
  // caster at once, as nothing is open yet.
  return serveUntilStopped(settings);
}
