// Sends one by one: the platforms without a way to hand the kernel many
// sends at once, and builds without liburing.
#include "net/net.h"

namespace corvanel {

void sendEach(BatchedSend* sends, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    BatchedSend& send = sends[i];
    send.result = sendSome(send.handle, send.data, send.size);
    send.error = send.result == -1 ? lastSocketError() : 0;
  }
}

}  // namespace corvanel
