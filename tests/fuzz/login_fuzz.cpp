// libFuzzer target: request framing, Base64 and both login tests over
// arbitrary bytes. Beyond crashes and sanitizer reports it checks that
// their results stay self-consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "request.h"
#include "sourcetable.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto end = findHeaderEnd(bytes)) {
    check(*end >= 1 && *end <= size);
    check(bytes[*end - 1] == '\n');
    check(*end <= kMaxRequestSize || size > kMaxRequestSize);
    bytes = bytes.substr(0, *end);
  }

  if (auto mountpoint = sourceLoginTest(bytes, "src-pw")) {
    check(!mountpoint->empty());
    check(bytes.substr(0, 6) == "SOURCE");
    check(bytes.find("src-pw") != std::string_view::npos);
  }
  // A request that passes the rover's test must carry the credentials
  // encoded, so the right encoded text must be in it.
  if (clientLoginTest(bytes, "rover", "rover-pw")) {
    check(bytes.find("cm92ZXI6cm92ZXItcHc=") != std::string_view::npos);
  }

  if (auto decoded = decodeBase64(bytes)) {
    std::size_t padding = 0;
    if (!bytes.empty() && bytes.back() == '=') ++padding;
    if (bytes.size() > 1 && bytes[bytes.size() - 2] == '=') ++padding;
    check(decoded->size() == bytes.size() / 4 * 3 - padding);
  }
  return 0;
}
