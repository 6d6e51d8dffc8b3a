#include "caster/recording/recorder.h"

#include <filesystem>
#include <system_error>

#include "caster/recording/record_names.h"

namespace corvanel {
namespace {

namespace fs = std::filesystem;

// The writer looks at its sync and clean-up times at least this often
// while nothing arrives.
constexpr std::chrono::seconds kIdleWake(1);
constexpr std::int64_t kHoursPerDay = 24;

std::int64_t secondsOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

Recorder::Recorder(Options options)
    : options_(std::move(options)), lastSync_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { run(); });
}

Recorder::~Recorder() {
  {
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep. The join below lasts until the final batch is written and synced.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

// A name seen before gets its old index back, so its figures carry on when a source logs in again.
int Recorder::channel(const std::string& mountpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].figures.mountpoint == mountpoint) return static_cast<int>(i);
  channels_.emplace_back();
  channels_.back().figures.mountpoint = mountpoint;
  return static_cast<int>(channels_.size() - 1);
}

void Recorder::take(int channel, const char* data, std::size_t size) {
  if (size == 0) return;
  const std::int64_t hour = hourOf(secondsOf(options_.clock()));
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& target = channels_[static_cast<std::size_t>(channel)];
    if (target.stopped) {
      target.figures.bytesLost += size;
      return;
    }
    if (queued_ + size > options_.queueBytes) {
      target.figures.bytesLost += size;
      target.losing += size;
      return;
    }
    if (target.losing > 0) {
      notes_.post(RecordingNote{EventKind::recordingFault,
                        "recording " + target.figures.mountpoint + " caught up, " +
                            std::to_string(target.losing) +
                            " bytes lost: the disk was slower than the stream\n"});
      target.losing = 0;
    }
    queued_ += size;
    wake = spans_.empty();
    // Bytes of one hour of one mountpoint go in one write.
    if (!spans_.empty() && spans_.back().channel == channel && spans_.back().hour == hour)
      spans_.back().bytes.append(data, size);
    else
      spans_.push_back(Span{channel, hour, std::string(data, size)});
  }
  if (wake) work_.notify_one();
}

std::vector<std::string> Recorder::collectNotes() {
  std::vector<std::string> texts;
  for (RecordingNote& note : notes_.collect()) texts.push_back(std::move(note.text));
  return texts;
}

void Recorder::deliverNotesOn(EventLoop& loop,
                              std::function<void(RecordingNote& note)> handler) {
  notes_.deliverOn(loop, std::move(handler));
}

void Recorder::forgetNotesOn(EventLoop& loop) { notes_.forgetOn(loop); }

std::vector<RecordingFigures> Recorder::figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordingFigures> all;
  for (const Channel& channel : channels_) all.push_back(channel.figures);
  return all;
}

// True means the writer is through with the bytes. Those it failed to write count as done here and
// show up in bytesLost.
bool Recorder::waitWritten(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return written_.wait_for(lock, limit, [this] { return queued_ == 0; });
}

void Recorder::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A timeout goes on with an empty batch, so syncing and clean-up also happen while no stream
    // arrives.
    work_.wait_for(lock, kIdleWake, [this] { return stopping_ || !spans_.empty(); });
    std::deque<Span> batch;
    batch.swap(spans_);
    // Read under the lock, as channel() may add more meanwhile. A span's channel exists before the
    // span is queued, so this count covers the whole batch.
    const std::size_t channels = channels_.size();
    // Read together with the swap: a stop that comes during the writing gets another round, which
    // picks up whatever was queued until then.
    const bool last = stopping_;
    lock.unlock();

    while (files_.size() < channels) files_.push_back(std::make_unique<OpenFile>());
    std::size_t bytes = 0;
    for (const Span& span : batch) {
      write(span);
      bytes += span.bytes.size();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSync_ >= options_.syncInterval) {
      syncAll(false);
      lastSync_ = now;
    }
    removeOldFiles();

    lock.lock();
    // Lowered only after the writing, so the batch in memory counts against the limit and
    // waitWritten cannot return while it is in progress.
    queued_ -= bytes;
    if (queued_ == 0) written_.notify_all();
    if (last && spans_.empty()) break;
  }
  lock.unlock();
  syncAll(true);
}

