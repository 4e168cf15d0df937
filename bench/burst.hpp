#pragma once
// A realistic burst of push frames of a large account, as the platform sends them after
// connecting: the tracking-id frame, the account list, settings and balances, then full
// POSITIONS and ORDERS lists again and again (each update resends the whole list), every
// message in Atmosphere framing ("<length>|<json>").

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::bench {

// Frames whose sizes add up to about `target_bytes`. Deterministic.
std::vector<std::string> make_burst(std::size_t target_bytes);

// Frames stored one after another as "<length>\n<bytes>".
bool write_frames(const std::string& path, const std::vector<std::string>& frames);
// Reads them back; each frame gets `padding` bytes of spare capacity.
std::vector<std::string> read_frames(const std::string& path, std::size_t padding);

}  // namespace orvane::bench
