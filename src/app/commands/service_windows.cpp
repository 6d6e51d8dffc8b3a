/*
 * Runs the caster as a Windows service and installs, reloads or removes that service. For a run,
 * runService stores the caster and its arguments, then hands the thread to the SCM's dispatcher,
 * which calls serviceMain; that registers onControl, sends the output to a log file and runs the
 * caster to its end. State changes go through the shared ServiceStates under serviceMutex, and
 * tellScm sends the resulting report before the lock is released, so the SCM gets reports in the
 * order the states changed. Outside a service run statusHandle stays null, which turns the
 * tellService functions into no-ops.
 */
#include <windows.h>

#include <fstream>
#include <iostream>
#include <mutex>

#include "app/readiness.h"
#include "app/commands/service_states.h"
#include "app/commands/service_windows.h"
#include "app/stop_requests.h"

namespace corvanel {
namespace {

// One name for the registration, the control handler and the event source; runService and the
// printed messages spell it out again, so a change must reach those too.
constexpr const wchar_t* kServiceName = L"Corvanel";
constexpr const wchar_t* kDisplayName = L"Corvanel NTRIP caster";
constexpr const wchar_t* kDefaultAccount = L"NT AUTHORITY\\LocalService";
// For a command used wrongly; a failed call to the SCM gives 1 instead.
constexpr int kUsageStatus = 2;

// Set while the process runs as the service; read by the control handler,
// which the SCM calls on a thread of its own.
std::mutex serviceMutex;
// Null until serviceMain has registered its handler, and so also the mark of a process that is not
// the service.
SERVICE_STATUS_HANDLE statusHandle = nullptr;
ServiceStates states;
// Filled by runService before the dispatcher starts, as serviceMain gets no arguments of ours and
// runs on another thread.
RunCaster serviceCaster;
std::vector<std::string> serviceArguments;

// From the ANSI code page to UTF-16. The length -1 makes Windows count the closing null too: "abc"
// gives size 4, and the resize to 3 drops the null again. A failed conversion gives an empty
// string.
std::wstring widened(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

// The way back, with the same count of the closing null. A character the ANSI code page lacks
// comes out as a substitute.
std::string narrowed(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

// Call it straight after the failed call, before another Windows call can replace the thread's
// error code.
std::string lastError() {
  DWORD code = GetLastError();
  char text[512];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break; they are cut so that the text fits inside
  // the callers' brackets.
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r' || text[size - 1] == '.'))
    --size;
  // A code without a system text still gives something to look up, such as "error 1234".
  return size == 0 ? "error " + std::to_string(code) : std::string(text, size);
}

// Resolved against the current folder of this process. On failure, or when the result does not fit
// (the size is then the length needed), the path comes back as given.
std::wstring fullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  DWORD size = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  return size == 0 || size >= MAX_PATH * 4 ? path : std::wstring(full, size);
}

std::wstring ownExecutable() {
  wchar_t path[MAX_PATH * 4];
  DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, size);
}

// Translates a report into SERVICE_STATUS. Callers hold serviceMutex, so that no newer state is
// overtaken by an older report.
void tellScm(const ServiceReport& report) {
  if (statusHandle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  switch (report.state) {
    case ServiceState::startPending: status.dwCurrentState = SERVICE_START_PENDING; break;
    case ServiceState::running: status.dwCurrentState = SERVICE_RUNNING; break;
    case ServiceState::stopPending: status.dwCurrentState = SERVICE_STOP_PENDING; break;
    case ServiceState::stopped: status.dwCurrentState = SERVICE_STOPPED; break;
  }
  // While a start or stop is pending no controls are accepted, so the SCM does not send a stop
  // before the caster is running.
  status.dwControlsAccepted = report.acceptsControls ? SERVICE_ACCEPT_STOP |
                                                           SERVICE_ACCEPT_SHUTDOWN |
                                                           SERVICE_ACCEPT_PARAMCHANGE
                                                     : 0;
  // The SCM reads the specific code only beside ERROR_SERVICE_SPECIFIC_ERROR. For status 0 both
  // fields keep their zero, which is NO_ERROR, a clean stop.
  if (report.exitStatus != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = report.exitStatus;
  }
  status.dwCheckPoint = report.checkPoint;
  status.dwWaitHint = report.waitHintMilliseconds;
  SetServiceStatus(statusHandle, &status);
}

// The Windows event log gets what an operator must see without opening
// the log file: that the service could not start or stopped on a failure.
void reportEvent(WORD type, const std::string& text) {
  // Without an event source the message is dropped: there is nowhere left to report that to.
  HANDLE source = RegisterEventSourceW(nullptr, kServiceName);
  if (source == nullptr) return;
  const std::wstring wide = widened(text);
  LPCWSTR strings[] = {wide.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// Maps the code, lets ServiceStates decide, and reports before acting. Stop and reload are only
// requested here; the caster carries them out on its own thread, so the handler returns to the SCM
// quickly.
DWORD WINAPI onControl(DWORD code, DWORD, void*, void*) {
  ServiceControl control = ServiceControl::other;
  if (code == SERVICE_CONTROL_STOP) control = ServiceControl::stop;
  if (code == SERVICE_CONTROL_SHUTDOWN) control = ServiceControl::shutdown;
  if (code == SERVICE_CONTROL_PARAMCHANGE) control = ServiceControl::paramChange;
  if (code == SERVICE_CONTROL_INTERROGATE) control = ServiceControl::interrogate;
  std::lock_guard<std::mutex> lock(serviceMutex);
  ControlAnswer answer = states.control(control);
  // A code that none of the lines above map stays "other" and ends here, with no status sent.
  if (!answer.taken) return ERROR_CALL_NOT_IMPLEMENTED;
  // An interrogate is answered by this alone: its action is none and the report repeats the
  // present state.
  tellScm(answer.report);
  if (answer.action == ControlAction::stop) requestStop();
  if (answer.action == ControlAction::reload) requestReload();
  return NO_ERROR;
}

// The operator's log: a service has no console, so the caster's output
// goes to corvanel.log beside its config file (or its program).
std::string logPath(const std::vector<std::string>& arguments) {
  // The last --config with a value wins. For C:\caster\site.conf the log is
  // C:\caster\corvanel.log; without the option it lies beside the executable.
  std::wstring beside = ownExecutable();
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--config") beside = fullPath(widened(arguments[i + 1]));
  std::size_t slash = beside.find_last_of(L"\\/");
  // A path without a slash or backslash has no folder to cut out, so the current one is used.
  std::wstring folder = slash == std::wstring::npos ? L"." : beside.substr(0, slash);
  return narrowed(folder + L"\\corvanel.log");
}

// The service's whole life, on a thread the dispatcher starts. It registers first, since a status
// can only be sent through the handle; then it reports start pending, runs the caster and reports
// the end.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, onControl, nullptr);
  if (statusHandle == nullptr) return;
  {
    // Held for the report only: the caster calls tellServiceStatus later, which takes the same
    // lock.
    std::lock_guard<std::mutex> lock(serviceMutex);
    tellScm(states.started());
  }
  // The C runtime of a process without a console has no standard output
  // to reopen: the caster's streams write to the file instead.
  const std::string log = logPath(serviceArguments);
  std::ofstream logFile(log, std::ios::app | std::ios::binary);
  // A log that cannot be opened does not keep the caster from running; the event log tells of it
  // instead.
  if (logFile) {
    std::cout.rdbuf(logFile.rdbuf());
    std::cerr.rdbuf(logFile.rdbuf());
    // Written out after each output operation, so the lines are in the file even if the process
    // ends abruptly.
    std::cout.setf(std::ios::unitbuf);
    std::cerr.setf(std::ios::unitbuf);
  } else {
    reportEvent(EVENTLOG_WARNING_TYPE, "cannot write the log file " + log);
  }
  // Blocks until the caster has stopped or could not start.
  const int status = serviceCaster(serviceArguments);
  std::cout << std::flush;
  if (status != 0)
    reportEvent(EVENTLOG_ERROR_TYPE, "Corvanel stopped with status " + std::to_string(status) +
                                         "; its reason is in " + log);
  // logFile is destroyed when this function returns. Without a buffer the streams merely fail on
  // later writes instead of using one that is gone.
  std::cout.rdbuf(nullptr);
  std::cerr.rdbuf(nullptr);
  std::lock_guard<std::mutex> lock(serviceMutex);
  // Comes last, as the process may be ended once the SCM has heard that the service stopped.
  tellScm(states.finished(status));
}

// Blocks in the dispatcher until the service has stopped. The 0 returned then says only that the
// dispatcher ran; the caster's own status has gone to the SCM from serviceMain.
int runService(const std::vector<std::string>& arguments, const RunCaster& runCaster) {
  serviceCaster = runCaster;
  serviceArguments = arguments;
  // An array and not kServiceName, because the table takes a pointer to writable text. The null
  // entry after it ends the table.
  wchar_t name[] = L"Corvanel";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  // Fails when the process was started from a console rather than by the SCM.
  if (!StartServiceCtrlDispatcherW(table)) {
    std::cerr << "corvanel: service run is for the Service Control Manager to start ("
              << lastError() << "); use corvanel service install\n";
    return kUsageStatus;
  }
  return 0;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Registers this executable with the command line the SCM is to start, such as
// "C:\caster\corvanel.exe" service run --config "C:\caster\site.conf". The options are checked in
// full before the SCM is opened, so a usage error changes nothing.
int install(const std::vector<std::string>& options) {
  // Quoted, since a folder such as Program Files has a space in its name.
  std::wstring command = quoted(ownExecutable()) + L" service run";
  std::wstring account = kDefaultAccount;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--config" && i + 1 < options.size()) {
      // The service starts in the system's folder: a relative path would
      // name a file there.
      command += L" --config " + quoted(fullPath(widened(options[++i])));
    } else if (options[i] == "--account" && i + 1 < options.size()) {
      account = widened(options[++i]);
    } else {
      // Also reached by --config or --account as the last word, with no value after it.
      std::cerr << "corvanel: service install takes --config FILE and --account NAME, not "
                << options[i] << '\n';
      return kUsageStatus;
    }
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    std::cerr << "corvanel: cannot reach the Service Control Manager (" << lastError()
              << "); run this in an administrator's command prompt\n";
    return 1;
  }
  // An account other than the built-in ones gets its password in the
  // Services console (or sc config Corvanel password= ...) afterwards.
  SC_HANDLE service = CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, account.c_str(), nullptr);
  // Also the case when a service of this name is already installed. The error is read before the
  // handle is closed, as closing may replace it.
  if (service == nullptr) {
    std::cerr << "corvanel: cannot install the service (" << lastError() << ")\n";
    CloseServiceHandle(manager);
    return 1;
  }
  wchar_t description[] = L"NTRIP caster: sources on port 1102, rovers on port 1103";
  SERVICE_DESCRIPTIONW about{description};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &about);
  // Restarted 5 s after a failure, each time; a clean stop (status 0) is
  // not a failure.
  SC_ACTION restart[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  // In seconds: after a day without a failure the count of failures starts again at zero.
  failure.dwResetPeriod = 24 * 3600;
  failure.cActions = 3;
  failure.lpsaActions = restart;
  ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
  // By default the SCM takes only a process that ends without reporting "stopped" for a failure.
  // With this flag a stop reported with a nonzero exit code, as tellScm sends it, restarts the
  // service too.
  SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{TRUE};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  std::cout << "service Corvanel installed, to run as " << narrowed(account)
            << "; start it with: sc start Corvanel\n";
  return 0;
}

// What `sc control Corvanel paramchange` does, for those without sc.
int askReload() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // SERVICE_PAUSE_CONTINUE is the right the paramchange control asks for. A null manager skips the
  // opening, and a null service skips the control below, so one message covers all three failures.
  SC_HANDLE service =
      manager ? OpenServiceW(manager, kServiceName, SERVICE_PAUSE_CONTINUE) : nullptr;
  SERVICE_STATUS status{};
  const bool sent = service && ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status);
  // Before the handles are closed, which could replace the error code.
  if (!sent) std::cerr << "corvanel: cannot ask the service to reload (" << lastError() << ")\n";
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return sent ? 0 : 1;
}

