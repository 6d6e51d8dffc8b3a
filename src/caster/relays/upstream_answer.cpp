/*
 * Turns what an upstream caster sent into the state of its relayed mountpoint. startStream
 * switches the link to streaming and sets the mountpoint's source up afresh; the bytes it returns
 * are still undecoded, so they need feedStream as much as those that arrive later. feedStream
 * strips any chunk framing and passes the data to takeSourceBody. takeTable serves the other kind
 * of answer and reads the table gathered in link.answer.
 */
#include "caster/relays/upstream_answer.h"

#include "caster/caster_state.h"
#include "caster/mounts/recording.h"
#include "caster/mounts/source.h"
#include "caster/mounts/waits.h"
#include "caster/relays/relay_link.h"

namespace corvanel {

using Phase = RelayLink::Phase;

std::string upstreamShown(const RelayLink& link) { return "upstream " + link.shown; }

std::string startStream(CasterState& state, Mount& mount, const UpstreamAnswer& answer) {
  RelayLink& link = *mount.relay;
  state.loop.cancelTimer(link.phaseTimer);
  link.phaseTimer = 0;
  // Copied out before the clear, since bodyStart is an offset into link.answer.
  const std::string body = link.answer.substr(answer.bodyStart);
  link.answer.clear();
  link.phase = Phase::streaming;
  link.since = std::chrono::system_clock::now();
  link.chunked = answer.chunked;
  // A new decoder, so a chunk cut off on an earlier connection cannot swallow the start of this
  // stream.
  link.chunks = ChunkDecoder();
  if (!link.everStreamed) {
    state.console.report(lineEvent(EventKind::relayInfo, upstreamShown(link) +
                                                         " streaming to mountpoint " +
                                                         mount.name + "\n"));
    state.observed.note(lineEvent(EventKind::relayInfo, "mountpoint " + mount.name + ": " +
                                                            upstreamShown(link) + " streaming"));
  } else if (!link.resumeLogged) {
    const std::string line = upstreamShown(link) + " streaming again after: " + link.loggedFailure;
    state.console.report(lineEvent(EventKind::relayInfo, line + "\n"));
    state.observed.note(lineEvent(EventKind::relayInfo, "mountpoint " + mount.name + ": " + line));
  }
  // Set only after the branches above, which test the values from before this stream.
  link.resumeLogged = true;
  link.everStreamed = true;
  link.refused = false;

  SourceState& source = mount.source;
  mount.handle = link.handle;
  source.lastReceived = link.lastReceived = Clock::now();
  source.paused = false;
  // feedStream removes the chunk framing with link.chunks, so the source's own flag stays off.
  source.chunked = false;
  source.backlog.clear();
  resetStreamStart(state, mount);
  source.who = upstreamShown(link);
  source.figures = SourceFigures();
  source.figures.peer.address = link.url.host + ":" + std::to_string(link.url.port);
  source.figures.peer.agent = "upstream caster";
  source.figures.peer.ntrip2 = link.ntripVersion == 2;
  source.figures.peer.tls = link.url.tls;
  source.figures.peer.since = link.since;
  source.figures.lastByte = Clock::now();
  source.recordChannel = recordChannelFor(state, mount);
  showWaits(state);
  return body;
}

// Stream bytes as received: chunks decoded in place, then the mountpoint's
// like a base's. What ended the stream, if anything did: the last chunk or
// a malformed one.
std::optional<std::string> feedStream(CasterState& state, Mount& mount, char* bytes,
                                      std::size_t size) {
  RelayLink& link = *mount.relay;
  ChunkDecoder::Status status = ChunkDecoder::Status::more;
  if (link.chunked) {
    // Decoding shrinks the data within the same buffer: the 10 bytes of "5\r\nhello\r\n" leave a
    // size of 5.
    ChunkDecoder::Result decoded = link.chunks.decode(bytes, size);
    size = decoded.dataSize;
    status = decoded.status;
  }
  link.bytes += size;
  // Delivered before the status is looked at, so data decoded ahead of the last chunk or a
  // malformed one still goes out.
  if (size > 0) takeSourceBody(state, mount, bytes, size);
  if (status == ChunkDecoder::Status::finished) return "ended the stream (the last chunk)";
  if (status == ChunkDecoder::Status::malformed) return "sent a malformed chunk";
  return std::nullopt;
}

// The upstream's record for the mountpoint, from the table read so far.
void takeTable(Mount& mount) {
  RelayLink& link = *mount.relay;
  // When the table has no record for the mountpoint the earlier one stays, yet the reading time
  // below moves on.
  if (std::optional<std::string> record = strRecordFor(link.answer, link.url.mountpoint))
    mount.upstreamStr = *record;
  link.tableReadAt = Clock::now();
}

}  // namespace corvanel
