#include "candidates.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace {

// Branch numbers of depth d use d bits; masks of list membership use one bit per list.
constexpr std::size_t kMaxLists = 63;

// The lists in the form the walk needs. Ids are grouped by the set of lists they belong to and by
// how often the first list holds them: every subset chosen along a path of the tree is a union of
// such groups.
struct Space {
    std::size_t k = 0;
    std::vector<std::vector<std::int64_t>> sorted;  // list 0 sorted with repeats, later lists sorted and unique
    std::vector<std::vector<std::uint32_t>> group;  // group of each entry of sorted[j]
    std::vector<std::uint64_t> gmask;               // bit j set: the group's ids are in list j
    std::vector<std::uint64_t> gmult;               // occurrences of each of the group's ids in list 0
    std::vector<std::uint64_t> gcount;              // distinct ids in the group
    std::vector<std::vector<std::uint32_t>> origin; // position in the caller's list of each entry of sorted[j]
};

Space build_space(const std::vector<std::vector<std::int64_t>> &lists) {
    Space sp;
    sp.k = lists.size();
    sp.sorted.resize(sp.k);
    sp.group.resize(sp.k);
    sp.origin.resize(sp.k);
    std::size_t total = 0;
    for (std::size_t j = 0; j < sp.k; ++j) {
        const auto &in = lists[j];
        auto &s = sp.sorted[j];
        auto &o = sp.origin[j];
        // A stable order keeps equal ids in the order of the caller's list.
        o.resize(in.size());
        for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint32_t>(i);
        if (!std::is_sorted(in.begin(), in.end())) {
            std::stable_sort(o.begin(), o.end(), [&in](std::uint32_t a, std::uint32_t b) { return in[a] < in[b]; });
        }
        s.resize(in.size());
        for (std::size_t i = 0; i < o.size(); ++i) s[i] = in[o[i]];
        if (j > 0) {
            // Later lists are sets: keep the first occurrence of each id.
            std::size_t w = 0;
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (w > 0 && s[w - 1] == s[i]) continue;
                s[w] = s[i];
                o[w] = o[i];
                ++w;
            }
            s.resize(w);
            o.resize(w);
        }
        sp.group[j].assign(s.size(), 0);
        total += s.size();
    }

    // Every distinct value of every list, tagged with the list it comes from, in ascending order
    // (the lists are sorted already: merge them one after the other).
    std::vector<std::pair<std::int64_t, std::uint32_t>> tagged;
    tagged.reserve(total);
    for (std::size_t j = 0; j < sp.k; ++j) {
        const auto &s = sp.sorted[j];
        const std::size_t mid = tagged.size();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i == 0 || s[i] != s[i - 1]) {
                tagged.emplace_back(s[i], static_cast<std::uint32_t>(j));
            }
        }
        std::inplace_merge(tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(mid), tagged.end());
    }

    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> group_of_key;  // (mask, mult) -> group
    std::vector<std::size_t> next(sp.k, 0);
    std::pair<std::uint64_t, std::uint64_t> last_key{0, 0};
    std::uint32_t last_group = 0;
    for (std::size_t i = 0; i < tagged.size();) {
        const std::int64_t v = tagged[i].first;
        std::uint64_t mask = 0;
        std::size_t end = i;
        while (end < tagged.size() && tagged[end].first == v) {
            mask |= std::uint64_t{1} << tagged[end].second;
            ++end;
        }
        std::uint64_t mult = 0;
        if (mask & 1u) {
            const auto &first = sp.sorted[0];
            for (std::size_t pos = next[0]; pos < first.size() && first[pos] == v; ++pos) ++mult;
        }
        const std::pair<std::uint64_t, std::uint64_t> key{mask, mult};
        if (i == 0 || key != last_key) {
            auto it = group_of_key.find(key);
            if (it == group_of_key.end()) {
                it = group_of_key.emplace(key, static_cast<std::uint32_t>(sp.gmask.size())).first;
                sp.gmask.push_back(mask);
                sp.gmult.push_back(mult);
                sp.gcount.push_back(0);
            }
            last_key = key;
            last_group = it->second;
        }
        const std::uint32_t g = last_group;
        ++sp.gcount[g];
        // All smaller values were handled already, so next[j] points at the first entry equal to v.
        for (std::size_t q = i; q < end; ++q) {
            const std::size_t j = tagged[q].second;
            auto &pos = next[j];
            while (pos < sp.sorted[j].size() && sp.sorted[j][pos] == v) {
                sp.group[j][pos] = g;
                ++pos;
            }
        }
        i = end;
    }
    return sp;
}

