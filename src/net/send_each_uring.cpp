// Linux: the sends of one call go to the kernel through an io_uring, a few
// hundred per system call. On a machine where a system call costs a
// microsecond or two (a virtual machine, page-table isolation), that is
// most of what a small send costs beside the network stack's own work;
// with a thousand rovers it is the difference between the last one getting
// a message in 6 ms or in 4.
//
// Each send is made at once in the submitting call, without waiting
// (MSG_DONTWAIT): a full socket answers EAGAIN as send() would, so results
// and the bytes each socket took are send()'s. Where the kernel refuses
// io_uring (too old for its send, disabled by sysctl, filtered by a
// container's seccomp) the sends are made one by one, as elsewhere.
#include <liburing.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/net.h"
#include "net/tls/tls_sessions.h"

namespace corvanel {
namespace {

// Sends in flight per system call; the rings take 16 KiB and 8 KiB.
constexpr unsigned kRingEntries = 256;

// One ring per thread, opened at its first batch: each event loop has its
// own thread, and a thread that never fans out costs nothing.
class SendRing {
 public:
  ~SendRing() {
    if (state_ == State::open) io_uring_queue_exit(&ring_);
  }
  io_uring* get() {
    if (state_ == State::untried) state_ = open();
    return state_ == State::open ? &ring_ : nullptr;
  }
  // After a failure that may have left sends unsubmitted in the ring: they
  // must never go later with bytes the caller has moved on from.
  void close() {
    if (state_ == State::open) io_uring_queue_exit(&ring_);
    state_ = State::refused;
  }

 private:
  enum class State { untried, open, refused };
  // A ring refused for want of a descriptor or memory is tried again at
  // the next batch; a kernel's refusal stands.
  State open() {
    const int failed = io_uring_queue_init(kRingEntries, &ring_, 0);
    if (failed == -EMFILE || failed == -ENFILE || failed == -ENOMEM) return State::untried;
    if (failed != 0) return State::refused;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    const bool canSend = probe && io_uring_opcode_supported(probe, IORING_OP_SEND);
    if (probe) io_uring_free_probe(probe);
    if (canSend) return State::open;
    io_uring_queue_exit(&ring_);
    return State::refused;
  }
  io_uring ring_{};
  State state_ = State::untried;
};

thread_local SendRing sendRing;

void sendAlone(BatchedSend& send) {
  send.result = sendSome(send.handle, send.data, send.size);
  send.error = send.result == -1 ? lastSocketError() : 0;
}

void takeResult(BatchedSend& send, int res) {
  send.error = 0;
  if (res >= 0) {
    send.result = res;
  } else if (res == -EAGAIN || res == -EWOULDBLOCK) {
    send.result = kWouldBlock;
  } else {
    send.result = -1;
    send.error = -res;
  }
}

// Submits what the ring holds and takes every result. False when the ring
// failed; the sends not answered are then marked unsent (result 0, error
// -1) for the caller to make one by one.
bool submitAll(io_uring* ring, BatchedSend* sends, unsigned queued) {
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(ring, queued);
  } while (submitted == -EINTR);
  io_uring_cqe* cqe;
  unsigned head, seen = 0;
  io_uring_for_each_cqe(ring, head, cqe) {
    takeResult(sends[cqe->user_data], cqe->res);
    ++seen;
  }
  io_uring_cq_advance(ring, seen);
  return submitted >= 0 && seen == queued;
}

}  // namespace

void sendEach(BatchedSend* sends, std::size_t count) {
  io_uring* ring = count > 1 ? sendRing.get() : nullptr;
  if (!ring) {
    for (std::size_t i = 0; i < count; ++i) sendAlone(sends[i]);
    return;
  }
  // Unsent until a result comes: error -1 is no error code.
  for (std::size_t i = 0; i < count; ++i) sends[i].error = -1;
  unsigned queued = 0;
  bool failed = false;
  for (std::size_t i = 0; i < count && !failed; ++i) {
    BatchedSend& send = sends[i];
    // A TLS session encrypts before it sends: its own call.
    if (tlsSessionOf(send.handle)) {
      sendAlone(send);
      continue;
    }
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (!sqe) {
      failed = !submitAll(ring, sends, queued);
      queued = 0;
      if (failed || !(sqe = io_uring_get_sqe(ring))) {
        failed = true;
        break;
      }
    }
    io_uring_prep_send(sqe, static_cast<int>(send.handle), send.data, send.size,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    io_uring_sqe_set_data64(sqe, i);
    ++queued;
  }
  if (!failed && queued > 0) failed = !submitAll(ring, sends, queued);
  if (failed) sendRing.close();
  for (std::size_t i = 0; i < count; ++i)
    if (sends[i].error == -1) sendAlone(sends[i]);
}

}  // namespace corvanel
