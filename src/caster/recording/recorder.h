// Records each mountpoint's stream to hour files (see record_names.h) on a
// writer thread of its own, so a slow or stalled disk never holds up the
// stream: the loop only copies the bytes into a bounded queue. While the
// queue is full the bytes that do not fit are lost to the recording, and
// counted; the stream goes on either way. Its notes for the log come back
// to the loop as events (net/off_loop_worker.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caster/console/events.h"
#include "net/files/append_file.h"
#include "net/off_loop_worker.h"

namespace corvanel {

// What tells the arrival time of the bytes, which names their hour file,
// and the age of old files. Called on the loop's and the writer's threads.
using RecordClock = std::function<std::chrono::system_clock::time_point()>;

// One recorded mountpoint as the status page shows it.
// A line for the log, from the recorder's thread.
struct RecordingNote {
  EventKind kind;
  std::string text;
};

struct RecordingFigures {
  std::string mountpoint;
  std::string currentFile;  // empty until its first file is open
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesLost = 0;
  std::string lastError;  // empty while none
  bool failing = false;   // the last write failed
};

class Recorder {
 public:
  struct Options {
    std::string folder;
    // Files older than this many days are removed, hourly; 0 keeps all.
    int keepDays = 30;
    // Bytes the queue holds for the writer at most.
    std::size_t queueBytes = 1 << 20;
    RecordClock clock = std::chrono::system_clock::now;
    // How often written data is flushed to the disk at least.
    std::chrono::seconds syncInterval{30};
  };

  explicit Recorder(Options options);
  // Writes what is queued, flushes it to the disk, and ends the thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The loop's side. The channel that records the mountpoint, the same one
  // for the same name every time; the name must be recordableName's.
  int channel(const std::string& mountpoint);
  // Queues stream bytes that arrived now, or counts them lost when the
  // queue is full. Never waits on the disk.
  void take(int channel, const char* data, std::size_t size);
  // Lines for the log since the last call: failures, resumptions, losses.
  std::vector<std::string> collectNotes();
  // Or as events: loop hands each note (its kind and line) to handler as it comes; false when
  // no wake-up pair could be made, so none would.
  bool notesValid() const { return notes_.valid(); }
  void deliverNotesOn(EventLoop& loop, std::function<void(RecordingNote& note)> handler);
  void forgetNotesOn(EventLoop& loop);
  std::vector<RecordingFigures> figures() const;
  // Waits until everything queued has been written, up to limit; false
  // when it has not.
  bool waitWritten(std::chrono::milliseconds limit);

 private:
  struct Span {
    int channel;
    std::int64_t hour;
    std::string bytes;
  };
  struct Channel {
    RecordingFigures figures;
    // Bytes lost since the queue last had room: said in one line once it
    // has again.
    std::uint64_t losing = 0;
    // A link stood where its files go: nothing more is written.
    bool stopped = false;
  };
  // The writer thread's own: the channel's open file.
  struct OpenFile {
    AppendFile file;
    std::int64_t hour = 0;
    bool unsynced = false;
  };

  void run();
  void write(const Span& span);
  // error names the path and why.
  void fail(int channel, const std::string& error);
  void stop(int channel, const std::string& error);
  void syncAll(bool closing);
  void removeOldFiles();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  std::deque<Span> spans_;
  // Queued bytes not yet written, the batch being written included.
  std::size_t queued_ = 0;
  std::vector<Channel> channels_;
  // Posted under mutex_, so the notes keep the order they were made in.
  OffLoopResults<RecordingNote> notes_;
  bool stopping_ = false;
  // The writer thread's alone.
  std::vector<std::unique_ptr<OpenFile>> files_;
  std::chrono::steady_clock::time_point lastSync_;
  std::int64_t lastCleanupHour_ = -1;
  std::thread thread_;
};

}  // namespace corvanel
