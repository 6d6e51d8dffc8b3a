#include "protocol/chunk_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel {
namespace {

using namespace std::string_literals;
using Status = ChunkDecoder::Status;

struct Decoded {
  std::string data;
  Status status;
};

// Feeds body to a fresh decoder in pieces cut at the given offsets (in
// increasing order), each piece in a buffer of its own as a receive would
// fill it, and joins the data each call leaves at the front.
Decoded decodeInPieces(const std::string& body,
                       const std::vector<std::size_t>& cuts) {
  ChunkDecoder decoder;
  Decoded decoded{"", Status::more};
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(body.size());
  for (std::size_t to : ends) {
    std::string piece = body.substr(from, to - from);
    ChunkDecoder::Result result = decoder.decode(piece.data(), piece.size());
    if (decoded.status != Status::more) {
      // Once over, the decoder stays over and gives no more data.
      EXPECT_EQ(result.status, decoded.status);
      EXPECT_EQ(result.dataSize, 0u);
    }
    EXPECT_LE(result.dataSize, piece.size());
    decoded.data.append(piece.data(), result.dataSize);
    decoded.status = result.status;
    from = to;
  }
  return decoded;
}

struct Case {
  std::string name;
  std::string body;
  std::string data;
  Status status;
};

// Decodes the body in one piece, in two pieces at every cut, and one byte
// at a time: the data and the status must be the same every way.
void expectEverySplit(const Case& c) {
  auto check = [&](const std::vector<std::size_t>& cuts,
                   const std::string& how) {
    Decoded decoded = decodeInPieces(c.body, cuts);
    EXPECT_EQ(decoded.data, c.data) << c.name << ", " << how;
    EXPECT_EQ(decoded.status, c.status) << c.name << ", " << how;
  };
  check({}, "one piece");
  for (std::size_t cut = 0; cut <= c.body.size(); ++cut)
    check({cut}, "cut at " + std::to_string(cut));
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < c.body.size(); ++cut) everyByte.push_back(cut);
  check(everyByte, "one byte at a time");
}

std::string allByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(ChunkDecoder, DecodesValidBodiesHoweverTheyAreSplit) {
  const std::string bytes = allByteValues();
  const Case cases[] = {
      // Measured: curl reads standard input while it waits for 100 Continue
      // and sends what it has as one chunk, lowercase hex.
      {"curl upload", "a\r\nrtcm1rtcm2\r\n5\r\nrtcm3\r\n5\r\nrtcm4\r\n0\r\n\r\n",
       "rtcm1rtcm2rtcm3rtcm4", Status::finished},
      {"every byte value as data", "100\r\n" + bytes + "\r\n0\r\n\r\n", bytes,
       Status::finished},
      {"data that looks like framing", "5\r\n0\r\n\r\n\r\n0\r\n\r\n",
       "0\r\n\r\n", Status::finished},
      {"hex in either case, leading zeros",
       "00A\r\n0123456789\r\n0b\r\nabcdefghijk\r\n0F\r\nABCDEFGHIJKLMNO\r\n"
       "0\r\n\r\n",
       "0123456789abcdefghijkABCDEFGHIJKLMNO", Status::finished},
      {"extensions: names, tokens, quoted values, blanks",
       "3;a\r\nabc\r\n3 ; n = v ;m=\"q \\\" \\\\ \t\xff x\"\t;z\r\ndef\r\n"
       "3;x=1;y\r\nghi\r\n0\r\n\r\n",
       "abcdefghi", Status::finished},
      {"last chunk with extension and trailer",
       "3\r\nabc\r\n000;end=1\r\nX-Checksum: 1\r\n\r\n", "abc",
       Status::finished},
      {"finished without waiting for the trailer's end", "2\r\nab\r\n0\r\n",
       "ab", Status::finished},
      {"bytes after the last chunk are not read",
       "1\r\nx\r\n0\r\n\r\n5\r\nnever\r\nzz", "x", Status::finished},
      {"nothing yet", "", "", Status::more},
      {"body goes on after a chunk", "5\r\nrtcm1\r\n", "rtcm1", Status::more},
      {"cut inside data", "a\r\nrtcm1", "rtcm1", Status::more},
      {"cut inside a chunk line", "2\r\nab\r\n1;na", "ab", Status::more},
      {"largest size", "ffffffffffffffff\r\nab", "ab", Status::more},
      {"chunk line at the longest",
       "1;" + std::string(kMaxChunkLineSize - 4, 'a') + "\r\nx\r\n0\r\n\r\n",
       "x", Status::finished},
  };
  for (const Case& c : cases) expectEverySplit(c);
}

TEST(ChunkDecoder, StopsAtTheFirstFaultKeepingDataBeforeIt) {
  const Case cases[] = {
      {"size not hex", "g\r\nabc", "", Status::malformed},
      {"empty size", "\r\nabc", "", Status::malformed},
      {"0x prefix", "0x5\r\nabcde\r\n", "", Status::malformed},
      {"blank before the size", " 5\r\nabcde\r\n", "", Status::malformed},
      {"blank after the size without extension", "5 \r\nabcde\r\n", "",
       Status::malformed},
      {"bare LF ends the chunk line", "5\nabcde\r\n", "", Status::malformed},
      {"CR without LF", "5\rabcde\r\n", "", Status::malformed},
      {"size over 64 bits", "10000000000000000\r\na", "", Status::malformed},
      {"empty extension name", "5;\r\nabcde\r\n", "", Status::malformed},
      {"extension value without name", "5;=v\r\nabcde\r\n", "",
       Status::malformed},
      {"empty extension value", "5;n=\r\nabcde\r\n", "", Status::malformed},
      {"blank inside an extension", "5;n v\r\nabcde\r\n", "",
       Status::malformed},
      {"junk after a quoted value", "5;n=\"v\"w\r\nabcde\r\n", "",
       Status::malformed},
      {"unterminated quoted value", "5;n=\"v\r\nabcde\r\n", "",
       Status::malformed},
      {"control byte in a quoted value", "5;n=\"\x01\"\r\nabcde\r\n", "",
       Status::malformed},
      {"chunk line too long",
       "1;" + std::string(kMaxChunkLineSize - 3, 'a') + "\r\nx\r\n0\r\n\r\n",
       "", Status::malformed},
      {"leading zeros past the line limit",
       std::string(kMaxChunkLineSize, '0') + "1\r\nx\r\n", "",
       Status::malformed},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc",
       Status::malformed},
      {"bare LF after the data", "3\r\nabc\n0\r\n\r\n", "abc",
       Status::malformed},
      // A size one too large takes the CR as data; a lone LF then follows.
      {"size one too large", "4\r\nabc\r\n0\r\n\r\n", "abc\r",
       Status::malformed},
      {"bad second chunk after good data", "3\r\nabc\r\nzz\r\nabc\r\n",
       "abc", Status::malformed},
      {"bad extension on the last chunk", "2\r\nab\r\n0;\r\n\r\n", "ab",
       Status::malformed},
  };
  for (const Case& c : cases) expectEverySplit(c);
}

}  // namespace
}  // namespace corvanel