void Recorder::write(const Span& span) {
  OpenFile& open = *files_[static_cast<std::size_t>(span.channel)];
  std::string mountpoint;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mountpoint = channels_[static_cast<std::size_t>(span.channel)].figures.mountpoint;
  }
  // A new hour starts a new file; the finished one is on the disk first.
  if (open.file.isOpen() && open.hour != span.hour) {
    std::string error;
    if (open.unsynced && !open.file.sync(error))
      fail(span.channel, hourFilePath(mountpoint, open.hour) + ": " + error);
    open.file.close();
  }
  const std::string relative = hourFilePath(mountpoint, span.hour);
  const std::string name = (fs::path(options_.folder) / relative).string();
  if (!open.file.isOpen()) {
    std::string error;
    const AppendFile::Opened opened = open.file.open(options_.folder, relative, error);
    if (opened == AppendFile::Opened::link) stop(span.channel, error);
    if (opened == AppendFile::Opened::failed) fail(span.channel, error);
    if (!open.file.isOpen()) {
      std::lock_guard<std::mutex> lock(mutex_);
      channels_[static_cast<std::size_t>(span.channel)].figures.bytesLost += span.bytes.size();
      return;
    }
    open.hour = span.hour;
  }
  std::string error;
  const std::size_t written = open.file.write(span.bytes.data(), span.bytes.size(), error);
  open.unsynced = open.unsynced || written > 0;
  if (written < span.bytes.size()) {
    // Opened again for the next bytes: the folder may have changed under it.
    open.file.close();
    fail(span.channel, name + ": " + error);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  RecordingFigures& figures = channels_[static_cast<std::size_t>(span.channel)].figures;
  figures.bytesWritten += written;
  figures.bytesLost += span.bytes.size() - written;
  figures.currentFile = name;
  if (written == span.bytes.size() && figures.failing) {
    figures.failing = false;
    notes_.post(RecordingNote{EventKind::recordingInfo, "recording " + mountpoint + " resumed: " + name + "\n"});
  }
}

void Recorder::fail(int channel, const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordingFigures& figures = channels_[static_cast<std::size_t>(channel)].figures;
  figures.lastError = error;
  if (figures.failing) return;
  figures.failing = true;
  notes_.post(RecordingNote{EventKind::recordingFault,
                    "recording " + figures.mountpoint + " failed, " + figures.lastError +
                        "; the relay goes on, the recording resumes once it can write\n"});
}

// A link where the recording's next folder or file goes was planted by
// someone who wants the stream written elsewhere: nothing more is tried for
// that mountpoint until the caster starts again.
void Recorder::stop(int channel, const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Channel& stopped = channels_[static_cast<std::size_t>(channel)];
  if (stopped.stopped) return;
  stopped.stopped = true;
  stopped.figures.failing = true;
  stopped.figures.lastError = error + ", recording stopped";
  notes_.post(RecordingNote{EventKind::recordingFault,
                            "recording " + stopped.figures.mountpoint + " stopped, " + error +
                                ": nothing is written through it; the relay goes on\n"});
}

void Recorder::syncAll(bool closing) {
  for (std::size_t channel = 0; channel < files_.size(); ++channel) {
    OpenFile& open = *files_[channel];
    if (!open.file.isOpen()) continue;
    std::string error;
    if (open.unsynced && !open.file.sync(error)) {
      std::string mountpoint;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        mountpoint = channels_[channel].figures.mountpoint;
      }
      fail(static_cast<int>(channel), hourFilePath(mountpoint, open.hour) + ": " + error);
    }
    open.unsynced = false;
    if (closing) open.file.close();
  }
}

// Once an hour of the recorder's clock: the hour files whose last byte is
// older than keepDays days. Only names this recorder makes are touched,
// whatever else the operator keeps in the folder.
void Recorder::removeOldFiles() {
  const std::int64_t hour = hourOf(secondsOf(options_.clock()));
  if (options_.keepDays <= 0 || hour == lastCleanupHour_) return;
  lastCleanupHour_ = hour;
  const std::int64_t oldest = hour - options_.keepDays * kHoursPerDay;
  std::error_code failed;
  // A folder that changes while it is walked may make a step throw; the
  // rest waits for the next hour.
  try {
  for (const fs::directory_entry& mount : fs::directory_iterator(options_.folder, failed)) {
    const std::string mountpoint = mount.path().filename().string();
    // A linked folder leads elsewhere: nothing there is this recorder's.
    if (!recordableName(mountpoint) || mount.is_symlink(failed) ||
        !mount.is_directory(failed))
      continue;
    for (const fs::directory_entry& year : fs::directory_iterator(mount.path(), failed)) {
      if (year.is_symlink(failed) || !year.is_directory(failed)) continue;
      for (const fs::directory_entry& file : fs::directory_iterator(year.path(), failed)) {
        const std::optional<std::int64_t> fileHour =
            hourOfFileName(mountpoint, file.path().filename().string());
        if (fileHour && *fileHour + 1 <= oldest) fs::remove(file.path(), failed);
      }
      // Only an empty folder goes.
      fs::remove(year.path(), failed);
    }
  }
  } catch (const fs::filesystem_error&) {
  }
}

}  // namespace corvanel
