#include "net/loop/event_loop.h"

#include <algorithm>

#include "net/tls/tls_sessions.h"

namespace corvanel {

void EventLoop::watch(SocketHandle handle, unsigned want,
                      SocketHandler handler) {
  auto known = serialOf_.find(handle);
  if (known != serialOf_.end()) drop(known->second);
  const std::uint64_t serial = nextSerial_++;
  Watched& w = watched_.emplace(serial, Watched{handle, want, true, std::move(handler)})
                   .first->second;
  serialOf_[handle] = serial;
  applyWant(serial, w);
}

void EventLoop::setWant(SocketHandle handle, unsigned want) {
  auto known = serialOf_.find(handle);
  if (known == serialOf_.end()) return;
  Watched& w = watched_.at(known->second);
  if (w.want == want) return;
  w.want = want;
  applyWant(known->second, w);
}

void EventLoop::applyWant(std::uint64_t serial, Watched& w) {
  unsigned polled = w.want;
  w.extra = 0;
  if (polled && tlsSessionOf(w.handle)) {
    // Polling what the user waits for too would wake a send that waits on
    // a read (a client's handshake, one round trip) on every round.
    w.extra = tlsExtraWant(w.handle);
    if (w.extra) polled = w.extra;
    if ((w.want & kWantRead) && tlsHasPending(w.handle)) readyNow_.push_back(serial);
  }
  if (polled == w.polled) return;
  if (!w.polled) {
    poller_.add(w.handle, polled, serial);
  } else if (!polled) {
    poller_.remove(w.handle);
  } else {
    poller_.modify(w.handle, polled, serial);
  }
  w.polled = polled;
}

void EventLoop::takeTlsAttention() {
  std::vector<SocketHandle>& attention = tlsAttention();
  for (SocketHandle handle : attention) {
    auto known = serialOf_.find(handle);
    if (known != serialOf_.end()) applyWant(known->second, watched_.at(known->second));
  }
  attention.clear();
}

void EventLoop::forget(SocketHandle handle) {
  auto known = serialOf_.find(handle);
  if (known != serialOf_.end()) drop(known->second);
}

void EventLoop::drop(std::uint64_t serial) {
  Watched& w = watched_.at(serial);
  if (w.polled) poller_.remove(w.handle);
  w.live = false;
  w.want = 0;
  w.polled = 0;
  serialOf_.erase(w.handle);
  forgotten_.push_back(serial);
}

EventLoop::TimerId EventLoop::addTimer(Clock::time_point when,
                                       TimerHandler handler) {
  const TimerId id = nextTimer_++;
  timers_.emplace(id, Timer{when, std::move(handler)});
  due_.push_back({when, id});
  std::push_heap(due_.begin(), due_.end());
  return id;
}

void EventLoop::cancelTimer(TimerId id) {
  timers_.erase(id);
  // Timers armed and cancelled over and over (a deadline per send) would
  // otherwise pile up in the heap until their time came.
  if (due_.size() > 64 + 2 * timers_.size()) {
    due_.clear();
    for (const auto& [timerId, timer] : timers_) due_.push_back({timer.when, timerId});
    std::make_heap(due_.begin(), due_.end());
  }
}

std::chrono::milliseconds EventLoop::untilNextTimer(
    std::chrono::milliseconds longest) {
  while (!due_.empty() && !timers_.count(due_.front().id)) {
    std::pop_heap(due_.begin(), due_.end());
    due_.pop_back();
  }
  if (due_.empty()) return longest;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.front().when -
                                                           Clock::now());
  return std::max(std::chrono::milliseconds(0), std::min(longest, left));
}

bool EventLoop::runOnce(std::chrono::milliseconds longest) {
  for (std::uint64_t serial : forgotten_) watched_.erase(serial);
  forgotten_.clear();

  if (!tlsAttention().empty()) takeTlsAttention();
  std::vector<std::uint64_t> readyNow;
  readyNow.swap(readyNow_);
  bool waited = poller_.wait(
      events_, readyNow.empty() ? untilNextTimer(longest) : std::chrono::milliseconds(0));
  for (const Poller::Event& event : events_) {
    // Looked up afresh: an earlier handler this round may have forgotten
    // this socket, or closed it and had its number handed out again.
    auto found = watched_.find(event.key);
    if (found == watched_.end() || !found->second.live) continue;
    const Watched& w = found->second;
    unsigned bits = event.ready & w.want;
    // What a TLS session waited for came: its user's calls are due again.
    if (event.ready & w.extra) bits |= w.want;
    // Called in place: entries are erased only between rounds, and an
    // unordered_map keeps its elements where they are as it grows.
    if (bits) found->second.handler(bits);
  }
  for (std::uint64_t serial : readyNow) {
    auto found = watched_.find(serial);
    if (found == watched_.end() || !found->second.live) continue;
    if (found->second.want & kWantRead) found->second.handler(kWantRead);
  }
  runDueTimers();
  return waited;
}

void EventLoop::runDueTimers() {
  // Timers added by a handler this round wait for the next one, so a timer
  // that re-arms itself for now cannot hold the loop.
  const TimerId lastOld = nextTimer_ - 1;
  const Clock::time_point now = Clock::now();
  std::vector<Due> later;
  while (!due_.empty() && due_.front().when <= now) {
    const Due next = due_.front();
    std::pop_heap(due_.begin(), due_.end());
    due_.pop_back();
    auto found = timers_.find(next.id);
    if (found == timers_.end()) continue;
    if (next.id > lastOld) {
      later.push_back(next);
      continue;
    }
    TimerHandler handler = std::move(found->second.handler);
    timers_.erase(found);
    handler();
  }
  for (const Due& entry : later) {
    due_.push_back(entry);
    std::push_heap(due_.begin(), due_.end());
  }
}

}  // namespace corvanel
