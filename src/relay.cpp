#include "relay.h"

#include "caster.h"

namespace corvanel {
namespace {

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
  for (;;) {
    SocketHandle handles[2] = {state.peers.sclientM, state.peers.sclientS};
    WaitResult waited = waitForPeers(state, handles, 2, std::nullopt);
    if (waited.kind == WaitResult::stopped) return RelayEnd::stopped;
    if ((waited.mask & 2) && !drainRover(state)) return RelayEnd::roverGone;
    if (!(waited.mask & 1)) continue;

    long n = receiveSome(state.peers.sclientM, buffer, chunkSize);
    if (n == kWouldBlock) continue;
    if (n <= 0) {
      int error = lastSocketError();
      closeSocket(state.peers.sclientM);
      state.peers.sclientM = kInvalidSocket;
      state.console.logLine(n == 0 ? std::string("source disconnected\n")
                                   : "source connection error: " +
                                         socketErrorText(error) + "\n");
      return RelayEnd::sourceGone;
    }
    buffer[n] = '\0';
    if (!forwardChunk(state, buffer, static_cast<std::size_t>(n)))
      return RelayEnd::roverGone;
  }
}

}  // namespace corvanel
