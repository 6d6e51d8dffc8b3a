// poll on POSIX systems without epoll, WSAPoll on Windows: one array of
// watched sockets, kept dense so each wait hands the system only what is
// watched.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <poll.h>

#include <cerrno>
#endif

#include <unordered_map>

#include "net/loop/poller.h"

namespace corvanel {
namespace {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
using NativeHandle = SOCKET;
// WSAPoll takes only the normal-data flags in what is asked.
constexpr short kReadEvents = POLLRDNORM;
constexpr short kWriteEvents = POLLWRNORM;

int pollEntries(PollEntry* entries, std::size_t count, int timeoutMs) {
  if (count == 0) {
    // WSAPoll refuses an empty set; a plain pause keeps the caller's timing.
    ::Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  int ready = ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
  return ready == SOCKET_ERROR ? -1 : ready;
}
#else
using PollEntry = pollfd;
using NativeHandle = int;
constexpr short kReadEvents = POLLIN;
constexpr short kWriteEvents = POLLOUT;

int pollEntries(PollEntry* entries, std::size_t count, int timeoutMs) {
  int ready = ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
  // An interrupted wait reads as a timeout; the loop simply waits again.
  if (ready == -1 && errno == EINTR) return 0;
  return ready;
}
#endif

short eventsFor(unsigned want) {
  return static_cast<short>(((want & kWantRead) ? kReadEvents : 0) |
                            ((want & kWantWrite) ? kWriteEvents : 0));
}

}  // namespace

struct Poller::State {
  std::vector<PollEntry> entries;
  std::vector<std::uint64_t> keys;  // beside entries, index for index
  std::unordered_map<SocketHandle, std::size_t> indexOf;
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() = default;

void Poller::add(SocketHandle handle, unsigned want, std::uint64_t key) {
  PollEntry entry{};
  entry.fd = static_cast<NativeHandle>(handle);
  entry.events = eventsFor(want);
  state_->indexOf[handle] = state_->entries.size();
  state_->entries.push_back(entry);
  state_->keys.push_back(key);
}

void Poller::modify(SocketHandle handle, unsigned want, std::uint64_t key) {
  auto found = state_->indexOf.find(handle);
  if (found == state_->indexOf.end()) return;
  state_->entries[found->second].events = eventsFor(want);
  state_->keys[found->second] = key;
}

void Poller::remove(SocketHandle handle) {
  auto found = state_->indexOf.find(handle);
  if (found == state_->indexOf.end()) return;
  // The last entry takes the removed one's place.
  const std::size_t at = found->second;
  const std::size_t last = state_->entries.size() - 1;
  state_->indexOf.erase(found);
  if (at != last) {
    state_->entries[at] = state_->entries[last];
    state_->keys[at] = state_->keys[last];
    state_->indexOf[static_cast<SocketHandle>(state_->entries[at].fd)] = at;
  }
  state_->entries.pop_back();
  state_->keys.pop_back();
}

bool Poller::wait(std::vector<Event>& events, std::chrono::milliseconds timeout) {
  events.clear();
  std::vector<PollEntry>& entries = state_->entries;
  int ready = pollEntries(entries.data(), entries.size(),
                          static_cast<int>(timeout.count()));
  if (ready < 0) return false;
  for (std::size_t i = 0; i < entries.size() && ready > 0; ++i) {
    short got = entries[i].revents;
    if (!got) continue;
    --ready;
    unsigned bits = 0;
    if (got & (POLLERR | POLLHUP | POLLNVAL)) bits = kWantRead | kWantWrite;
    if (got & kReadEvents) bits |= kWantRead;
    if (got & kWriteEvents) bits |= kWantWrite;
    events.push_back({state_->keys[i], bits});
  }
  return true;
}

}  // namespace corvanel
