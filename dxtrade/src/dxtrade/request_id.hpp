#pragma once
// Client request ids of the platform's order entry ("gwt-uid-{n}-{suffix}") and the random
// version-4 UUIDs they are made from. The random bytes come from OpenSSL's generator, which
// the operating system seeds; the formatting functions are pure.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::dxtrade {

using Uuid = std::array<std::uint8_t, 16>;

// 16 random bytes with the version (4) and variant (RFC 4122) bits set.
Uuid random_uuid_v4();

// Lowercase hyphenated form, 8-4-4-4-12 hex digits.
std::string uuid_text(const Uuid& uuid);

// The UUID read as a big-endian 128-bit unsigned integer, modulo 9000, plus 1000: 1000..9999.
int request_number(const Uuid& uuid);

// "gwt-uid-{request_number(uuid)}-{suffix}".
std::string request_id(const Uuid& uuid, std::string_view suffix);

}  // namespace orvane::dxtrade
