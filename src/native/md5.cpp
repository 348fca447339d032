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

// Sixteen lanes of 32-bit words in one vector type of the compiler (GCC and Clang): four SSE
// registers, two AVX2 registers or one AVX-512 register (with its one-instruction rotation), the
// version chosen for the processor when the module loads.
constexpr int kLanes = 16;
typedef std::uint32_t Lanes __attribute__((vector_size(4 * kLanes)));

// The round functions and the step, on whole vectors (macros: vector values are never passed to or
// returned from functions, whose calling convention would depend on the instruction set).
#define QV_F4(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QV_G4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QV_H4(x, y, z) ((x) ^ (y) ^ (z))
#define QV_I4(x, y, z) ((y) ^ ((x) | ~(z)))
#define QV_MD5_STEP8(f, a, b, c, d, w, t, s)       \
    (a) += f((b), (c), (d)) + m[w] + (t);          \
    (a) = (((a) << (s)) | ((a) >> (32 - (s)))) + (b);

// One 64-byte block per lane, all lanes at once; `m` holds the sixteen message words of each lane.
__attribute__((target_clones("avx512f", "avx2", "default"))) void process_lanes(Lanes *state, const Lanes *m) {
    Lanes a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 16; i += 4) {
        QV_MD5_STEP8(QV_F4, a, b, c, d, i, K[i], 7)
        QV_MD5_STEP8(QV_F4, d, a, b, c, i + 1, K[i + 1], 12)
        QV_MD5_STEP8(QV_F4, c, d, a, b, i + 2, K[i + 2], 17)
        QV_MD5_STEP8(QV_F4, b, c, d, a, i + 3, K[i + 3], 22)
    }
    for (int i = 16; i < 32; i += 4) {
        QV_MD5_STEP8(QV_G4, a, b, c, d, (5 * i + 1) & 15, K[i], 5)
        QV_MD5_STEP8(QV_G4, d, a, b, c, (5 * i + 6) & 15, K[i + 1], 9)
        QV_MD5_STEP8(QV_G4, c, d, a, b, (5 * i + 11) & 15, K[i + 2], 14)
        QV_MD5_STEP8(QV_G4, b, c, d, a, (5 * i + 16) & 15, K[i + 3], 20)
    }
    for (int i = 32; i < 48; i += 4) {
        QV_MD5_STEP8(QV_H4, a, b, c, d, (3 * i + 5) & 15, K[i], 4)
        QV_MD5_STEP8(QV_H4, d, a, b, c, (3 * i + 8) & 15, K[i + 1], 11)
        QV_MD5_STEP8(QV_H4, c, d, a, b, (3 * i + 11) & 15, K[i + 2], 16)
        QV_MD5_STEP8(QV_H4, b, c, d, a, (3 * i + 14) & 15, K[i + 3], 23)
    }
    for (int i = 48; i < 64; i += 4) {
        QV_MD5_STEP8(QV_I4, a, b, c, d, (7 * i) & 15, K[i], 6)
        QV_MD5_STEP8(QV_I4, d, a, b, c, (7 * i + 7) & 15, K[i + 1], 10)
        QV_MD5_STEP8(QV_I4, c, d, a, b, (7 * i + 14) & 15, K[i + 2], 15)
        QV_MD5_STEP8(QV_I4, b, c, d, a, (7 * i + 21) & 15, K[i + 3], 21)
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef QV_MD5_STEP8
#undef QV_F4
#undef QV_G4
#undef QV_H4
#undef QV_I4

// Where one lane stands in its message.
struct LaneCursor {
    std::size_t msg = 0;      // index of the message in the lane
    std::size_t block = 0;    // next block to feed
    std::size_t blocks = 0;   // blocks of the message with its padding (0: lane idle)
};

// Number of 64-byte blocks of a message of `len` bytes once padded (the 0x80 marker and the length).
inline std::size_t padded_blocks(std::size_t len) { return (len + 8) / 64 + 1; }

// Block `k` of message `msg` padded as RFC 1321 says, written into `buf` unless it lies whole inside
// the message; returns the block's first byte.
const std::uint8_t *message_block(const Md5Message &msg, std::size_t k, std::size_t blocks, std::uint8_t *buf) {
    const std::size_t start = k * 64;
    if (start + 64 <= msg.len) return msg.data + start;
    std::memset(buf, 0, 64);
    if (msg.len >= start) {
        // the message ends in this block: its last bytes, then the 0x80 marker
        const std::size_t rest = msg.len - start;
        if (rest > 0) std::memcpy(buf, msg.data + start, rest);
        buf[rest] = 0x80;
    }
    if (k + 1 == blocks) {
        const std::uint64_t bits = static_cast<std::uint64_t>(msg.len) * 8u;
        for (int i = 0; i < 8; ++i) buf[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return buf;
}

}  // namespace

void md5_digest_many(const Md5Message *messages, std::size_t count, std::array<std::uint8_t, 16> *out) {
    constexpr std::uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    alignas(32) std::uint32_t state[4][kLanes];
    alignas(32) std::uint32_t words[16][kLanes];
    Lanes vstate[4], m[16];
    LaneCursor cur[kLanes];
    std::uint8_t scratch[kLanes][64];
    std::size_t next = 0;
    int busy = 0;
    auto start_lane = [&](int l) {
        if (next < count) {
            cur[l].msg = next;
            cur[l].block = 0;
            cur[l].blocks = padded_blocks(messages[next].len);
            ++next;
            ++busy;
        } else {
            cur[l].blocks = 0;
        }
        for (int r = 0; r < 4; ++r) state[r][l] = kInit[r];
    };
    for (int l = 0; l < kLanes; ++l) start_lane(l);
    const std::uint8_t *blk[kLanes];
    while (busy > 0) {
        // All lanes' blocks first, then their words: a word is not read right after the bytes
        // under it were written, which would stall the processor.
        for (int l = 0; l < kLanes; ++l) {
            if (cur[l].blocks == 0) {
                std::memset(scratch[l], 0, 64);  // an idle lane hashes zeros, thrown away
                blk[l] = scratch[l];
            } else {
                blk[l] = message_block(messages[cur[l].msg], cur[l].block, cur[l].blocks, scratch[l]);
            }
        }
        for (int w = 0; w < 16; ++w) {
            for (int l = 0; l < kLanes; ++l) words[w][l] = load_le32(blk[l] + 4 * w);
        }
        std::memcpy(vstate, state, sizeof vstate);
        std::memcpy(m, words, sizeof m);
        process_lanes(vstate, m);
        std::memcpy(state, vstate, sizeof vstate);
        for (int l = 0; l < kLanes; ++l) {
            if (cur[l].blocks == 0 || ++cur[l].block < cur[l].blocks) continue;
            std::array<std::uint8_t, 16> &digest = out[cur[l].msg];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            const std::uint32_t words_out[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
            std::memcpy(digest.data(), words_out, sizeof words_out);  // little-endian words, as they are
#else
            for (int r = 0; r < 4; ++r) store_le32(digest.data() + 4 * r, state[r][l]);
#endif
            --busy;
            start_lane(l);
        }
    }
}

}  // namespace quorvel