// Bit of the branch number that holds the membership of argument i's subset, at depth d.
inline unsigned branch_bit(std::size_t i, std::size_t d) {
    if (d == 1) return 0;
    if (i == 0) return 1;
    if (i == 1) return 0;
    return static_cast<unsigned>(i);
}

// Depth-first walk over the stored nodes, leaves in ascending branch order.
class Walk {
public:
    explicit Walk(const Space &sp)
        : sp_(sp), in_subset_(sp.k, std::vector<std::uint8_t>(sp.gmask.size(), 0)) {}

    // Count every leaf. False when the count passes 64 bits.
    bool count(std::uint64_t &total) {
        find_ = false;
        if (!run()) return false;
        total = start_;
        return true;
    }

    // Walk up to the leaf whose block holds `index`.
    DecodeStatus locate(std::uint64_t index) {
        find_ = true;
        target_ = index;
        if (!run()) return DecodeStatus::unhandled;
        return found_ ? DecodeStatus::found : DecodeStatus::out_of_range;
    }

    // Decode every index of `targets` (ascending): k origin positions per index into `out`, in argument
    // order; `done` counts the indices found before the walk ended (the rest lie past the count).
    DecodeStatus locate_many(const std::vector<std::uint64_t> &targets, std::vector<std::uint32_t> &out,
                             std::size_t &done) {
        find_ = false;
        failed_ = false;
        targets_ = &targets;
        out_ = &out;
        next_ = 0;
        out.assign(targets.size() * sp_.k, 0);
        const bool ok = run();
        targets_ = nullptr;
        out_ = nullptr;
        done = next_;
        if (failed_) return DecodeStatus::unhandled;
        // An overflow after the last index was found cannot change the answers.
        if (!ok && next_ < targets.size()) return DecodeStatus::unhandled;
        return DecodeStatus::found;
    }

    // Decode the located index inside its leaf, last argument fastest.
    DecodeStatus decode(std::vector<ChosenId> &out) const {
        const std::size_t k = sp_.k;
        std::vector<std::int64_t> chosen_values;
        std::vector<ChosenId> reversed;
        std::vector<std::size_t> open;
        std::uint64_t a = offset_;
        for (std::size_t jj = k; jj-- > 0;) {
            const auto &s = sp_.sorted[jj];
            const auto &g = sp_.group[jj];
            open.clear();
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (!in_subset_[jj][g[i]]) continue;
                if (std::find(chosen_values.begin(), chosen_values.end(), s[i]) != chosen_values.end()) continue;
                open.push_back(i);
            }
            if (open.empty()) return DecodeStatus::unhandled;
            const std::uint64_t len = open.size();
            const std::uint64_t m = a % len;
            a /= len;
            const std::size_t at = open[static_cast<std::size_t>(m)];
            std::size_t first = at;
            while (first > 0 && s[first - 1] == s[at]) --first;
            chosen_values.push_back(s[at]);
            reversed.push_back(ChosenId{s[at], static_cast<std::uint32_t>(at - first)});
        }
        out.assign(reversed.rbegin(), reversed.rend());
        return DecodeStatus::found;
    }

