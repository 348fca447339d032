// When a kernel lets other threads run while it works.
//
// Giving the GIL up costs a hand-over when other threads wait for it: the releasing thread has to
// win it back from whoever took it, which on a busy interpreter means waiting out that thread's own
// work. That pays only when the work done without the GIL is long enough for another thread to do
// something useful meanwhile; on short stretches the threads merely queue and the program runs
// slower than with the GIL held throughout. Each kernel therefore releases only above a number of
// elements measured for it with eight threads against the same calls in turn.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace quorvel {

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

// True when `elements` of work reach the kernel's `threshold` for giving the GIL up.
inline bool release_pays(pybind11::ssize_t elements, pybind11::ssize_t threshold) {
    return elements >= threshold;
}

}  // namespace quorvel
