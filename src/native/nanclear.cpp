/*
 * Sets NaN and infinite float32/float64 values to zero, either in place or while joining 2-D
 * blocks into a new array, and tests contiguous arrays for infinities. Every test reads raw bit
 * patterns through FloatBits, so no floating-point comparison is made, and memory of any alignment
 * is read through memcpy or unaligned vector loads. clear_nan_inf checks the array and copies its
 * shape and strides, then releases the GIL and clears either one flat run or one line at a time,
 * each contiguous run going to the widest vector routine the processor reports. has_inf returns
 * None for input it cannot scan. join_clean checks every block and holds a reference to each
 * before copying rows with the GIL released.
 */
#include "nanclear.hpp"
#include "common.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvel {

namespace {

// Bit patterns: a float is NaN or infinite exactly when all of its exponent bits are set.
template <typename F>
struct FloatBits;

template <>
struct FloatBits<float> {
    using U = std::uint32_t;
    // Worked example: +inf is 0x7f800000 and passes the test, while 1.0f is 0x3f800000, which
    // masks to itself and fails.
    static constexpr U exp_mask = 0x7f800000u;
};

template <>
struct FloatBits<double> {
    using U = std::uint64_t;
    // The sign bit is left out of the mask, so -inf and NaNs with the sign set pass the test as
    // well.
    static constexpr U exp_mask = 0x7ff0000000000000ull;
};

template <typename F>
inline bool non_finite_bits(typename FloatBits<F>::U bits) {
    // The mantissa is ignored, so NaN and ±inf, which differ only there, both match.
    return (bits & FloatBits<F>::exp_mask) == FloatBits<F>::exp_mask;
}

// One strided element at a time (unaligned-safe through memcpy).
template <typename F>
std::int64_t clear_strided_line(char *p, std::int64_t n, std::int64_t stride) {
    using U = typename FloatBits<F>::U;
    std::int64_t changed = 0;
    for (std::int64_t k = 0; k < n; ++k, p += stride) {
        U bits;
        // memcpy reads the bits at any alignment, and stride may be any byte step, negative
        // included.
        std::memcpy(&bits, p, sizeof(F));
        if (non_finite_bits<F>(bits)) {
            // A stored zero has every bit clear, so it is +0.0 whatever the sign of the value it
            // replaces.
            const F zero = 0;
            std::memcpy(p, &zero, sizeof(F));
            ++changed;
        }
    }
    return changed;
}

// A contiguous run of floats: every NaN/+inf/-inf element becomes 0 (+0.0); returns how many there
// were. Only those elements are stored to: a finite element is never written, so a value another
// thread writes there meanwhile stays. The vector forms test a whole register of elements at once and
// store zeros through a lane mask (loads and stores need no alignment).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_X86_VECTOR_CLEAR 1

// One 64-byte register of F's bit patterns at a time (8 doubles or 16 floats).
template <typename F>
__attribute__((target("avx512f"))) std::int64_t clear_run_avx512(char *p, std::int64_t n) {
    constexpr std::int64_t lanes = 64 / static_cast<std::int64_t>(sizeof(F));
    std::int64_t changed = 0;
    std::int64_t k = 0;
    // Only full registers go through this loop. Worked example: n = 20 doubles gives 2 registers
    // covering 16 elements, and the last 4 go to the scalar tail.
    for (; k + lanes <= n; k += lanes, p += 64) {
        const __m512i v = _mm512_loadu_si512(p);
        if constexpr (sizeof(F) == 8) {
            const __m512i exp = _mm512_set1_epi64(static_cast<long long>(FloatBits<F>::exp_mask));
            // A lane whose exponent bits are all set gets its bit in the mask; the masked store
            // writes zeros to those lanes only, and popcount of the mask counts them.
            const __mmask8 bad = _mm512_cmpeq_epi64_mask(_mm512_and_si512(v, exp), exp);
            _mm512_mask_storeu_epi64(p, bad, _mm512_setzero_si512());
            changed += __builtin_popcount(bad);
        } else {
            const __m512i exp = _mm512_set1_epi32(static_cast<int>(FloatBits<F>::exp_mask));
            const __mmask16 bad = _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, exp), exp);
            _mm512_mask_storeu_epi32(p, bad, _mm512_setzero_si512());
            changed += __builtin_popcount(bad);
        }
    }
    // p has already moved past the full registers, so the tail starts at element k.
    return changed + clear_strided_line<F>(p, n - k, static_cast<std::int64_t>(sizeof(F)));
}

