// The caster's side of the recording: whether a source's mountpoint is
// recorded, and the recorder's lines in the log.
#pragma once

#include <string>

namespace corvanel {

struct CasterState;

// Starts the recorder when record_dir is set.
void openRecording(CasterState& state);

// The recorder's channel for the mountpoint a source logged in with, or -1
// when it is not recorded: recording is off, its table says record =
// false, or its name cannot be a file name (one line says so).
int recordChannelFor(CasterState& state, const std::string& mountpoint,
                     const std::string& who);

// Writes the recorder's lines every second while it runs.
void logRecordingNotes(CasterState& state);

}  // namespace corvanel
