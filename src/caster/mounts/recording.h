// The caster's side of the recording: whether a source's mountpoint is
// recorded, and the recorder's lines in the log.
#pragma once

#include <iosfwd>
#include <optional>

namespace corvanel {

struct CasterState;
struct Mount;

// Starts the recorder when record_dir is set; an exit status when it
// cannot be started.
std::optional<int> openRecording(CasterState& state, std::ostream& errors);

// The recorder's channel for the stream of the mountpoint's source that
// just logged in, or -1 when it is not recorded: recording is off, its
// table says record = false, or its name cannot be a file name (one line
// says so). A declared mountpoint is recorded under its declared name;
// the one without a sources file under the name its source gave.
int recordChannelFor(CasterState& state, const Mount& mount);

// Writes the recorder's lines to the log as they come, while it runs.
void logRecordingNotes(CasterState& state);

// No mountpoint records any more; what the recording holds is on the disk
// when it returns.
void closeRecording(CasterState& state);

}  // namespace corvanel
