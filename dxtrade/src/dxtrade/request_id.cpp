#include "dxtrade/request_id.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <random>

namespace orvane::dxtrade {

Uuid random_uuid_v4() {
  Uuid uuid{};
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    // OpenSSL's generator could not be seeded; the system's entropy source is the fallback.
    std::random_device device;
    for (std::size_t i = 0; i < uuid.size(); i += 4) {
      std::uint32_t word = device();
      for (std::size_t k = 0; k < 4; ++k) uuid[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);  // variant 10xx
  return uuid;
}

std::string uuid_text(const Uuid& u) {
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", u[0],
      u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

int request_number(const Uuid& uuid) {
  // Horner's scheme over the big-endian bytes keeps every step below 9000 * 256.
  unsigned remainder = 0;
  for (std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
  return static_cast<int>(remainder) + 1000;
}

std::string request_id(const Uuid& uuid, std::string_view suffix) {
  return fmt::format("gwt-uid-{}-{}", request_number(uuid), suffix);
}

}  // namespace orvane::dxtrade
