#pragma once
// A realistic burst of push frames of a large account, as the platform sends them after
// connecting: the tracking-id frame, the account list, settings and balances, then full
// POSITIONS and ORDERS lists again and again (each update resends the whole list), every
// message in Atmosphere framing ("<length>|<json>").

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

// Frames whose sizes add up to about `target_bytes`. Deterministic.
std::vector<std::string> make_burst(std::size_t target_bytes);

// The positions and orders of one large account as JSON array texts, three orders to a
// position, together about `target_bytes` long. Deterministic.
struct Book {
  std::string positions, orders;
  std::size_t position_count = 0, order_count = 0;
};
Book make_book(std::size_t target_bytes, std::string_view account);

// Frames stored one after another as "<length>\n<bytes>".
bool write_frames(const std::string& path, const std::vector<std::string>& frames);
// Reads them back; each frame gets `padding` bytes of spare capacity.
std::vector<std::string> read_frames(const std::string& path, std::size_t padding);

// Reads the frames of such a file one at a time, as a socket delivers them, into one
// reused buffer.
class FrameReader {
 public:
  explicit FrameReader(const std::string& path);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  // The next frame, or nullptr at the end of the file.
  const std::string* next();

 private:
  std::FILE* file_;
  std::string frame_;
};

// An order-history answer of `orders` finished orders: ORDERS messages of `per_message`
// orders, one per frame, in the file format above. Also writes `jq_path`, the same
// messages as plain JSON texts, one per line. Returns the bytes of the frames. Deterministic.
std::size_t write_history(const std::string& path, const std::string& jq_path, std::size_t orders,
                          std::size_t per_message);

}  // namespace orvane::bench