// Asks the service to stop, then marks it for deletion. The SCM drops the entry once the service
// has stopped and the open handles to it are closed.
int uninstall() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    std::cerr << "corvanel: cannot reach the Service Control Manager (" << lastError()
              << "); run this in an administrator's command prompt\n";
    return 1;
  }
  SC_HANDLE service =
      OpenServiceW(manager, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    std::cerr << "corvanel: no service Corvanel to remove (" << lastError() << ")\n";
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_STATUS status{};
  // The answer is not looked at: a service that is not running refuses the control, and can be
  // deleted all the same.
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  const bool deleted = DeleteService(service);
  if (!deleted) std::cerr << "corvanel: cannot remove the service (" << lastError() << ")\n";
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (deleted) std::cout << "service Corvanel removed\n";
  return deleted ? 0 : 1;
}

}  // namespace

// Readiness for the SCM: the first status line means both listeners are
// up. Outside the service, nothing.
void tellServiceStatus(const std::string&) {
  std::lock_guard<std::mutex> lock(serviceMutex);
  // Later status lines find the state already running and send nothing. A stop that came during
  // the start has moved the state on to stop pending, which must not go back to running.
  if (statusHandle == nullptr || states.state() != ServiceState::startPending) return;
  tellScm(states.ready());
}

// Needed for a stop the caster began on its own. After a stop control the state is already stop
// pending, and the same report is sent once more.
void tellServiceStopping() {
  std::lock_guard<std::mutex> lock(serviceMutex);
  if (statusHandle == nullptr) return;
  tellScm(states.stopping());
}

// Puts a severe line of the caster's log into the Windows event log as well, as an error or a
// warning.
void tellServiceProblem(bool error, std::string_view line) {
  if (statusHandle == nullptr) return;
  reportEvent(error ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, std::string(line));
}

// Needs at least the word "service" in arguments. From service install --config a.conf, what is
// "install" and rest is --config a.conf; from "service" alone both are empty and the usage line is
// printed.
int runServiceCommand(const std::vector<std::string>& arguments, const RunCaster& runCaster) {
  const std::string what = arguments.size() > 1 ? arguments[1] : "";
  const std::vector<std::string> rest(arguments.begin() + (arguments.size() > 1 ? 2 : 1),
                                      arguments.end());
  if (what == "install") return install(rest);
  if (what == "uninstall" && rest.empty()) return uninstall();
  if (what == "reload" && rest.empty()) return askReload();
  // The rest is not checked here: it goes to the caster, whose own parser reports what it does not
  // know.
  if (what == "run") return runService(rest, runCaster);
  std::cerr << "corvanel: service takes install [--config FILE] [--account NAME], "
               "uninstall, reload or run\n";
  return kUsageStatus;
}

}  // namespace corvanel
