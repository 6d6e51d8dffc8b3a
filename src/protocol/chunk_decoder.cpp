#include "protocol/chunk_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "protocol/text.h"

namespace corvanel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HTTP's token characters, which extension names and bare values are made of.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What may stand in a quoted extension value after a backslash: any byte
// but a control byte. Unquoted, '"' and '\' are excluded as well.
bool isQuotable(char c) {
  auto byte = static_cast<unsigned char>(c);
  return c == '\t' || (byte >= 0x20 && byte != 0x7F);
}

}  // namespace

ChunkDecoder::Result ChunkDecoder::decode(char* bytes, std::size_t size) {
  std::size_t kept = 0;
  std::size_t at = 0;
  while (at < size && state_ != State::finished && state_ != State::malformed) {
    if (state_ != State::data) {
      state_ = next(bytes[at++]);
      continue;
    }
    // Data is moved down over the chunk lines already read, in one piece
    // per chunk; where no line came before it in this call it stays put.
    auto run = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunkLeft_, size - at));
    if (kept != at) std::memmove(bytes + kept, bytes + at, run);
    kept += run;
    at += run;
    chunkLeft_ -= run;
    if (chunkLeft_ == 0) state_ = State::dataCarriageReturn;
  }
  Status status = state_ == State::finished    ? Status::finished
                  : state_ == State::malformed ? Status::malformed
                                               : Status::more;
  return {kept, status};
}

ChunkDecoder::State ChunkDecoder::next(char c) {
  if (state_ != State::dataCarriageReturn && state_ != State::dataLineFeed &&
      ++lineSize_ > kMaxChunkLineSize)
    return State::malformed;

  // The end of a size, an extension name or an extension value: blanks
  // (which may only lead to ';'), the next extension, or the line's end.
  auto afterItem = [c] {
    if (isBlank(c)) return State::blanks;
    if (c == ';') return State::extensionNameStart;
    if (c == '\r') return State::lineFeed;
    return State::malformed;
  };

  switch (state_) {
    case State::sizeStart:
      if (hexValue(c) < 0) return State::malformed;
      chunkLeft_ = static_cast<std::uint64_t>(hexValue(c));
      return State::size;
    case State::size:
      if (hexValue(c) < 0) return afterItem();
      if (chunkLeft_ > std::numeric_limits<std::uint64_t>::max() >> 4)
        return State::malformed;
      chunkLeft_ = chunkLeft_ << 4 | static_cast<std::uint64_t>(hexValue(c));
      return State::size;
    case State::blanks:
      if (isBlank(c)) return State::blanks;
      return c == ';' ? State::extensionNameStart : State::malformed;
    case State::extensionNameStart:
      if (isBlank(c)) return State::extensionNameStart;
      return isTokenChar(c) ? State::extensionName : State::malformed;
    case State::extensionName:
      if (isTokenChar(c)) return State::extensionName;
      if (c == '=') return State::extensionValueStart;
      if (isBlank(c)) return State::extensionNameBlanks;
      return afterItem();
    case State::extensionNameBlanks:
      if (isBlank(c)) return State::extensionNameBlanks;
      if (c == '=') return State::extensionValueStart;
      return c == ';' ? State::extensionNameStart : State::malformed;
    case State::extensionValueStart:
      if (isBlank(c)) return State::extensionValueStart;
      if (c == '"') return State::extensionQuoted;
      return isTokenChar(c) ? State::extensionToken : State::malformed;
    case State::extensionToken:
      return isTokenChar(c) ? State::extensionToken : afterItem();
    case State::extensionQuoted:
      if (c == '"') return State::extensionQuoteEnd;
      if (c == '\\') return State::extensionQuotedPair;
      return isQuotable(c) ? State::extensionQuoted : State::malformed;
    case State::extensionQuotedPair:
      return isQuotable(c) ? State::extensionQuoted : State::malformed;
    case State::extensionQuoteEnd:
      return afterItem();
    case State::lineFeed:
      if (c != '\n') return State::malformed;
      lineSize_ = 0;
      return chunkLeft_ == 0 ? State::finished : State::data;
    case State::dataCarriageReturn:
      return c == '\r' ? State::dataLineFeed : State::malformed;
    case State::dataLineFeed:
      return c == '\n' ? State::sizeStart : State::malformed;
    case State::data:
    case State::finished:
    case State::malformed:
      break;
  }
  return state_;
}

}  // namespace corvanel
