// Entry point: settings, credentials, stop and reload requests, the service
// manager, exit status. Everything else is the caster core.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/journal_errors.h"
#include "app/commands/hash_password.h"
#include "app/settings/config_file.h"
#include "app/settings/options.h"
#include "app/commands/platform_commands.h"
#include "app/readiness.h"
#include "app/settings/settings.h"
#include "app/stop_requests.h"
#include "app/terminal.h"
#include "caster/caster.h"
#include "net/net.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr const char* kStoppedLine = "Corvanel stopped";

// Serves until a stop is requested. The caster closes every connection
// before the line that says it stopped.
int serveUntilStopped(const corvanel::CasterSettings& settings,
                      const corvanel::CommandLine& commandLine,
                      const std::vector<std::string>& arguments) {
  const std::string& configPath = commandLine.configPath;
  const std::atomic<bool>& stopRequested = corvanel::catchStopRequests();
  std::atomic<bool>& reloadRequested = corvanel::catchReloadRequests();
  {
    corvanel::Caster caster(settings, std::cout, std::cerr);
    if (std::optional<int> status = caster.open()) return *status;
    caster.observeStatus(corvanel::tellServiceStatus);
    caster.observeSevereLines([](corvanel::LogLevel level, std::string_view line) {
      corvanel::tellServiceProblem(level == corvanel::LogLevel::error, line);
    });
    // A reload takes the mountpoint tables from the file as it is now; the
    // other settings stay as they started.
    if (!configPath.empty())
      caster.readTablesOnReload(
          [configPath](std::string& why)
              -> std::optional<std::vector<corvanel::MountpointSettings>> {
            corvanel::ConfigFileRead read = corvanel::readConfigFile(configPath);
            if (!read.problems.empty()) {
              why = corvanel::describeFileProblem(configPath, read.problems.front());
              return std::nullopt;
            }
            return read.mountpoints;
          });
    // The settings a restart would start with, against those it started
    // with: the command line is the same, the file may have changed.
    if (!configPath.empty())
      caster.findRestartOnlyChangesOnReload([&commandLine, arguments] {
        corvanel::CommandLine now = corvanel::parseCommandLine(arguments);
        if (now.exitStatus) return std::vector<std::string>();
        return corvanel::changedSettingKeys(commandLine.settings, now.settings);
      });
    if (!configPath.empty())
      caster.readAccountTablesOnReload(
          [configPath](std::string& why)
              -> std::optional<std::vector<corvanel::AccountSettings>> {
            corvanel::ConfigFileRead read = corvanel::readConfigFile(configPath);
            if (!read.problems.empty()) {
              why = corvanel::describeFileProblem(configPath, read.problems.front());
              return std::nullopt;
            }
            return read.accounts;
          });
    caster.serve(&stopRequested, &reloadRequested);
    corvanel::tellServiceStopping();
  }
  corvanel::Console(std::cout, settings.logStyle, settings.logToJournal)
      .report(corvanel::lineEvent(corvanel::EventKind::stopped, kStoppedLine));
  corvanel::stopFinished();
  return 0;
}

// Under systemd the output is journald's, which stamps each line and reads
// its priority from it.
bool underJournal() { return std::getenv("JOURNAL_STREAM") != nullptr; }

// The caster itself, from its arguments to its exit status.
int runCaster(const std::vector<std::string>& arguments) {
  const corvanel::CommandLine commandLine = corvanel::parseCommandLine(arguments);
  std::cout << commandLine.output << std::flush;
  std::cerr << commandLine.errors << std::flush;
  if (commandLine.exitStatus) return *commandLine.exitStatus;

  corvanel::CasterSettings settings = commandLine.settings;
  settings.logToJournal = underJournal();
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
  return serveUntilStopped(settings, commandLine, arguments);
}

// The commands beside the caster (hash-password, the platform's own), or
// the caster.
int run(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == corvanel::kHashPasswordCommand) {
    corvanel::PasswordInput input;
    input.ask = [](const std::string& prompt) { return corvanel::askAtTerminal(prompt, true); };
    input.readLine = []() -> std::optional<std::string> {
      std::string line;
      if (!std::getline(std::cin, line)) return std::nullopt;
      return line;
    };
    return corvanel::runHashPassword(
        std::vector<std::string>(arguments.begin() + 1, arguments.end()), input, std::cout,
        std::cerr);
  }
  if (std::optional<int> status = corvanel::runPlatformCommand(arguments, runCaster))
    return *status;
  return runCaster(arguments);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!underJournal()) return run(arguments);
  // What stops the start (and the warnings beside it) shows under
  // journalctl -p warning.
  std::streambuf* const terminal = std::cerr.rdbuf();
  int status = 0;
  {
    corvanel::JournalPriorities priorities(terminal);
    std::cerr.rdbuf(&priorities);
    status = run(arguments);
    std::cerr.flush();
    std::cerr.rdbuf(terminal);
  }
  return status;
}
