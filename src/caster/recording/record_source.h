// The caster's side of the recording: whether a source's mountpoint is
// recorded, and the recorder's lines in the log.
#pragma once

namespace corvanel {

struct CasterState;
struct Mount;

// Starts the recorder when record_dir is set.
void openRecording(CasterState& state);

// The recorder's channel for the stream of the mountpoint's source that
// just logged in, or -1 when it is not recorded: recording is off, its
// table says record = false, or its name cannot be a file name (one line
// says so). A declared mountpoint is recorded under its declared name;
// the one without a sources file under the name its source gave.
int recordChannelFor(CasterState& state, const Mount& mount);

// Writes the recorder's lines every second while it runs.
void logRecordingNotes(CasterState& state);

}  // namespace corvanel