private:
    // False on overflow of a leaf size or of the running start.
    bool run() {
        start_ = 0;
        found_ = false;
        overflow_ = false;
        if (sp_.k == 0) return true;
        for (std::size_t g = 0; g < sp_.gmask.size(); ++g) {
            in_subset_[0][g] = static_cast<std::uint8_t>(sp_.gmask[g] & 1u);
        }
        std::vector<std::uint64_t> eff{static_cast<std::uint64_t>(sp_.sorted[0].size())};
        visit(1, eff);
        return !overflow_;
    }

    // Node of depth d with effective sizes `eff` (d entries); true stops the walk.
    //
    // A cell is a branch number and, for ids that the first list holds, how often it holds each of
    // them: choosing such an id takes all its occurrences from the first argument. Without repeats
    // in the first list that count is 1 for every id inside it, and the cells are the branches.
    bool visit(std::size_t d, const std::vector<std::uint64_t> &eff) {
        if (d == sp_.k) return leaf(eff);
        const std::size_t groups = sp_.gmask.size();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> cell_of(groups, {0, 0});
        // (branch number, occurrences in the first list) -> ids in the cell
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> cells;
        for (std::size_t g = 0; g < groups; ++g) {
            if (!((sp_.gmask[g] >> d) & 1u)) continue;
            std::uint64_t r = 0;
            for (std::size_t i = 0; i < d; ++i) {
                if (in_subset_[i][g]) r |= std::uint64_t{1} << branch_bit(i, d);
            }
            cell_of[g] = {r, in_subset_[0][g] ? sp_.gmult[g] : 0};
            cells[cell_of[g]] += sp_.gcount[g];
        }
        std::vector<std::uint64_t> child(d + 1);
        for (const auto &[cell, ids] : cells) {
            const std::uint64_t r = cell.first;
            bool empty = false;
            for (std::size_t i = 0; i < d; ++i) {
                const std::uint64_t p = ((r >> branch_bit(i, d)) & 1u) * (i == 0 ? cell.second : 1);
                if (eff[i] <= p) {
                    empty = true;
                    break;
                }
                child[i] = eff[i] - p;
            }
            if (empty) continue;
            child[d] = ids;
            for (std::size_t g = 0; g < groups; ++g) {
                in_subset_[d][g] = static_cast<std::uint8_t>(((sp_.gmask[g] >> d) & 1u) && cell_of[g] == cell);
            }
            if (visit(d + 1, child)) return true;
        }
        return false;
    }

    bool leaf(const std::vector<std::uint64_t> &eff) {
        std::uint64_t size = 1;
        for (std::uint64_t e : eff) {
            if (__builtin_mul_overflow(size, e, &size)) {
                overflow_ = true;
                return true;
            }
        }
        if (targets_ != nullptr) {
            const auto &t = *targets_;
            if (next_ < t.size() && t[next_] - start_ < size) {
                open_leaf();
                while (next_ < t.size() && t[next_] - start_ < size) {
                    if (!decode_in_leaf(t[next_] - start_, next_)) {
                        failed_ = true;
                        return true;
                    }
                    ++next_;
                }
            }
            if (next_ == t.size()) return true;
        }
        if (find_ && target_ - start_ < size) {
            found_ = true;
            offset_ = target_ - start_;
            return true;
        }
        if (__builtin_add_overflow(start_, size, &start_)) {
            overflow_ = true;
            return true;
        }
        return false;
    }

    // The path subsets of the current leaf: positions into sorted[j] and their ids, ascending.
    void open_leaf() {
        leaf_pos_.assign(sp_.k, {});
        leaf_ids_.assign(sp_.k, {});
        for (std::size_t j = 0; j < sp_.k; ++j) {
            const auto &s = sp_.sorted[j];
            const auto &g = sp_.group[j];
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (!in_subset_[j][g[i]]) continue;
                leaf_pos_[j].push_back(static_cast<std::uint32_t>(i));
                leaf_ids_[j].push_back(s[i]);
            }
        }
    }

    // Decode `offset` inside the current leaf as `decode` does, by binary search over the leaf's subsets:
    // the ids chosen for later arguments leave gaps (runs of equal ids) that the position skips.
    bool decode_in_leaf(std::uint64_t offset, std::size_t slot) {
        const std::size_t k = sp_.k;
        chosen_.clear();
        std::uint64_t a = offset;
        for (std::size_t jj = k; jj-- > 0;) {
            const auto &ids = leaf_ids_[jj];
            gaps_.clear();
            std::uint64_t excluded = 0;
            for (std::int64_t c : chosen_) {
                const auto lo = std::lower_bound(ids.begin(), ids.end(), c);
                const auto hi = std::upper_bound(lo, ids.end(), c);
                if (lo == hi) continue;
                gaps_.emplace_back(static_cast<std::size_t>(lo - ids.begin()), static_cast<std::size_t>(hi - lo));
                excluded += static_cast<std::uint64_t>(hi - lo);
            }
            const std::uint64_t len = ids.size() - excluded;
            if (len == 0) return false;
            std::sort(gaps_.begin(), gaps_.end());
            std::size_t pos = static_cast<std::size_t>(a % len);
            a /= len;
            for (const auto &[start, width] : gaps_) {
                if (start > pos) break;
                pos += width;
            }
            const std::uint32_t at = leaf_pos_[jj][pos];
            chosen_.push_back(sp_.sorted[jj][at]);
            (*out_)[slot * k + jj] = sp_.origin[jj][at];
        }
        return true;
    }

    const Space &sp_;
    std::vector<std::vector<std::uint8_t>> in_subset_;  // [argument][group]: group inside the path subset
    const std::vector<std::uint64_t> *targets_ = nullptr;  // batch decoding: ascending indices
    std::vector<std::uint32_t> *out_ = nullptr;
    std::size_t next_ = 0;  // first index of `targets_` not decoded yet
    bool failed_ = false;
    std::vector<std::vector<std::uint32_t>> leaf_pos_;
    std::vector<std::vector<std::int64_t>> leaf_ids_;
    std::vector<std::int64_t> chosen_;
    std::vector<std::pair<std::size_t, std::size_t>> gaps_;
    bool find_ = false;
    bool found_ = false;
    bool overflow_ = false;
    std::uint64_t target_ = 0;
    std::uint64_t start_ = 0;   // candidates numbered before the current leaf
    std::uint64_t offset_ = 0;  // index minus the start of the located leaf
};