// One 32-byte register at a time (4 doubles or 8 floats); a register without a non-finite lane is
// not stored to at all.
template <typename F>
__attribute__((target("avx2"))) std::int64_t clear_run_avx2(char *p, std::int64_t n) {
    constexpr std::int64_t lanes = 32 / static_cast<std::int64_t>(sizeof(F));
    std::int64_t changed = 0;
    std::int64_t k = 0;
    for (; k + lanes <= n; k += lanes, p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        if constexpr (sizeof(F) == 8) {
            const __m256i exp = _mm256_set1_epi64x(static_cast<long long>(FloatBits<F>::exp_mask));
            const __m256i bad = _mm256_cmpeq_epi64(_mm256_and_si256(v, exp), exp);
            // cmpeq fills a matching lane with ones, setting its sign bit; movemask gathers those
            // sign bits into hit, and maskstore likewise writes only lanes whose top bit is set.
            const int hit = _mm256_movemask_pd(_mm256_castsi256_pd(bad));
            if (hit != 0) _mm256_maskstore_epi64(reinterpret_cast<long long *>(p), bad, _mm256_setzero_si256());
            changed += __builtin_popcount(static_cast<unsigned>(hit));
        } else {
            const __m256i exp = _mm256_set1_epi32(static_cast<int>(FloatBits<F>::exp_mask));
            const __m256i bad = _mm256_cmpeq_epi32(_mm256_and_si256(v, exp), exp);
            const int hit = _mm256_movemask_ps(_mm256_castsi256_ps(bad));
            if (hit != 0) _mm256_maskstore_epi32(reinterpret_cast<int *>(p), bad, _mm256_setzero_si256());
            changed += __builtin_popcount(static_cast<unsigned>(hit));
        }
    }
    return changed + clear_strided_line<F>(p, n - k, static_cast<std::int64_t>(sizeof(F)));
}
#endif

template <typename F>
std::int64_t clear_contiguous(char *base, std::int64_t n) {
#ifdef QUORVEL_X86_VECTOR_CLEAR
    // A function-local static, so the processor is queried once for each of float and double, with
    // thread-safe initialisation; 2 selects AVX-512, 1 AVX2 and 0 the scalar loop.
    static const int level = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    if (level == 2) return clear_run_avx512<F>(base, n);
    if (level == 1) return clear_run_avx2<F>(base, n);
#endif
    // Without the x86 vector paths, every run takes the scalar loop.
    return clear_strided_line<F>(base, n, static_cast<std::int64_t>(sizeof(F)));
}

template <typename F>
std::int64_t clear_array(char *data, const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    const std::int64_t nd = static_cast<std::int64_t>(shape.size());
    std::int64_t total = 1;
    for (auto s : shape) {
        total *= s;
    }
    // Returning early on an empty array also keeps total / inner below from dividing by a
    // zero-length last dimension.
    if (total == 0) {
        return 0;
    }
    if (nd == 0) {
        // A 0-d array holds one element at data.
        return clear_strided_line<F>(data, 1, static_cast<std::int64_t>(sizeof(F)));
    }
    // Whole buffer contiguous in C or Fortran order: one flat run.
    const auto item = static_cast<std::int64_t>(sizeof(F));
    // Size-1 dimensions may carry any stride and are skipped. Worked example: shape (3, 4) float64
    // with strides (32, 8) is C-contiguous, expecting 8 and then 32, and its transpose, shape (4,
    // 3) with strides (8, 32), is F-contiguous.
    bool c_contig = true;
    bool f_contig = true;
    {
        std::int64_t expect = item;
        for (std::int64_t d = nd - 1; d >= 0; --d) {
            if (shape[d] != 1 && strides[d] != expect) {
                c_contig = false;
            }
            expect *= shape[d];
        }
        expect = item;
        for (std::int64_t d = 0; d < nd; ++d) {
            if (shape[d] != 1 && strides[d] != expect) {
                f_contig = false;
            }
            expect *= shape[d];
        }
    }
    if (c_contig || f_contig) {
        // Each element is cleared independently of the rest, so the order of the flat run makes no
        // difference.
        return clear_contiguous<F>(data, total);
    }
    // General strides: walk the outer dimensions with a counter, the last dimension as a line.
    const std::int64_t inner = shape[nd - 1];
    const std::int64_t inner_stride = strides[nd - 1];
    // One counter per outer dimension; the entry for the last dimension is never used.
    std::vector<std::int64_t> idx(static_cast<size_t>(nd), 0);
    std::int64_t changed = 0;
    char *line = data;
    const std::int64_t lines = total / inner;
    for (std::int64_t l = 0; l < lines; ++l) {
        // A line whose stride equals the item size is contiguous itself and can take the vector
        // path.
        changed += (inner_stride == item) ? clear_contiguous<F>(line, inner)
                                          : clear_strided_line<F>(line, inner, inner_stride);
        // Odometer step: advance the innermost outer dimension, and when it wraps, move line back
        // to that dimension's start and carry into the next one. For shape (2, 3, n) the lines run
        // (0,0), (0,1), (0,2), (1,0) and so on.
        for (std::int64_t d = nd - 2; d >= 0; --d) {
            if (++idx[static_cast<size_t>(d)] < shape[static_cast<size_t>(d)]) {
                line += strides[static_cast<size_t>(d)];
                break;
            }
            line -= strides[static_cast<size_t>(d)] * (shape[static_cast<size_t>(d)] - 1);
            idx[static_cast<size_t>(d)] = 0;
        }
    }
    return changed;
}

}  // namespace

