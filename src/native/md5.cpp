// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, little-endian words.
#include "md5.hpp"

#include <cstring>

namespace quorvel {

namespace {

constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline std::uint32_t load_le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_le32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

#define QV_MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t);     \
    (a) = rotl((a), (s)) + (b);

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

void process_block(std::uint32_t state[4], const std::uint8_t *block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1: message words in order.
    for (int i = 0; i < 16; i += 4) {
        QV_MD5_STEP(F, a, b, c, d, m[i], K[i], 7)
        QV_MD5_STEP(F, d, a, b, c, m[i + 1], K[i + 1], 12)
        QV_MD5_STEP(F, c, d, a, b, m[i + 2], K[i + 2], 17)
        QV_MD5_STEP(F, b, c, d, a, m[i + 3], K[i + 3], 22)
    }
    // Round 2: word (5i + 1) mod 16.
    for (int i = 16; i < 32; i += 4) {
        QV_MD5_STEP(G, a, b, c, d, m[(5 * i + 1) & 15], K[i], 5)
        QV_MD5_STEP(G, d, a, b, c, m[(5 * i + 6) & 15], K[i + 1], 9)
        QV_MD5_STEP(G, c, d, a, b, m[(5 * i + 11) & 15], K[i + 2], 14)
        QV_MD5_STEP(G, b, c, d, a, m[(5 * i + 16) & 15], K[i + 3], 20)
    }
    // Round 3: word (3i + 5) mod 16.
    for (int i = 32; i < 48; i += 4) {
        QV_MD5_STEP(H, a, b, c, d, m[(3 * i + 5) & 15], K[i], 4)
        QV_MD5_STEP(H, d, a, b, c, m[(3 * i + 8) & 15], K[i + 1], 11)
        QV_MD5_STEP(H, c, d, a, b, m[(3 * i + 11) & 15], K[i + 2], 16)
        QV_MD5_STEP(H, b, c, d, a, m[(3 * i + 14) & 15], K[i + 3], 23)
    }
    // Round 4: word 7i mod 16.
    for (int i = 48; i < 64; i += 4) {
        QV_MD5_STEP(I, a, b, c, d, m[(7 * i) & 15], K[i], 6)
        QV_MD5_STEP(I, d, a, b, c, m[(7 * i + 7) & 15], K[i + 1], 10)
        QV_MD5_STEP(I, c, d, a, b, m[(7 * i + 14) & 15], K[i + 2], 15)
        QV_MD5_STEP(I, b, c, d, a, m[(7 * i + 21) & 15], K[i + 3], 21)
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef QV_MD5_STEP

}  // namespace

std::array<std::uint8_t, 16> md5_digest(const std::uint8_t *data, std::size_t len) {
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::size_t pos = 0;
    for (; pos + 64 <= len; pos += 64) process_block(state, data + pos);

    // Tail: remaining bytes, the 0x80 marker, zero padding, then the bit length (little-endian).
    std::uint8_t tail[128] = {0};
    const std::size_t rest = len - pos;
    if (rest > 0) std::memcpy(tail, data + pos, rest);
    tail[rest] = 0x80;
    const std::size_t tail_len = (rest < 56) ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(len) * 8u;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    process_block(state, tail);
    if (tail_len == 128) process_block(state, tail + 64);

    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i) store_le32(out.data() + 4 * i, state[i]);
    return out;
}

namespace {

// Four lanes of 32-bit words; the per-lane loops below compile to vector instructions.
struct Lanes {
    std::uint32_t v[4];
};

#define QV_LANES(expr)                          \
    do {                                        \
        for (int l = 0; l < 4; ++l) { expr; }   \
    } while (0)

#define QV_MD5_STEP4(f, a, b, c, d, w, t, s)                                                     \
    QV_LANES((a).v[l] += f((b).v[l], (c).v[l], (d).v[l]) + m[w].v[l] + (t);                     \
             (a).v[l] = rotl((a).v[l], (s)) + (b).v[l]);

}  // namespace

void md5_digest4(const std::uint8_t *const data[4], const std::size_t len[4], std::array<std::uint8_t, 16> out[4]) {
    std::uint8_t blocks[4][64];
    Lanes m[16];
    for (int l = 0; l < 4; ++l) {
        std::memset(blocks[l], 0, 64);
        if (len[l] > 0) std::memcpy(blocks[l], data[l], len[l]);
        blocks[l][len[l]] = 0x80;
        const std::uint64_t bits = static_cast<std::uint64_t>(len[l]) * 8u;
        for (int i = 0; i < 8; ++i) blocks[l][56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        for (int w = 0; w < 16; ++w) m[w].v[l] = load_le32(blocks[l] + 4 * w);
    }
    Lanes a{{0x67452301, 0x67452301, 0x67452301, 0x67452301}};
    Lanes b{{0xefcdab89, 0xefcdab89, 0xefcdab89, 0xefcdab89}};
    Lanes c{{0x98badcfe, 0x98badcfe, 0x98badcfe, 0x98badcfe}};
    Lanes d{{0x10325476, 0x10325476, 0x10325476, 0x10325476}};
    const Lanes a0 = a, b0 = b, c0 = c, d0 = d;
    for (int i = 0; i < 16; i += 4) {
        QV_MD5_STEP4(F, a, b, c, d, i, K[i], 7)
        QV_MD5_STEP4(F, d, a, b, c, i + 1, K[i + 1], 12)
        QV_MD5_STEP4(F, c, d, a, b, i + 2, K[i + 2], 17)
        QV_MD5_STEP4(F, b, c, d, a, i + 3, K[i + 3], 22)
    }
    for (int i = 16; i < 32; i += 4) {
        QV_MD5_STEP4(G, a, b, c, d, (5 * i + 1) & 15, K[i], 5)
        QV_MD5_STEP4(G, d, a, b, c, (5 * i + 6) & 15, K[i + 1], 9)
        QV_MD5_STEP4(G, c, d, a, b, (5 * i + 11) & 15, K[i + 2], 14)
        QV_MD5_STEP4(G, b, c, d, a, (5 * i + 16) & 15, K[i + 3], 20)
    }
    for (int i = 32; i < 48; i += 4) {
        QV_MD5_STEP4(H, a, b, c, d, (3 * i + 5) & 15, K[i], 4)
        QV_MD5_STEP4(H, d, a, b, c, (3 * i + 8) & 15, K[i + 1], 11)
        QV_MD5_STEP4(H, c, d, a, b, (3 * i + 11) & 15, K[i + 2], 16)
        QV_MD5_STEP4(H, b, c, d, a, (3 * i + 14) & 15, K[i + 3], 23)
    }
    for (int i = 48; i < 64; i += 4) {
        QV_MD5_STEP4(I, a, b, c, d, (7 * i) & 15, K[i], 6)
        QV_MD5_STEP4(I, d, a, b, c, (7 * i + 7) & 15, K[i + 1], 10)
        QV_MD5_STEP4(I, c, d, a, b, (7 * i + 14) & 15, K[i + 2], 15)
        QV_MD5_STEP4(I, b, c, d, a, (7 * i + 21) & 15, K[i + 3], 21)
    }
    for (int l = 0; l < 4; ++l) {
        store_le32(out[l].data(), a.v[l] + a0.v[l]);
        store_le32(out[l].data() + 4, b.v[l] + b0.v[l]);
        store_le32(out[l].data() + 8, c.v[l] + c0.v[l]);
        store_le32(out[l].data() + 12, d.v[l] + d0.v[l]);
    }
}

#undef QV_MD5_STEP4
#undef QV_LANES

}  // namespace quorvel