// The lists as integer values, or nothing when an id is not an integer within 64 bits.
struct PyLists {
    std::vector<py::object> seqs;  // the sequences as read (a list or tuple is used as it is)
    std::vector<std::vector<std::int64_t>> values;
    py::object np_integer;  // numpy.integer, for ids given as numpy scalars
    bool ok = true;
};

// Integer value of an id object; false when it is not a Python or numpy integer within 64 bits.
bool id_value(PyObject *item, PyObject *np_integer, std::int64_t &out) {
    if (!PyLong_Check(item)) {
        // Keep the item alive while its own conversion code runs.
        auto held = py::reinterpret_borrow<py::object>(item);
        const int is_np = PyObject_IsInstance(item, np_integer);
        if (is_np < 0) throw py::error_already_set();
        if (is_np == 0) return false;
        auto as_long = py::reinterpret_steal<py::object>(PyNumber_Index(item));
        if (!as_long) {
            PyErr_Clear();
            return false;
        }
        return id_value(as_long.ptr(), np_integer, out);
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0) return false;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    out = static_cast<std::int64_t>(v);
    return true;
}

PyLists read_lists(const py::sequence &lists) {
    PyLists res;
    const py::ssize_t k = py::len(lists);
    if (static_cast<std::size_t>(k) > kMaxLists) {
        res.ok = false;
        return res;
    }
    res.np_integer = py::module_::import("numpy").attr("integer");
    res.seqs.reserve(static_cast<std::size_t>(k));
    res.values.resize(static_cast<std::size_t>(k));
    for (py::ssize_t j = 0; j < k; ++j) {
        py::object arg = lists[static_cast<std::size_t>(j)];
        auto fast = py::reinterpret_steal<py::object>(
            PySequence_Fast(arg.ptr(), "candidate space: every argument needs an iterable of ids"));
        if (!fast) throw py::error_already_set();
        const py::ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        if (static_cast<std::uint64_t>(n) >= std::numeric_limits<std::uint32_t>::max()) {
            res.ok = false;
            return res;
        }
        auto &vals = res.values[static_cast<std::size_t>(j)];
        vals.reserve(static_cast<std::size_t>(n));
        // The size is read again each step: a numpy scalar's conversion may run Python code.
        for (py::ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
            PyObject *item = PySequence_Fast_GET_ITEM(fast.ptr(), i);
            std::int64_t v = 0;
            if (!id_value(item, res.np_integer.ptr(), v)) {
                res.ok = false;
                return res;
            }
            vals.push_back(v);
        }
        res.seqs.push_back(std::move(fast));
    }
    return res;
}

// The caller's id object at `pos` of list j, or a null object when the list no longer holds the id read
// there: another thread may have changed it while the GIL was released.
py::object caller_id(const PyLists &in, std::size_t j, std::size_t pos) {
    PyObject *seq = in.seqs[j].ptr();
    if (pos >= in.values[j].size() || static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq)) <= pos) {
        return py::object();
    }
    // Held across the id's own conversion code, which may take it out of the list.
    py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq, static_cast<py::ssize_t>(pos)));
    std::int64_t now = 0;
    if (!id_value(item.ptr(), in.np_integer.ptr(), now) || now != in.values[j][pos]) return py::object();
    return item;
}

}  // namespace

