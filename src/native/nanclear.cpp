#include "nanclear.hpp"
#include "common.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// Bit patterns: a float is NaN or infinite exactly when all of its exponent bits are set.
template <typename F>
struct FloatBits;

template <>
struct FloatBits<float> {
    using U = std::uint32_t;
    static constexpr U exp_mask = 0x7f800000u;
};

template <>
struct FloatBits<double> {
    using U = std::uint64_t;
    static constexpr U exp_mask = 0x7ff0000000000000ull;
};

template <typename F>
inline bool non_finite_bits(typename FloatBits<F>::U bits) {
    return (bits & FloatBits<F>::exp_mask) == FloatBits<F>::exp_mask;
}

// Contiguous run: scan blocks with a branch-free test and only write into blocks that need it, so a
// clean array is read once and never written.
template <typename F>
std::int64_t clear_contiguous(char *base, std::int64_t n) {
    using U = typename FloatBits<F>::U;
    constexpr std::int64_t block = 256;
    std::int64_t changed = 0;
    std::int64_t i = 0;
    U buf[block];
    for (; i < n; i += block) {
        const std::int64_t len = (n - i < block) ? (n - i) : block;
        char *p = base + i * static_cast<std::int64_t>(sizeof(F));
        std::memcpy(buf, p, static_cast<size_t>(len) * sizeof(F));
        U hit = 0;
        for (std::int64_t k = 0; k < len; ++k) {
            hit |= static_cast<U>(non_finite_bits<F>(buf[k]));
        }
        if (hit == 0) {
            continue;
        }
        for (std::int64_t k = 0; k < len; ++k) {
            if (non_finite_bits<F>(buf[k])) {
                const F zero = 0;
                std::memcpy(p + k * static_cast<std::int64_t>(sizeof(F)), &zero, sizeof(F));
                ++changed;
            }
        }
    }
    return changed;
}

// One strided element at a time (unaligned-safe through memcpy).
template <typename F>
std::int64_t clear_strided_line(char *p, std::int64_t n, std::int64_t stride) {
    using U = typename FloatBits<F>::U;
    std::int64_t changed = 0;
    for (std::int64_t k = 0; k < n; ++k, p += stride) {
        U bits;
        std::memcpy(&bits, p, sizeof(F));
        if (non_finite_bits<F>(bits)) {
            const F zero = 0;
            std::memcpy(p, &zero, sizeof(F));
            ++changed;
        }
    }
    return changed;
}

template <typename F>
std::int64_t clear_array(char *data, const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    const std::int64_t nd = static_cast<std::int64_t>(shape.size());
    std::int64_t total = 1;
    for (auto s : shape) {
        total *= s;
    }
    if (total == 0) {
        return 0;
    }
    if (nd == 0) {
        return clear_strided_line<F>(data, 1, static_cast<std::int64_t>(sizeof(F)));
    }
    // Whole buffer contiguous in C or Fortran order: one flat run.
    const auto item = static_cast<std::int64_t>(sizeof(F));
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
        return clear_contiguous<F>(data, total);
    }
    // General strides: walk the outer dimensions with a counter, the last dimension as a line.
    const std::int64_t inner = shape[nd - 1];
    const std::int64_t inner_stride = strides[nd - 1];
    std::vector<std::int64_t> idx(static_cast<size_t>(nd), 0);
    std::int64_t changed = 0;
    char *line = data;
    const std::int64_t lines = total / inner;
    for (std::int64_t l = 0; l < lines; ++l) {
        changed += (inner_stride == item) ? clear_contiguous<F>(line, inner)
                                          : clear_strided_line<F>(line, inner, inner_stride);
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
    if (dt.kind() != 'f' || (itemsize != 4 && itemsize != 8) || !quorvel::native_byte_order(dt)) {
        throw py::type_error("clear_nan_inf: expected a float32 or float64 array in native byte order, got " +
                             std::string(py::str(dt)));
    }
    if (!arr.writeable()) {
        throw py::value_error("clear_nan_inf: the array is read-only");
    }
    const auto nd = static_cast<size_t>(arr.ndim());
    std::vector<std::int64_t> shape(nd);
    std::vector<std::int64_t> strides(nd);
    for (size_t d = 0; d < nd; ++d) {
        shape[d] = static_cast<std::int64_t>(arr.shape(static_cast<py::ssize_t>(d)));
        strides[d] = static_cast<std::int64_t>(arr.strides(static_cast<py::ssize_t>(d)));
    }
    char *data = static_cast<char *>(arr.mutable_data());
    py::gil_scoped_release release;
    return itemsize == 8 ? clear_array<double>(data, shape, strides) : clear_array<float>(data, shape, strides);
}

}  // namespace quorvel
