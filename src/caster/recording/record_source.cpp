#include "caster/recording/record_source.h"

#include "caster/caster_state.h"
#include "caster/recording/record_names.h"

namespace corvanel {
namespace {

constexpr std::chrono::seconds kNotesInterval(1);

}  // namespace

void openRecording(CasterState& state) {
  const CasterSettings& settings = state.settings;
  if (settings.recordDir.empty()) return;
  Recorder::Options options;
  options.folder = settings.recordDir;
  options.keepDays = settings.recordKeepDays;
  options.queueBytes = settings.recordQueueBytes;
  state.recorder = std::make_unique<Recorder>(std::move(options));
}

int recordChannelFor(CasterState& state, const Mount& mount) {
  if (!state.recorder || mount.table.record == false) return -1;
  const std::string& mountpoint =
      state.declaredMounts() ? mount.name : mount.source.mountpoint;
  // Without a sources file the name is the peer's own: it never makes a
  // path unless it is a plain one.
  if (!recordableName(mountpoint)) {
    state.console.report(aboutEvent(EventKind::recordingInfo,
                                    "recording off for mountpoint " + printableText(mountpoint) +
                                        ": a recorded name has 1 to 100 letters, digits, "
                                        "'.', '_' or '-'\n",
                                    mount.source.who));
    return -1;
  }
  return state.recorder->channel(mountpoint);
}

void logRecordingNotes(CasterState& state) {
  if (!state.recorder) return;
  state.loop.addTimer(Clock::now() + kNotesInterval, [&state] {
    for (const RecordingNote& note : state.recorder->takeNotes())
      state.console.report(lineEvent(note.kind, note.text));
    logRecordingNotes(state);
  });
}

}  // namespace corvanel
