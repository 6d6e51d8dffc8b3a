/*
 * Bills connected rovers into a usage book and keeps that book in a file under the state folder.
 * The loop's thread owns the book: a timer bills, turns the book into text and hands the text to a
 * worker, whose result comes back through the loop. Two flags steer this, one for a book with
 * unwritten changes and one for a write under way, so at most one write is out at a time. Opening
 * comes first, since starting and stopping write only if it made the worker.
 */
#include "caster/usage_state.h"

#include <filesystem>

#include "caster/accounts/plans/usage_file.h"
#include "caster/caster_state.h"

namespace corvanel {
namespace {

constexpr auto kWriteInterval = std::chrono::minutes(1);
// At the stop the last write is waited for this long at most: a disk that
// hangs must not hold the stop for ever.
constexpr auto kLastWriteWait = std::chrono::seconds(5);

// One reading of the time serves every rover and the trimming of old days, so a pass that runs
// across midnight counts as one day.
void billAll(CasterState& state) {
  const auto now = state.accounts.now();
  for (const auto& rover : state.rovers) billRover(*rover, state.accounts.usage, now);
  state.accounts.usage.keepLastDays(utcDayNumber(now));
}

void written(CasterState& state, const std::optional<std::string>& error) {
  ClientAccounts& accounts = state.accounts;
  accounts.usageWriting = false;
  if (!error) {
    accounts.usageFaultShown = false;
    return;
  }
  // The book still holds everything: the next write has it all.
  accounts.usage.changed = true;
  // One report per run of failures: fail, fail, success, fail gives two lines, not three.
  if (accounts.usageFaultShown) return;
  accounts.usageFaultShown = true;
  const std::string line = "usage state not written, tried again in a minute: " + *error + "\n";
  state.console.report(lineEvent(EventKind::usageFault, line));
  state.observed.note(lineEvent(EventKind::usageFault, line));
}

void writeIfChanged(CasterState& state) {
  ClientAccounts& accounts = state.accounts;
  if (!accounts.usageWriter || accounts.usageWriting || !accounts.usage.changed) return;
  // Cleared before the write, not after it, so a change marked while the worker is busy still
  // leads to another write.
  accounts.usage.changed = false;
  accounts.usageWriting = true;
  accounts.usageWriter->submit(usageStateText(accounts.usage));
}

// The timer runs once, so each run arms the next; state must outlive the loop's timers.
void everyMinute(CasterState& state) {
  state.loop.addTimer(Clock::now() + kWriteInterval, [&state] {
    billAll(state);
    writeIfChanged(state);
    everyMinute(state);
  });
}

}  // namespace

std::optional<int> openUsage(CasterState& state, std::ostream& errors) {
  const std::string& folder = state.settings.stateDir;
  if (folder.empty()) return std::nullopt;
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    errors << "corvanel: state_dir: " << folder << " is no folder" << std::endl;
    return 2;
  }
  ClientAccounts& accounts = state.accounts;
  accounts.usagePath = (std::filesystem::path(folder) / kUsageFileName).string();
  UsageRead read = loadUsageFile(accounts.usagePath);
  if (read.error) {
    // Refused whole: a book half read would bill some days short.
    const std::string line =
        "usage state not read, usage starts afresh: " + *read.error + "\n";
    state.console.report(lineEvent(EventKind::usageFault, line));
    state.observed.note(lineEvent(EventKind::usageFault, line));
  } else {
    accounts.usage = std::move(read.book);
  }
  // The worker's function holds its own copy of the path and so never reads the accounts from its
  // thread.
  const std::string path = accounts.usagePath;
  accounts.usageWriter =
      std::make_unique<OffLoopWorker<std::string, std::optional<std::string>>>(
          [path](std::string& text) { return writeUsageFile(path, text); });
  if (!accounts.usageWriter->valid()) {
    errors << "corvanel: cannot start writing the usage state (no wake-up pipe)" << std::endl;
    return 2;
  }
  return std::nullopt;
}

void startUsage(CasterState& state) {
  if (!state.accounts.usageWriter) return;
  state.accounts.usageWriter->deliverOn(state.loop, [&state](auto& done) {
    written(state, done.result);
  });
  everyMinute(state);
}

void stopUsage(CasterState& state) {
  ClientAccounts& accounts = state.accounts;
  billAll(state);
  if (!accounts.usageWriter) return;
  // From here the loop delivers no results, so the wait below collects them itself.
  accounts.usageWriter->forgetOn(state.loop);
  // A write under way is waited for first, so the last one is the latest.
  const auto deadline = Clock::now() + kLastWriteWait;
  bool submitted = false;
  while (Clock::now() < deadline) {
    if (!accounts.usageWriting && !submitted) {
      // Forced, so the last write goes out even when nothing is marked as changed. With a write
      // already under way, the first wait collects that one, the next pass submits this one, and a
      // later pass returns once it is collected.
      accounts.usage.changed = true;
      writeIfChanged(state);
      submitted = true;
    }
    if (!accounts.usageWriting) return;
    WaitEntry wake{accounts.usageWriter->wakeReadHandle(), kWantRead, 0};
    waitSockets(&wake, 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()));
    for (auto& done : accounts.usageWriter->collect()) {
      accounts.usageWriting = false;
      if (done.result)
        state.console.report(lineEvent(
            EventKind::usageFault, "usage state not written at the stop: " + *done.result + "\n"));
    }
  }
}

}  // namespace corvanel
