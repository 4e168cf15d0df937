// The TWS API byte stream as the socket hands it over, in pieces of any size.
//
// Input: one byte n, then n piece sizes (one byte each, 0 meaning 256), then the stream.
// The piece sizes repeat until the stream is used up. The messages (and the failure, if
// any) must be the same as when the whole stream arrives at once; every message body is
// then decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fuzz_support.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace tws = orvane::tws;

namespace {

struct Outcome {
  std::vector<std::string> bodies;
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

// Takes every complete message out of the decoder; false once it failed.
bool drain(tws::FrameDecoder& decoder, Outcome& out) {
  for (;;) {
    auto next = decoder.next();
    if (!next) {
      if (!out.error) out.error = next.error().message();
      fuzz_check(decoder.buffered() == 0);
      return false;
    }
    if (!*next) return true;
    out.bodies.push_back(std::move(**next));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] % 16, size - 1);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i) pieces.push_back(data[1 + i] == 0 ? 256 : data[1 + i]);
  if (pieces.empty()) pieces.push_back(1);
  const std::string_view stream = orvane::fuzz::as_text(data + 1 + count, size - 1 - count);

  Outcome whole;
  tws::FrameDecoder all_at_once;
  all_at_once.feed(stream);
  drain(all_at_once, whole);

  Outcome chunked;
  tws::FrameDecoder decoder;
  std::size_t offset = 0;
  std::size_t counted = 0;   // bodies already added to `returned`
  std::size_t returned = 0;  // bytes of those messages, length prefixes included
  for (std::size_t i = 0; offset < stream.size(); ++i) {
    const std::string_view piece = stream.substr(offset, pieces[i % pieces.size()]);
    offset += piece.size();
    decoder.feed(piece);
    if (!drain(decoder, chunked)) break;
    for (; counted < chunked.bodies.size(); ++counted) returned += 4 + chunked.bodies[counted].size();
    // What the decoder holds is exactly what was fed and not yet returned.
    fuzz_check(decoder.buffered() == offset - returned);
  }
  fuzz_check(chunked == whole);

  for (const std::string& body : whole.bodies) (void)tws::decode_body(body);
  return 0;
}
