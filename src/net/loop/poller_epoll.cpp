// Linux: epoll, level-triggered, so a handler that takes only part of what
// is there is woken again, as with poll.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "net/loop/poller.h"

namespace corvanel {
namespace {

// Events taken per wait; the buffer grows when a wait fills it.
constexpr std::size_t kFirstBatch = 64;

int fdOf(SocketHandle handle) { return static_cast<int>(handle); }

std::uint32_t eventsFor(unsigned want) {
  return ((want & kWantRead) ? EPOLLIN : 0u) | ((want & kWantWrite) ? EPOLLOUT : 0u);
}

}  // namespace

struct Poller::State {
  int epoll = -1;
  std::vector<epoll_event> found;

  void control(int operation, SocketHandle handle, unsigned want,
               std::uint64_t key) {
    epoll_event event{};
    event.events = eventsFor(want);
    event.data.u64 = key;
    epoll_ctl(epoll, operation, fdOf(handle), &event);
  }
};

Poller::Poller() : state_(std::make_unique<State>()) {
  // Without it (no descriptor left), every wait fails and says so.
  state_->epoll = epoll_create1(EPOLL_CLOEXEC);
  state_->found.resize(kFirstBatch);
}

Poller::~Poller() {
  if (state_->epoll != -1) ::close(state_->epoll);
}

void Poller::add(SocketHandle handle, unsigned want, std::uint64_t key) {
  state_->control(EPOLL_CTL_ADD, handle, want, key);
}

void Poller::modify(SocketHandle handle, unsigned want, std::uint64_t key) {
  state_->control(EPOLL_CTL_MOD, handle, want, key);
}

void Poller::remove(SocketHandle handle) {
  // A socket out of the set reports nothing, not even a hang-up: one whose
  // handler wants nothing for now must not wake every wait.
  state_->control(EPOLL_CTL_DEL, handle, 0, 0);
}

bool Poller::wait(std::vector<Event>& events, std::chrono::milliseconds timeout) {
  events.clear();
  std::vector<epoll_event>& found = state_->found;
  int count = epoll_wait(state_->epoll, found.data(), static_cast<int>(found.size()),
                         static_cast<int>(timeout.count()));
  if (count == -1) return errno == EINTR;
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = found[static_cast<std::size_t>(i)];
    unsigned ready = 0;
    if (event.events & (EPOLLERR | EPOLLHUP)) ready = kWantRead | kWantWrite;
    if (event.events & EPOLLIN) ready |= kWantRead;
    if (event.events & EPOLLOUT) ready |= kWantWrite;
    events.push_back({event.data.u64, ready});
  }
  if (static_cast<std::size_t>(count) == found.size()) found.resize(found.size() * 2);
  return true;
}

}  // namespace corvanel
