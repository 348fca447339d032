// The core's keyed hashes: every hash table that keys the values of a column places them by these.
//
// They are keyed by a per-process secret drawn when the core loads (never stored, printed or
// handed out), so nobody outside the process can compute values that share a slot.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "common.hpp"

namespace quorvel {

namespace keyed_detail {

inline std::array<std::uint64_t, 4> draw_secret() {
    std::array<std::uint64_t, 4> s{};
    try {
        std::random_device rd;
        for (std::uint64_t &w : s) w = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // No entropy source: the clock and this process's addresses still differ from run to run.
        std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          reinterpret_cast<std::uintptr_t>(&s);
        for (std::uint64_t &w : s) {
            x += 0x9e3779b97f4a7c15ULL;
            w = mix64(x);
        }
    }
    for (std::uint64_t &w : s) w |= 1;  // odd: never a zero factor below
    return s;
}

// Drawn once, when the core is loaded.
inline const std::array<std::uint64_t, 4> secret = draw_secret();

// The 128-bit product of a and b folded to 64 bits.
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load8(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The last 1..8 bytes at p as one word.
inline std::uint64_t load_tail(const unsigned char *p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return (static_cast<std::uint64_t>(a) << 32) | b;
    }
    return (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n >> 1]) << 8) | p[n - 1];
}

}  // namespace keyed_detail

// The slot hash of a 64-bit key.
inline std::uint64_t keyed_hash(std::uint64_t key) {
    const auto &secret = keyed_detail::secret;
    return mix64((key ^ secret[0]) * secret[1]);
}

// The slot hash of a key of two words, each whole: keys that differ in either word meet only by chance
// (where a key folded into one word before the mix, such as a*c + b, would share it with others).
inline std::uint64_t keyed_hash(std::uint64_t a, std::uint64_t b) {
    using namespace keyed_detail;
    return fold_mul(fold_mul(a ^ secret[2], b ^ secret[3]) ^ secret[1], secret[0]);
}

// The slot hash of `size` bytes of code units `kind` bytes wide: equal texts of one width meet,
// sixteen bytes a multiply.
inline std::uint64_t keyed_bytes_hash(const void *data, std::size_t size, int kind = 1) {
    using namespace keyed_detail;
    const auto *p = static_cast<const unsigned char *>(data);
    std::size_t n = size;
    std::uint64_t h = secret[0] ^ (static_cast<std::uint64_t>(n) * 8 + static_cast<std::uint64_t>(kind));
    while (n > 16) {
        h = fold_mul(load8(p) ^ secret[1], load8(p + 8) ^ h);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n > 8) {
        a = load8(p);
        b = load_tail(p + 8, n - 8);
    } else if (n > 0) {
        a = load_tail(p, n);
    }
    return fold_mul(fold_mul(a ^ secret[2], b ^ h ^ secret[3]) ^ secret[1], h ^ secret[0]);
}

}  // namespace quorvel
