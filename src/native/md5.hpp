// MD5 message digest (RFC 1321), used to turn texts into 128-bit integers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// MD5 digest of `len` bytes at `data`, as the 16 digest bytes in RFC 1321 order.
std::array<std::uint8_t, 16> md5_digest(const std::uint8_t *data, std::size_t len);

// One message for `md5_digest_many`: `len` bytes at `data`.
struct Md5Message {
    const std::uint8_t *data;
    std::size_t len;
};

// MD5 digests of `count` messages of any lengths into `out`, sixteen messages side by side; touches no
// Python object, so it runs with the GIL released.
void md5_digest_many(const Md5Message *messages, std::size_t count, std::array<std::uint8_t, 16> *out);

}  // namespace quorvel
