#include "platform/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orvane::sandbox {

std::string gzip_of_zeros(std::uint64_t count) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  static const std::array<unsigned char, 1 << 16> kZeros{};
  std::array<unsigned char, 1 << 16> chunk{};
  std::string out;
  int flush = Z_NO_FLUSH;
  do {
    const std::uint64_t piece = std::min<std::uint64_t>(count, kZeros.size());
    count -= piece;
    z.next_in = const_cast<unsigned char*>(kZeros.data());
    z.avail_in = static_cast<uInt>(piece);
    flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace orvane::sandbox
