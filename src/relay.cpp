#include "relay.h"

#include "caster.h"

namespace corvanel {
namespace {

// While the source keeps the buffer full, the rover's side is looked at
// once every this many chunks (128 KiB) instead of before every chunk.
constexpr unsigned kChunksBetweenRoverChecks = 64;

// Logs the chunk, then hands it to the rover; false when the rover was
// dropped for not taking it.
bool forwardChunk(CasterState& state, const char* data, std::size_t size) {
  state.console.logLine("Bandwidth size : ", static_cast<long long>(size),
                        " : Byte");
  auto deadline =
      Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds);
  switch (sendAll(state.peers.sclientS, data, size, deadline)) {
    case SendResult::sent:
      return true;
    case SendResult::timedOut:
      dropRover(state, "clients send timeout, closed\n");
      return false;
    case SendResult::failed:
      break;
  }
  dropRover(state, "clients disconnected\n");
  return false;
}

}  // namespace

RelayEnd relayStream(CasterState& state) {
  if (!state.pendingStream.empty()) {
    bool forwarded = forwardChunk(state, state.pendingStream.data(),
                                  state.pendingStream.size());
    state.pendingStream.clear();
    if (!forwarded) return RelayEnd::roverGone;
  }
  char* buffer = state.recvBuffer.data();
  const auto chunkSize = static_cast<std::size_t>(state.settings.recvChunkSize);
  // A receive that filled the buffer most likely left more behind: the next
  // one goes straight to the socket, without a wait first. A short one
  // emptied the socket, so the next round waits on both peers again.
  bool sourceMayHaveMore = false;
  unsigned chunksSinceRoverCheck = 0;
  for (;;) {
    if (sourceMayHaveMore) {
      if (state.stop && state.stop->load()) return RelayEnd::stopped;
      // A source that never pauses must not stop the rover's upstream from
      // being read, nor hide that the rover has gone.
      if (++chunksSinceRoverCheck >= kChunksBetweenRoverChecks) {
        chunksSinceRoverCheck = 0;
        if (!drainRover(state)) return RelayEnd::roverGone;
      }
    } else {
      SocketHandle handles[2] = {state.peers.sclientM, state.peers.sclientS};
      WaitResult waited = waitForPeers(state, handles, 2, std::nullopt);
      if (waited.kind == WaitResult::stopped) return RelayEnd::stopped;
      chunksSinceRoverCheck = 0;
      if ((waited.mask & 2) && !drainRover(state)) return RelayEnd::roverGone;
      if (!(waited.mask & 1)) continue;
    }

    long n = receiveSome(state.peers.sclientM, buffer, chunkSize);
    if (n == kWouldBlock) {
      sourceMayHaveMore = false;
      continue;
    }
    if (n <= 0) {
      int error = lastSocketError();
      closeSocket(state.peers.sclientM);
      state.peers.sclientM = kInvalidSocket;
      state.console.logLine(n == 0 ? std::string("source disconnected\n")
                                   : "source connection error: " +
                                         socketErrorText(error) + "\n");
      return RelayEnd::sourceGone;
    }
    sourceMayHaveMore = static_cast<std::size_t>(n) == chunkSize;
    buffer[n] = '\0';
    if (!forwardChunk(state, buffer, static_cast<std::size_t>(n)))
      return RelayEnd::roverGone;
  }
}

}  // namespace corvanel
