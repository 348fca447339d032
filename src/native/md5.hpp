// MD5 message digest (RFC 1321), used to turn texts into 128-bit integers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// MD5 digest of `len` bytes at `data`, as the 16 digest bytes in RFC 1321 order.
std::array<std::uint8_t, 16> md5_digest(const std::uint8_t *data, std::size_t len);

}  // namespace quorvel