std::optional<std::uint64_t> count_distinct_id_tuples(const std::vector<std::vector<std::int64_t>> &lists) {
    if (lists.empty() || lists[0].empty()) return std::uint64_t{0};
    const Space sp = build_space(lists);
    Walk walk(sp);
    std::uint64_t total = 0;
    if (!walk.count(total)) return std::nullopt;
    return total;
}

DecodeStatus decode_distinct_id_tuple(const std::vector<std::vector<std::int64_t>> &lists, std::uint64_t index,
                                      std::vector<ChosenId> &out) {
    if (lists.empty() || lists[0].empty()) return DecodeStatus::out_of_range;
    const Space sp = build_space(lists);
    Walk walk(sp);
    const DecodeStatus st = walk.locate(index);
    if (st != DecodeStatus::found) return st;
    return walk.decode(out);
}

namespace {

// The number of candidates of the read lists, counted without the GIL; empty past 64 bits.
std::optional<std::uint64_t> count_released(const PyLists &in) {
    py::gil_scoped_release nogil;
    return count_distinct_id_tuples(in.values);
}

// An index as the decoders take it: its value when it lies in [0, 2**64), else one of the two flags.
struct IndexValue {
    std::uint64_t value = 0;
    bool negative = false;
    bool past_64_bits = false;
};

// Reads an integer-like index (Python's operator.index); empty when the object is not one. An error
// of the conversion itself propagates.
std::optional<IndexValue> read_index(const py::handle &index) {
    if (!PyIndex_Check(index.ptr())) return std::nullopt;
    auto as_long = py::reinterpret_steal<py::object>(PyNumber_Index(index.ptr()));
    if (!as_long) throw py::error_already_set();
    int overflow = 0;
    const long long raw = PyLong_AsLongLongAndOverflow(as_long.ptr(), &overflow);
    if (raw == -1 && overflow == 0 && PyErr_Occurred()) throw py::error_already_set();
    IndexValue out;
    out.negative = overflow < 0 || (overflow == 0 && raw < 0);
    if (out.negative) return out;
    out.value = static_cast<std::uint64_t>(raw);
    if (overflow > 0) {
        out.value = PyLong_AsUnsignedLongLong(as_long.ptr());
        if (out.value == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            out.value = 0;
            out.past_64_bits = true;
        }
    }
    return out;
}

}  // namespace

py::object candidate_space_count(const py::sequence &lists) {
    PyLists in = read_lists(lists);
    if (!in.ok) return py::none();
    const std::optional<std::uint64_t> n = count_released(in);
    if (!n) return py::none();
    return py::int_(*n);
}

py::object candidate_space_decode(const py::sequence &lists, const py::object &index) {
    const std::optional<IndexValue> read = read_index(index);
    if (!read) return py::none();
    const auto key_error = [&index]() {
        PyErr_SetObject(PyExc_KeyError, index.ptr());
        return py::error_already_set();
    };
    if (read->negative) throw key_error();
    const std::uint64_t wanted = read->value;

    PyLists in = read_lists(lists);
    if (!in.ok) return py::none();
    if (read->past_64_bits) {
        // Outside the space unless the space itself is too large to count here.
        if (!count_released(in)) return py::none();
        throw key_error();
    }

    std::vector<ChosenId> chosen;
    DecodeStatus st;
    {
        py::gil_scoped_release nogil;
        st = decode_distinct_id_tuple(in.values, wanted, chosen);
    }
    if (st == DecodeStatus::unhandled) return py::none();
    if (st == DecodeStatus::out_of_range) throw key_error();

    // Hand back the caller's own id objects: the rank-th occurrence of each value in its list.
    const std::size_t k = chosen.size();
    py::tuple result(k);
    for (std::size_t j = 0; j < k; ++j) {
        const auto &vals = in.values[j];
        std::uint32_t seen = 0;
        std::size_t pos = vals.size();
        for (std::size_t i = 0; i < vals.size(); ++i) {
            if (vals[i] == chosen[j].value && seen++ == chosen[j].rank) {
                pos = i;
                break;
            }
        }
        if (pos >= vals.size()) return py::none();
        py::object item = caller_id(in, j, pos);
        if (!item) return py::none();
        result[j] = std::move(item);
    }
    if (k == 1) return result[0];
    return result;
}

