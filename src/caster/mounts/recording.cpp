/*
 * Starts the recorder, gives a mountpoint its channel, passes the recorder's notes to the console
 * and shuts it down. state.recorder is the switch for all of it: openRecording sets it when a
 * folder is configured, and while it is null the other functions do nothing or answer -1.
 */
#include "caster/mounts/recording.h"

#include <ostream>

#include "caster/caster_state.h"
#include "caster/recording/record_names.h"

namespace corvanel {
namespace {

constexpr int kBadRecordingStatus = 2;

}  // namespace

// No value means go on, either because no folder is set or because the recorder started; a value
// is the failure's status, its message already written to errors.
std::optional<int> openRecording(CasterState& state, std::ostream& errors) {
  const CasterSettings& settings = state.settings;
  if (settings.recordDir.empty()) return std::nullopt;
  Recorder::Options options;
  options.folder = settings.recordDir;
  options.keepDays = settings.recordKeepDays;
  options.queueBytes = settings.recordQueueBytes;
  state.recorder = std::make_unique<Recorder>(std::move(options));
  if (state.recorder->notesValid()) return std::nullopt;
  errors << "corvanel: cannot start recording (no wake-up pipe)" << std::endl;
  return kBadRecordingStatus;
}

int recordChannelFor(CasterState& state, const Mount& mount) {
  if (!state.recorder || mount.table.record == false) return -1;
  const std::string& mountpoint = mount.shownName();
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
  // The callback keeps a reference to state, so state must outlive the delivery, which
  // closeRecording ends.
  state.recorder->deliverNotesOn(state.loop, [&state](RecordingNote& note) {
    state.console.report(lineEvent(note.kind, note.text));
  });
}

void closeRecording(CasterState& state) {
  if (!state.recorder) return;
  // Channel numbers come from this recorder, so they are cleared before it is destroyed.
  for (const std::unique_ptr<Mount>& mount : state.mounts) mount->source.recordChannel = -1;
  // Needs the recorder still there, so it comes before the reset.
  state.recorder->forgetNotesOn(state.loop);
  state.recorder.reset();
}

}  // namespace corvanel
