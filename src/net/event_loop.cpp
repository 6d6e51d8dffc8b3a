#include "net/event_loop.h"

#include <algorithm>

namespace corvanel {

void EventLoop::watch(SocketHandle handle, unsigned want,
                      SocketHandler handler) {
  auto known = serialOf_.find(handle);
  if (known != serialOf_.end()) drop(known->second);
  const std::uint64_t serial = nextSerial_++;
  watched_.emplace(serial, Watched{handle, want, true, std::move(handler)});
  serialOf_[handle] = serial;
  if (want) poller_.add(handle, want, serial);
}

void EventLoop::setWant(SocketHandle handle, unsigned want) {
  auto known = serialOf_.find(handle);
  if (known == serialOf_.end()) return;
  Watched& w = watched_.at(known->second);
  if (w.want == want) return;
  if (!w.want) {
    poller_.add(handle, want, known->second);
  } else if (!want) {
    poller_.remove(handle);
  } else {
    poller_.modify(handle, want, known->second);
  }
  w.want = want;
}

void EventLoop::forget(SocketHandle handle) {
  auto known = serialOf_.find(handle);
  if (known != serialOf_.end()) drop(known->second);
}

void EventLoop::drop(std::uint64_t serial) {
  Watched& w = watched_.at(serial);
  if (w.want) poller_.remove(w.handle);
  w.live = false;
  w.want = 0;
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

  bool waited = poller_.wait(events_, untilNextTimer(longest));
  for (const Poller::Event& event : events_) {
    // Looked up afresh: an earlier handler this round may have forgotten
    // this socket, or closed it and had its number handed out again.
    auto found = watched_.find(event.key);
    if (found == watched_.end() || !found->second.live) continue;
    unsigned bits = event.ready & found->second.want;
    // Called in place: entries are erased only between rounds, and an
    // unordered_map keeps its elements where they are as it grows.
    if (bits) found->second.handler(bits);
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
