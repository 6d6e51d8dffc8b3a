#include "net/event_loop.h"

#include <algorithm>

namespace corvanel {

EventLoop::Watched* EventLoop::find(SocketHandle handle) {
  for (Watched& w : watched_) {
    if (w.live && w.handle == handle) return &w;
  }
  return nullptr;
}

void EventLoop::watch(SocketHandle handle, unsigned want,
                      SocketHandler handler) {
  if (Watched* w = find(handle)) w->live = false;
  watched_.push_back({handle, want, std::move(handler), nextSerial_++, true});
}

void EventLoop::setWant(SocketHandle handle, unsigned want) {
  if (Watched* w = find(handle)) w->want = want;
}

void EventLoop::forget(SocketHandle handle) {
  // Only marked here: the handler being run may be the one forgotten.
  if (Watched* w = find(handle)) w->live = false;
}

EventLoop::TimerId EventLoop::addTimer(Clock::time_point when,
                                       TimerHandler handler) {
  timers_.push_back({nextTimer_, when, std::move(handler), true});
  return nextTimer_++;
}

void EventLoop::cancelTimer(TimerId id) {
  for (Timer& t : timers_) {
    if (t.id == id) t.live = false;
  }
}

bool EventLoop::runOnce(std::chrono::milliseconds longest) {
  sweep();
  auto wait = longest;
  Clock::time_point now = Clock::now();
  for (const Timer& t : timers_) {
    if (!t.live) continue;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t.when - now);
    wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
  }

  entries_.clear();
  entrySerials_.clear();
  for (const Watched& w : watched_) {
    if (!w.want) continue;
    entries_.push_back({w.handle, w.want, 0});
    entrySerials_.push_back(w.serial);
  }
  int ready = waitSockets(entries_.data(), entries_.size(), wait);
  if (ready > 0) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].ready) continue;
      // Looked up afresh: an earlier handler this round may have forgotten
      // this socket, or closed it and had its number handed out again.
      for (std::size_t j = 0; j < watched_.size(); ++j) {
        if (watched_[j].serial != entrySerials_[i] || !watched_[j].live)
          continue;
        unsigned bits = entries_[i].ready & watched_[j].want;
        // Copied out: the handler may watch new sockets, which can move the
        // vector under it.
        SocketHandler handler = watched_[j].handler;
        if (bits) handler(bits);
        break;
      }
    }
  }
  runDueTimers();
  return ready != -1;
}

void EventLoop::runDueTimers() {
  // Timers added by a handler this round wait for the next one, so a timer
  // that re-arms itself for now cannot hold the loop.
  const TimerId lastOld = nextTimer_ - 1;
  Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (!timers_[i].live || timers_[i].id > lastOld || timers_[i].when > now)
      continue;
    timers_[i].live = false;
    TimerHandler handler = std::move(timers_[i].handler);
    handler();
  }
}

void EventLoop::sweep() {
  watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                [](const Watched& w) { return !w.live; }),
                 watched_.end());
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const Timer& t) { return !t.live; }),
                timers_.end());
}

}  // namespace corvanel
