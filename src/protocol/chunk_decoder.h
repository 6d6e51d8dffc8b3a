// Decodes an HTTP/1.1 chunked body as it arrives, in the receive buffer
// itself, so the fan-out copies nothing. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvanel {

// A chunk line (size, extensions and CR LF) may be no longer than this.
// Uploaders send a few hex digits and no extensions; the cap keeps a peer
// from sending one line forever.
constexpr std::size_t kMaxChunkLineSize = 1024;

class ChunkDecoder {
 public:
  enum class Status {
    // The body goes on in the next receive.
    more,
    // The zero-size last chunk's line has been read: the body is complete.
    // What follows (a trailer, its empty line, anything) is never read.
    finished,
    // The bytes are not a chunked body: a size that is not hex or does not
    // fit 64 bits, a malformed extension, a line over kMaxChunkLineSize, or
    // anything but CR LF after a chunk's data. Line ends must be CR LF: a
    // lone LF is malformed too, because a size off by one leaves exactly
    // that after the data, and taking it would pass a stray CR on.
    malformed,
  };
  struct Result {
    // How many data bytes now stand at the front of the buffer.
    std::size_t dataSize;
    Status status;
  };

  // Takes the next size bytes of the body, moves their chunk data to the
  // front of bytes and says how many there are. Data before a fault in the
  // same call is still returned. Once finished or malformed, later calls
  // return no data and the same status.
  Result decode(char* bytes, std::size_t size);

 private:
  enum class State : unsigned char {
    sizeStart,
    size,
    blanks,  // blanks after the size or a value: only ';' may follow
    extensionNameStart,
    extensionName,
    extensionNameBlanks,
    extensionValueStart,
    extensionToken,
    extensionQuoted,
    extensionQuotedPair,
    extensionQuoteEnd,
    lineFeed,
    data,
    dataCarriageReturn,
    dataLineFeed,
    finished,
    malformed,
  };

  // The state after one byte of a chunk line or of the CR LF after data.
  State next(char c);

  State state_ = State::sizeStart;
  std::uint64_t chunkLeft_ = 0;
  std::size_t lineSize_ = 0;
};

}  // namespace corvanel