py::object candidate_space_decode_many(const py::sequence &lists, const py::sequence &indices) {
    // The indices in the caller's order: negative ones are outside the space; one past 64 bits is left to
    // the one-index decoding, which knows whether the space is that large.
    const py::ssize_t n = py::len(indices);
    std::vector<py::object> index_objs;
    std::vector<std::uint64_t> wanted;
    std::vector<std::uint8_t> negative;
    index_objs.reserve(static_cast<std::size_t>(n));
    wanted.reserve(static_cast<std::size_t>(n));
    negative.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object index = indices[static_cast<std::size_t>(i)];
        const std::optional<IndexValue> read = read_index(index);
        if (!read || read->past_64_bits) return py::none();
        negative.push_back(read->negative);
        wanted.push_back(read->value);
        index_objs.push_back(std::move(index));
    }

    PyLists in = read_lists(lists);
    if (!in.ok) return py::none();
    const std::size_t k = in.values.size();

    // Decode in ascending index order, one walk over the leaves.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!negative[i]) order.push_back(i);
    }
    std::vector<std::uint32_t> positions;  // k per entry of `order`, once sorted
    std::vector<std::uint8_t> found(wanted.size(), 0);
    bool unhandled = false;
    {
        py::gil_scoped_release nogil;
        std::stable_sort(order.begin(), order.end(),
                         [&wanted](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
        if (k > 0 && !in.values[0].empty() && !order.empty()) {
            std::vector<std::uint64_t> targets(order.size());
            for (std::size_t t = 0; t < order.size(); ++t) targets[t] = wanted[order[t]];
            const Space sp = build_space(in.values);
            Walk walk(sp);
            std::size_t done = 0;
            if (walk.locate_many(targets, positions, done) != DecodeStatus::found) {
                unhandled = true;
            } else {
                for (std::size_t t = 0; t < done; ++t) found[order[t]] = 1;
            }
        }
    }
    if (unhandled) return py::none();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!found[i]) {
            PyErr_SetObject(PyExc_KeyError, index_objs[i].ptr());
            throw py::error_already_set();
        }
    }

    std::vector<std::size_t> slot_of(wanted.size());
    for (std::size_t t = 0; t < order.size(); ++t) slot_of[order[t]] = t;
    py::list result(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::uint32_t *pos = positions.data() + slot_of[i] * k;
        if (k == 1) {
            py::object item = caller_id(in, 0, pos[0]);
            if (!item) return py::none();
            result[i] = std::move(item);
            continue;
        }
        py::tuple candidate(k);
        for (std::size_t j = 0; j < k; ++j) {
            py::object item = caller_id(in, j, pos[j]);
            if (!item) return py::none();
            candidate[j] = std::move(item);
        }
        result[i] = std::move(candidate);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Unordered pairs
// ---------------------------------------------------------------------------------------------

namespace {

// The unordered pairs {a, b}, a != b, with one id admitted first and the other second, as (min, max) in
// ascending order. Row r holds the pairs whose smaller id is ids[r]; its partners are the larger ids of
// the list that completes it: the union when ids[r] is in both lists, else the other list.
struct PairSpace {
    std::vector<std::int64_t> firsts, seconds, ids;  // sorted, unique; ids is their union
    std::vector<std::uint8_t> kind;                  // per row: bit 0 in firsts, bit 1 in seconds
    std::vector<std::uint64_t> end;                  // per row: pairs numbered up to and including it

    const std::vector<std::int64_t> &partners(std::size_t r) const {
        if (kind[r] == 3) return ids;
        return kind[r] == 1 ? seconds : firsts;
    }
};

std::vector<std::int64_t> sorted_unique(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

PairSpace build_pair_space(std::vector<std::int64_t> firsts, std::vector<std::int64_t> seconds) {
    PairSpace ps;
    ps.firsts = sorted_unique(std::move(firsts));
    ps.seconds = sorted_unique(std::move(seconds));
    std::set_union(ps.firsts.begin(), ps.firsts.end(), ps.seconds.begin(), ps.seconds.end(),
                   std::back_inserter(ps.ids));
    ps.kind.resize(ps.ids.size());
    ps.end.resize(ps.ids.size());
    std::size_t f = 0, s = 0;
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < ps.ids.size(); ++r) {
        const std::int64_t v = ps.ids[r];
        std::uint8_t kind = 0;
        if (f < ps.firsts.size() && ps.firsts[f] == v) {
            kind |= 1;
            ++f;
        }
        if (s < ps.seconds.size() && ps.seconds[s] == v) {
            kind |= 2;
            ++s;
        }
        ps.kind[r] = kind;
        // Partners above v: the tail of the partner list after v.
        const auto &p = ps.partners(r);
        const std::size_t above = kind == 3 ? r + 1 : kind == 1 ? s : f;
        total += p.size() - above;
        ps.end[r] = total;
    }
    return ps;
}

// Pair numbered `index` (< total), as ids.
std::pair<std::int64_t, std::int64_t> pair_at(const PairSpace &ps, std::uint64_t index) {
    const std::size_t r = static_cast<std::size_t>(std::upper_bound(ps.end.begin(), ps.end.end(), index) -
                                                   ps.end.begin());
    const std::uint64_t start = r == 0 ? 0 : ps.end[r - 1];
    const std::int64_t a = ps.ids[r];
    const auto &p = ps.partners(r);
    const std::size_t first_above = static_cast<std::size_t>(std::upper_bound(p.begin(), p.end(), a) - p.begin());
    return {a, p[first_above + static_cast<std::size_t>(index - start)]};
}

// The ids of one list as integers; TypeError for anything else.
std::vector<std::int64_t> pair_ids(const py::handle &ids, PyObject *np_integer) {
    auto fast = py::reinterpret_steal<py::object>(
        PySequence_Fast(ids.ptr(), "unordered_pair_space: column ids must come in an iterable"));
    if (!fast) throw py::error_already_set();
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.ptr())));
    for (py::ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
        std::int64_t v = 0;
        if (!id_value(PySequence_Fast_GET_ITEM(fast.ptr(), i), np_integer, v)) {
            throw py::type_error("unordered_pair_space: column ids must be integers within 64 bits");
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace

py::int_ unordered_pair_count(const py::handle &firsts, const py::handle &seconds) {
    const py::object np_integer = py::module_::import("numpy").attr("integer");
    std::vector<std::int64_t> f = pair_ids(firsts, np_integer.ptr());
    std::vector<std::int64_t> s = pair_ids(seconds, np_integer.ptr());
    std::uint64_t total = 0;
    {
        py::gil_scoped_release nogil;
        const PairSpace ps = build_pair_space(std::move(f), std::move(s));
        total = ps.end.empty() ? 0 : ps.end.back();
    }
    return py::int_(total);
}

py::list unordered_pair_decode(const py::handle &firsts, const py::handle &seconds, const py::sequence &indices) {
    const py::object np_integer = py::module_::import("numpy").attr("integer");
    std::vector<std::int64_t> f = pair_ids(firsts, np_integer.ptr());
    std::vector<std::int64_t> s = pair_ids(seconds, np_integer.ptr());
    const py::ssize_t n = py::len(indices);
    std::vector<py::object> index_objs;
    std::vector<std::uint64_t> wanted;
    std::vector<std::uint8_t> bad;  // negative or past 64 bits: outside the space
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object index = indices[static_cast<std::size_t>(i)];
        auto as_long = py::reinterpret_steal<py::object>(PyNumber_Index(index.ptr()));
        if (!as_long) throw py::error_already_set();
        int overflow = 0;
        const long long raw = PyLong_AsLongLongAndOverflow(as_long.ptr(), &overflow);
        if (raw == -1 && overflow == 0 && PyErr_Occurred()) throw py::error_already_set();
        std::uint64_t value = static_cast<std::uint64_t>(raw);
        bool outside = overflow < 0 || (overflow == 0 && raw < 0);
        if (overflow > 0) {
            value = PyLong_AsUnsignedLongLong(as_long.ptr());
            if (value == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                outside = true;
            }
        }
        bad.push_back(outside);
        wanted.push_back(outside ? 0 : value);
        index_objs.push_back(std::move(index));
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> pairs(wanted.size());
    {
        py::gil_scoped_release nogil;
        const PairSpace ps = build_pair_space(std::move(f), std::move(s));
        const std::uint64_t total = ps.end.empty() ? 0 : ps.end.back();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!bad[i] && wanted[i] >= total) bad[i] = 1;
            if (!bad[i]) pairs[i] = pair_at(ps, wanted[i]);
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (bad[i]) {
            PyErr_SetObject(PyExc_KeyError, index_objs[i].ptr());
            throw py::error_already_set();
        }
    }
    py::list out(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        out[i] = py::make_tuple(py::int_(pairs[i].first), py::int_(pairs[i].second));
    }
    return out;
}

}  // namespace quorvel