std::int64_t clear_nan_inf(py::object obj) {
    if (!py::isinstance<py::array>(obj)) {
        throw py::type_error("clear_nan_inf: expected a numpy array, got " +
                             std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    const py::dtype dt = arr.dtype();
    const auto itemsize = dt.itemsize();
    // This rejects float16, longer floats and swapped byte order, whose bit layouts FloatBits does
    // not describe.
    if (dt.kind() != 'f' || (itemsize != 4 && itemsize != 8) || !quorvel::native_byte_order(dt)) {
        throw py::type_error("clear_nan_inf: expected a float32 or float64 array in native byte order, got " +
                             std::string(py::str(dt)));
    }
    // The check comes before any work, so a read-only array is never written.
    if (!arr.writeable()) {
        throw py::value_error("clear_nan_inf: the array is read-only");
    }
    const auto nd = static_cast<size_t>(arr.ndim());
    // Shape and strides are copied into plain vectors because the array object must not be touched
    // once the GIL is released.
    std::vector<std::int64_t> shape(nd);
    std::vector<std::int64_t> strides(nd);
    for (size_t d = 0; d < nd; ++d) {
        shape[d] = static_cast<std::int64_t>(arr.shape(static_cast<py::ssize_t>(d)));
        strides[d] = static_cast<std::int64_t>(arr.strides(static_cast<py::ssize_t>(d)));
    }
    char *data = static_cast<char *>(arr.mutable_data());
    // release is declared after arr and so is destroyed first: the GIL is held again before arr
    // drops its reference on return.
    py::gil_scoped_release release;
    return itemsize == 8 ? clear_array<double>(data, shape, strides) : clear_array<float>(data, shape, strides);
}

namespace {

// Whether one block of float bit patterns holds +inf or -inf (NaN does not count): a branch-free
// integer test, compiled for the widest vector unit the processor has.
template <typename U>
__attribute__((target_clones("avx2", "default"))) bool block_has_inf(const U *bits, std::int64_t len,
                                                                     U abs_mask, U exp_mask) {
    // target_clones builds an AVX2 copy and a default copy, chosen for the running processor. The
    // branch-free OR lets the loop vectorise, at the cost of noticing an inf only at the end of
    // the block.
    U hit = 0;
    for (std::int64_t k = 0; k < len; ++k) {
        hit |= static_cast<U>((bits[k] & abs_mask) == exp_mask);
    }
    return hit != 0;
}

// Whether a contiguous run of n floats holds +inf or -inf; stops at the first block that does. An
// aligned run is read in place; an unaligned one through a small buffer.
template <typename F>
bool contiguous_has_inf(const char *base, std::int64_t n) {
    using U = typename FloatBits<F>::U;
    // Worked example for float: the mask is 0x7fffffff, so -inf, 0xff800000, masks to 0x7f800000
    // and equals the exponent mask, while a NaN keeps mantissa bits and does not.
    constexpr U abs_mask = static_cast<U>(~(static_cast<U>(1) << (8 * sizeof(U) - 1)));
    // Worked example: n = 10000 scans blocks of 4096, 4096 and 1808 elements, stopping early at
    // the first block that holds an inf.
    constexpr std::int64_t block = 4096;
    const bool aligned = reinterpret_cast<std::uintptr_t>(base) % alignof(U) == 0;
    // An aligned run needs no buffer, so none is allocated for it.
    std::vector<U> buf(aligned ? 0 : static_cast<size_t>(block));
    for (std::int64_t i = 0; i < n; i += block) {
        const std::int64_t len = (n - i < block) ? (n - i) : block;
        const char *p = base + i * static_cast<std::int64_t>(sizeof(F));
        const U *bits = reinterpret_cast<const U *>(p);
        if (!aligned) {
            std::memcpy(buf.data(), p, static_cast<size_t>(len) * sizeof(F));
            bits = buf.data();
        }
        if (block_has_inf<U>(bits, len, abs_mask, FloatBits<F>::exp_mask)) return true;
    }
    return false;
}

}  // namespace

py::object has_inf(py::object obj) {
    if (!py::isinstance<py::array>(obj)) return py::none();
    py::array arr = py::reinterpret_borrow<py::array>(obj);
    const py::dtype dt = arr.dtype();
    const auto itemsize = dt.itemsize();
    // A C- or F-contiguous array is one run of size() elements, and an order-free test can scan it
    // flat.
    const bool contiguous = (arr.flags() & (py::array::c_style | py::array::f_style)) != 0;
    if (dt.kind() != 'f' || (itemsize != 4 && itemsize != 8) || !quorvel::native_byte_order(dt) || !contiguous) {
        return py::none();
    }
    const char *data = static_cast<const char *>(arr.data());
    const auto n = static_cast<std::int64_t>(arr.size());
    bool found = false;
    {
        py::gil_scoped_release release;
        found = itemsize == 8 ? contiguous_has_inf<double>(data, n) : contiguous_has_inf<float>(data, n);
    }
    return py::bool_(found);
}

namespace {

// One column of a block: its first element and the byte step from row to row.
struct ColumnView {
    // Address of the column's element in row 0.
    char *base;
    std::int64_t stride;
    // Whether cleaned values are also stored back into the block.
    bool write_back;
};

// Fills the C-order output row by row: x's m columns first, copied as they are, non-finite values
// included, then one value from each block column.
template <typename F>
void join_rows(const char *x, std::int64_t x_rs, std::int64_t x_cs, std::int64_t m,
               const std::vector<ColumnView> &cols, char *out, std::int64_t n) {
    using U = typename FloatBits<F>::U;
    const auto width = m + static_cast<std::int64_t>(cols.size());
    F *o = reinterpret_cast<F *>(out);
    for (std::int64_t r = 0; r < n; ++r, o += width) {
        const char *xr = x + r * x_rs;
        // When x's columns are adjacent in memory, its row goes over in one memcpy.
        if (x_cs == static_cast<std::int64_t>(sizeof(F))) {
            if (m > 0) {
                std::memcpy(o, xr, static_cast<size_t>(m) * sizeof(F));
            }
        } else {
            for (std::int64_t j = 0; j < m; ++j) {
                std::memcpy(o + j, xr + j * x_cs, sizeof(F));
            }
        }
        F *ob = o + m;
        for (size_t c = 0; c < cols.size(); ++c) {
            U bits;
            std::memcpy(&bits, cols[c].base + r * cols[c].stride, sizeof(F));
            if (non_finite_bits<F>(bits)) {
                // Zero bits are +0.0; the value goes to the output whether or not it is written
                // back.
                bits = 0;
                if (cols[c].write_back) {
                    std::memcpy(cols[c].base + r * cols[c].stride, &bits, sizeof(F));
                }
            }
            std::memcpy(ob + c, &bits, sizeof(F));
        }
    }
}

// Returns the dtype so the caller can compare it with the other arrays.
py::dtype float_dtype_of(const py::array &arr, const char *what) {
    const py::dtype dt = arr.dtype();
    if (dt.kind() != 'f' || (dt.itemsize() != 4 && dt.itemsize() != 8) || !quorvel::native_byte_order(dt)) {
        throw py::type_error(std::string(what) + ": expected float32 or float64 arrays in native byte order, got " +
                             std::string(py::str(dt)));
    }
    return dt;
}

}  // namespace

py::array join_clean(py::object x_obj, const py::list &blocks, const py::list &write_back) {
    // This check runs before any array is read.
    if (write_back.size() != blocks.size()) {
        throw py::value_error("join_clean: write_back must hold one flag per block");
    }
    const bool has_x = !x_obj.is_none();
    py::array x;
    // -1 marks the row count as not known yet; x or the first block sets it.
    std::int64_t n = -1;
    py::dtype dt;
    if (has_x) {
        if (!py::isinstance<py::array>(x_obj)) {
            throw py::type_error("join_clean: x must be a numpy array or None");
        }
        x = py::reinterpret_borrow<py::array>(x_obj);
        quorvel::require_ndim(x, 2, "join_clean");
        dt = float_dtype_of(x, "join_clean");
        n = static_cast<std::int64_t>(x.shape(0));
    }
    // held keeps a reference to each block, so the raw pointers in cols stay valid even if Python
    // code run by a later flag's cast drops a block from the list.
    std::vector<py::array> held;
    std::vector<ColumnView> cols;
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
        // The flag first: its truth may run Python code that changes the list of blocks, and the
        // block is held from here on.
        const bool back = write_back[bi].cast<bool>();
        const py::object item = blocks[bi];
        if (!py::isinstance<py::array>(item)) {
            throw py::type_error("join_clean: every block must be a numpy array");
        }
        py::array b = py::reinterpret_borrow<py::array>(item);
        quorvel::require_ndim(b, 2, "join_clean");
        const py::dtype bdt = float_dtype_of(b, "join_clean");
        if (n < 0) {
            n = static_cast<std::int64_t>(b.shape(0));
            // With no x, the first block fixes both the row count and the dtype.
            dt = bdt;
        }
        // Identity is tried first, and equal() accepts separate but equal dtype objects; a mix of
        // float32 and float64 raises.
        if (!bdt.is(dt) && !bdt.equal(dt)) {
            throw py::type_error("join_clean: every array must have the same dtype");
        }
        if (static_cast<std::int64_t>(b.shape(0)) != n) {
            throw py::value_error("join_clean: every array must have the same number of rows");
        }
        if (back && !b.writeable()) {
            throw py::value_error("join_clean: a block to clean in place is read-only");
        }
        // A block without write_back is only read through this pointer.
        char *base = back ? static_cast<char *>(b.mutable_data()) : const_cast<char *>(static_cast<const char *>(b.data()));
        for (py::ssize_t j = 0; j < b.shape(1); ++j) {
            // Column j begins j column strides past the block's start and steps by the row stride.
            cols.push_back(ColumnView{base + j * b.strides(1), static_cast<std::int64_t>(b.strides(0)), back});
        }
        held.push_back(b);
    }
    // Only reached with x None and no blocks.
    if (n < 0) {
        throw py::value_error("join_clean: nothing to join");
    }
    const std::int64_t m = has_x ? static_cast<std::int64_t>(x.shape(1)) : 0;
    const std::int64_t width = m + static_cast<std::int64_t>(cols.size());
    // With only a shape given, the new array is C-contiguous, the layout join_rows writes.
    py::array out(dt, std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(width)});
    const char *xd = has_x ? static_cast<const char *>(x.data()) : nullptr;
    const std::int64_t x_rs = has_x ? static_cast<std::int64_t>(x.strides(0)) : 0;
    const std::int64_t x_cs = has_x ? static_cast<std::int64_t>(x.strides(1)) : 0;
    char *od = static_cast<char *>(out.mutable_data());
    const bool wide = dt.itemsize() == 8;
    {
        // The kernel touches only raw pointers, and x, out and held keep the arrays alive until
        // the GIL is back.
        py::gil_scoped_release release;
        if (wide) {
            join_rows<double>(xd, x_rs, x_cs, m, cols, od, n);
        } else {
            join_rows<float>(xd, x_rs, x_cs, m, cols, od, n);
        }
    }
    return out;
}

}  // namespace quorvel
