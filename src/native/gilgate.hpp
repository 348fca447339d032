// When a kernel lets other threads run while it works: the one table of that decision.
//
// Giving the GIL up costs a hand-over when other threads wait for it: the releasing thread has to
// win it back from whoever took it, which on a busy interpreter (or beside busy processes, or on
// fewer cores than threads) means waiting out that thread's own work. That pays only when the work
// done without the GIL is long enough for another thread to do something useful meanwhile; on short
// stretches the threads merely queue and the program runs slower than with the GIL held throughout.
//
// Object columns add a second cost. The pass under the GIL holds a reference to every cell it
// hands to the free pass, and in columns as pandas reads them one object stands for every cell of a
// label (and None and NaN are shared everywhere): that pass then writes the reference counts of a
// few objects over and over, while the other threads' free passes read the same objects, and every
// write takes the cache line away from the cores reading it. Where the free work per cell is a glance
// (a type tag, a comparison, a hash lookup), that costs more than it frees: with 8 threads on such
// columns the masks ran at half the speed of the same calls in turn. Those kernels keep the GIL for
// the whole call. Kernels whose free work per cell is real work (parsing a number, hashing a text,
// copying non-ASCII characters) still give it up, as do kernels over raw numeric or fixed-width
// buffers, which touch no object at all.
//
// Each site below releases only from a number of elements (or characters) measured for it with
// eight threads against the same calls in turn, on 8 and on 3 cores and beside busy processes, on
// pooled columns and on columns of distinct objects (benchmarks/threads.py).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorvel {

// The places where a kernel may give the GIL up, by the work it does meanwhile.
enum class GilSite {
    // Object columns, a glance per cell: kept under the GIL for the whole call.
    ObjectMasks,      // membership and missing-value masks of texts (membership.cpp)
    ObjectTypeTags,   // type tags of texts: int text, float text, other text (whatis.cpp)
    ObjectDistinct,   // distinct count of a column of texts (distinct.cpp), numbers (numdistinct.cpp) or
                      // dates (datedistinct.cpp)
    // Object columns, real work per cell: released past a measured size.
    FloatTexts,       // parsing float texts (floatstr.cpp), per text
    Md5Texts,         // MD5 of texts (strcompress.cpp), per text
    NonAsciiChars,    // copying the characters of non-ASCII texts while cleaning (textclean.cpp)
    // Raw buffers, no object touched.
    NumericMembership,  // membership of numeric or fixed-width text columns (membership.cpp)
    BufferDistinct,     // distinct count of numeric or fixed-width text columns (distinct.cpp)
    SortedLookup,       // sorted search of numeric keys (lookupenc.cpp)
    TypedCount,         // nulls, whole floats and marker rows of a typed column (typedcount.cpp)
};

// Fewest elements from which a site gives the GIL up; never for the sites that keep it.
constexpr pybind11::ssize_t release_threshold(GilSite site) {
    constexpr pybind11::ssize_t never = std::numeric_limits<pybind11::ssize_t>::max();
    switch (site) {
        case GilSite::ObjectMasks:
        case GilSite::ObjectTypeTags:
        case GilSite::ObjectDistinct:
            return never;
        case GilSite::FloatTexts:
            return 4096;
        case GilSite::Md5Texts:
            return 4096;  // half of one of hash mode's chunks (8,192 rows)
        case GilSite::NonAsciiChars:
            return 32768;
        case GilSite::NumericMembership:
            return 8192;
        case GilSite::BufferDistinct:
        case GilSite::SortedLookup:
            return 2048;
        case GilSite::TypedCount:
            return 4096;
    }
    return never;
}

// Releases the GIL for the enclosing scope when `release` holds; otherwise keeps it.
class ReleaseGilIf {
  public:
    explicit ReleaseGilIf(bool release) {
        if (release) released_.emplace();
    }
    ReleaseGilIf(const ReleaseGilIf &) = delete;
    ReleaseGilIf &operator=(const ReleaseGilIf &) = delete;

  private:
    std::optional<pybind11::gil_scoped_release> released_;
};

// True when `elements` of work at `site` are worth giving the GIL up for.
inline bool release_pays(pybind11::ssize_t elements, GilSite site) {
    return elements >= release_threshold(site);
}

// Whether most of the `cells` objects that `object_at(k)` names (nullptr for a cell to leave out)
// repeat one met shortly before: a column as pandas reads it, one object standing for every cell of
// its label. Counted through a small table of recently met objects, a few nanoseconds a cell.
template <typename ObjectAt>
bool mostly_repeated(std::size_t cells, ObjectAt object_at) {
    constexpr std::size_t slots = 256;
    const void *recent[slots] = {};
    std::size_t counted = 0;
    std::size_t repeats = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        const void *p = object_at(k);
        if (p == nullptr) continue;
        const void *&slot = recent[(reinterpret_cast<std::uintptr_t>(p) >> 4) % slots];
        repeats += slot == p;
        slot = p;
        ++counted;
    }
    return 2 * repeats > counted;
}

// For a site doing real work on the held objects of a chunk: worth giving the GIL up only when the
// chunk's objects are mostly distinct. On pooled cells the holding pass writes the reference counts
// of the very objects the other threads' free passes read (see above); those chunks keep the GIL.
template <typename ObjectAt>
bool release_pays(pybind11::ssize_t elements, GilSite site, std::size_t cells, ObjectAt object_at) {
    return release_pays(elements, site) && !mostly_repeated(cells, object_at);
}

}  // namespace quorvel
