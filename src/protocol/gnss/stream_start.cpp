#include "protocol/gnss/stream_start.h"

#include <cstring>

#include "protocol/gnss/rtcm.h"

namespace corvanel {
namespace {

constexpr unsigned char kPreamble = 0xD3;
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kCrcSize = 3;

unsigned byteAt(const std::string& s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

bool StreamStart::isStationMessage(unsigned type) {
  switch (type) {
    case 1005: case 1006: case 1007: case 1008: case 1033: case 1230:
      return true;
    default:
      return false;
  }
}

void StreamStart::clear() {
  pending_.clear();
  pendingStart_ = 0;
  rtcm_ = false;
  sinceFrame_ = 0;
  station_.clear();
  recent_.clear();
  recentBytes_ = 0;
}

void StreamStart::feed(const char* bytes, std::size_t size, TimePoint now,
                       std::string* completed) {
  std::size_t i = 0;
  while (i < size) {
    if (pendingBytes() == 0) {
      // Bytes before the next preamble belong to no frame: not copied.
      const void* found = std::memchr(bytes + i, kPreamble, size - i);
      const std::size_t next =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : size;
      sinceFrame_ += next - i;
      i = next;
      if (i == size) break;
      pending_.clear();
      pendingStart_ = 0;
    }
    // At most one longest frame at a time, so a failed candidate costs a
    // bounded rescan.
    const std::size_t take = std::min(size - i, std::size_t{2048});
    pending_.append(bytes + i, take);
    i += take;
    settle(now, completed);
  }
  if (sinceFrame_ >= kNotRtcmBytes) rtcm_ = false;
  if (pendingStart_ > 0 && pendingStart_ == pending_.size()) {
    pending_.clear();
    pendingStart_ = 0;
  } else if (pendingStart_ > 4096) {
    pending_.erase(0, pendingStart_);
    pendingStart_ = 0;
  }
  dropOld(now);
}

void StreamStart::settle(TimePoint now, std::string* completed) {
  while (pendingBytes() > 0) {
    if (byteAt(pending_, pendingStart_) != kPreamble) {
      skipByte();
      continue;
    }
    const std::size_t have = pendingBytes();
    if (have < kHeaderSize) return;
    const unsigned high = byteAt(pending_, pendingStart_ + 1);
    if (high & 0xFCu) {
      skipByte();
      continue;
    }
    const std::size_t size =
        kHeaderSize + (((high & 0x03u) << 8) | byteAt(pending_, pendingStart_ + 2)) + kCrcSize;
    if (have < size) return;
    const auto* frame = reinterpret_cast<const std::uint8_t*>(pending_.data() + pendingStart_);
    const std::uint32_t computed = crc24q(frame, size - kCrcSize);
    const std::uint32_t sent = (std::uint32_t{frame[size - 3]} << 16) |
                               (std::uint32_t{frame[size - 2]} << 8) | frame[size - 1];
    if (computed != sent) {
      skipByte();
      continue;
    }
    takeFrame(size, now, completed);
  }
}

void StreamStart::skipByte() {
  ++pendingStart_;
  ++sinceFrame_;
}

void StreamStart::takeFrame(std::size_t size, TimePoint now, std::string* completed) {
  const char* frame = pending_.data() + pendingStart_;
  pendingStart_ += size;
  rtcm_ = true;
  sinceFrame_ = 0;
  if (completed) completed->append(frame, size);
  const std::size_t payload = size - kHeaderSize - kCrcSize;
  if (payload < 2) return;
  const unsigned type = (static_cast<unsigned>(static_cast<unsigned char>(frame[3])) << 4) |
                        (static_cast<unsigned char>(frame[4]) >> 4);
  if (isStationMessage(type)) {
    station_[type].assign(frame, size);
    return;
  }
  if (size > recentLimit_) return;
  recent_.push_back(Frame{now, std::string(frame, size)});
  recentBytes_ += size;
  auto kept = recent_.begin();
  while (recentBytes_ > recentLimit_) recentBytes_ -= (kept++)->bytes.size();
  recent_.erase(recent_.begin(), kept);
}

void StreamStart::dropOld(TimePoint now) {
  auto kept = recent_.begin();
  while (kept != recent_.end() && now - kept->at > kRecent) recentBytes_ -= (kept++)->bytes.size();
  recent_.erase(recent_.begin(), kept);
}

std::string StreamStart::stationFrames() const {
  std::string frames;
  for (const auto& entry : station_) frames += entry.second;
  return frames;
}

std::string StreamStart::startFor(TimePoint now) {
  dropOld(now);
  std::string start = stationFrames();
  for (const Frame& frame : recent_) start += frame.bytes;
  start.append(pending_, pendingStart_, std::string::npos);
  return start;
}

}  // namespace corvanel
