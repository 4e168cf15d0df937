#pragma once
// gzip streams the simulated platform answers with, made with zlib by the sandbox itself.

#include <cstdint>
#include <string>

namespace orvane::sandbox {

// A gzip stream that inflates to `count` zero bytes, made without holding them: about a
// thousandth of `count`.
std::string gzip_of_zeros(std::uint64_t count);

}  // namespace orvane::sandbox
