// libFuzzer target: the chunked-body decoder over arbitrary bytes. The same
// body decoded in one piece, one byte at a time and in pieces cut where the
// input's own hash says must give the same data and status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "protocol/chunk_decoder.h"

namespace {

using corvanel::ChunkDecoder;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Decoded {
  std::string data;
  ChunkDecoder::Status status = ChunkDecoder::Status::more;
};

// Decodes body in pieces whose sizes pieceSize picks (zero included: an
// empty receive must change nothing).
template <typename PieceSize>
Decoded decodeInPieces(std::string_view body, PieceSize pieceSize) {
  ChunkDecoder decoder;
  Decoded decoded;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t size = std::min(pieceSize(body.size() - at), body.size() - at);
    std::string piece(body.substr(at, size));
    ChunkDecoder::Result result = decoder.decode(piece.data(), piece.size());
    check(result.dataSize <= piece.size());
    if (decoded.status != ChunkDecoder::Status::more) {
      check(result.status == decoded.status && result.dataSize == 0);
    }
    decoded.data.append(piece.data(), result.dataSize);
    decoded.status = result.status;
    at += size;
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  Decoded whole = decodeInPieces(body, [](std::size_t left) { return left; });
  // A finished body holds at least the last chunk's "0\r\n", and any data
  // came with a size line and a CR LF of its own ("1\r\n", "\r\n").
  if (whole.status == ChunkDecoder::Status::finished)
    check(whole.data.size() + (whole.data.empty() ? 3 : 8) <= size);

  Decoded bytes = decodeInPieces(body, [](std::size_t) -> std::size_t { return 1; });
  check(bytes.data == whole.data && bytes.status == whole.status);

  std::minstd_rand random(
      static_cast<std::uint32_t>(std::hash<std::string_view>()(body)));
  Decoded cut = decodeInPieces(body, [&](std::size_t left) -> std::size_t {
    return random() % 4 == 0 ? random() % 3 : 1 + random() % left;
  });
  check(cut.data == whole.data && cut.status == whole.status);
  return 0;
}
