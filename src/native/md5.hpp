// MD5 message digest (RFC 1321), used to turn texts into 128-bit integers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// MD5 digest of `len` bytes at `data`, as the 16 digest bytes in RFC 1321 order.
std::array<std::uint8_t, 16> md5_digest(const std::uint8_t *data, std::size_t len);

// Longest message that `md5_digest4` takes: one 64-byte block holds it with its padding.
constexpr std::size_t kMd5OneBlockMax = 55;

// MD5 digests of four messages of at most kMd5OneBlockMax bytes each, computed side by side.
void md5_digest4(const std::uint8_t *const data[4], const std::size_t len[4], std::array<std::uint8_t, 16> out[4]);

}  // namespace quorvel
