#include "net/closing_sends.h"

#include <algorithm>

namespace corvanel {

void ClosingSends::send(SocketHandle handle, std::string answer,
                        std::chrono::milliseconds stallLimit, StalledHandler onStalled) {
  auto owned = std::make_unique<Sending>();
  Sending* sending = owned.get();
  sending->handle = handle;
  sending->answer = std::move(answer);
  sending->stallLimit = stallLimit;
  sending->lastProgress = Clock::now();
  sending->onStalled = std::move(onStalled);
  sends_.push_back(std::move(owned));
  if (!sendMore(sending)) return;
  loop_.watch(handle, kWantWrite, [this, sending](unsigned ready) {
    if (ready & kWantWrite) sendMore(sending);
  });
  armDeadline(sending);
}

namespace {

// Bytes one wake sends of one answer at most: a reader as fast as the
// caster (loopback) would otherwise take a status page of megabytes in one
// wake, holding every other peer for as long.
constexpr std::size_t kBytesPerWake = 256 * 1024;

}  // namespace

// Sends until the kernel takes no more or the wake's share has gone.
bool ClosingSends::sendMore(Sending* sending) {
  bool moved = false;
  const std::size_t stopAt = std::min(sending->answer.size(), sending->sent + kBytesPerWake);
  while (sending->sent < stopAt) {
    const long sent = sendSome(sending->handle, sending->answer.data() + sending->sent,
                               stopAt - sending->sent);
    if (sent == kWouldBlock) break;
    if (sent < 0) {
      finish(sending);
      return false;
    }
    sending->sent += static_cast<std::size_t>(sent);
    moved = true;
  }
  if (sending->sent == sending->answer.size()) {
    finish(sending);
    return false;
  }
  if (moved) sending->lastProgress = Clock::now();
  return true;
}

// The deadline is checked against the last progress rather than re-armed on
// every send: a slow reader costs one timer per stall limit, not per send.
void ClosingSends::armDeadline(Sending* sending) {
  sending->deadline = loop_.addTimer(sending->lastProgress + sending->stallLimit, [this, sending] {
    sending->deadline = 0;
    if (Clock::now() - sending->lastProgress < sending->stallLimit) return armDeadline(sending);
    StalledHandler stalled = std::move(sending->onStalled);
    finish(sending);
    if (stalled) stalled();
  });
}

void ClosingSends::finish(Sending* sending) {
  loop_.forget(sending->handle);
  loop_.cancelTimer(sending->deadline);
  closeSocket(sending->handle);
  sends_.erase(std::find_if(sends_.begin(), sends_.end(),
                            [sending](const auto& s) { return s.get() == sending; }));
}

void ClosingSends::closeAll() {
  for (const auto& sending : sends_) {
    loop_.forget(sending->handle);
    loop_.cancelTimer(sending->deadline);
    closeSocket(sending->handle);
  }
  sends_.clear();
}

}  // namespace corvanel
