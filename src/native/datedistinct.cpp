// Distinct dates of an object column, counted by hashing; only the distinct values are ordered.
//
// Dates come in three families that order among themselves only: naive datetimes (datetime.datetime
// and Timestamps without a time zone), aware datetimes (with a zone of a type whose offsets are
// always known) and days (datetime.date). The tagging scan tags no date, so a column of one family
// is tagged alike whatever its values: when neither the values nor their number is asked for,
// nothing is counted, and the pass only tells the family apart from nulls and markers.
//
// Counting keys each value by what comparisons see of it: a naive datetime by its wall time, an
// aware one by its time in UTC, a day by its number; in microseconds since 1970, plus the
// nanoseconds of a Timestamp. Only distinct keys are then ordered.
//
// The way stands aside (nullopt) and the caller sorts every cell where that sort decides the answer:
// a column mixing families (the sort raises, as the interpreter cannot compare them), an aware
// datetime of an unknown zone, and equal values that differ in type, zone or fold (a Timestamp and
// a datetime of one instant, one instant in two zones: which one stays is up to the sort). An
// aware datetime.datetime of a zone with changing offsets is counted only when nothing is: its
// instant would need the zone's rules, and the sort, not this way, settles the times it repeats.
//
// Every pass keeps the GIL: the work per cell is a glance (see gilgate.hpp, ObjectDistinct).
#include "colcount.hpp"

#include <datetime.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace {

// The datetime module's types, looked up once (under the GIL, like every call here).
const PyDateTime_CAPI &date_api() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
    return *PyDateTimeAPI;
}

enum class Family : std::uint8_t { Naive, Aware, Day };

// A date cell as the counting reads it.
struct DateCell {
    Family family;
    PyTypeObject *type;
    PyObject *tz;  // the zone of an aware datetime (borrowed from the cell), else nullptr
    bool fold;
};

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000LL;

// The wall time of a datetime in microseconds since 1970-01-01.
std::int64_t wall_micros(PyObject *o) {
    const std::int64_t days = days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o));
    const std::int64_t seconds = (PyDateTime_DATE_GET_HOUR(o) * 60LL + PyDateTime_DATE_GET_MINUTE(o)) * 60LL +
                                 PyDateTime_DATE_GET_SECOND(o);
    return days * kMicrosPerDay + seconds * 1000000LL + PyDateTime_DATE_GET_MICROSECOND(o);
}

// A timedelta in microseconds.
std::int64_t delta_micros(PyObject *delta) {
    return PyDateTime_DELTA_GET_DAYS(delta) * kMicrosPerDay + PyDateTime_DELTA_GET_SECONDS(delta) * 1000000LL +
           PyDateTime_DELTA_GET_MICROSECONDS(delta);
}

// The zones met in one call: whether each is known, and the offset of a fixed one (datetime.timezone),
// read once. The cells hold the zones for the whole call.
class Zones {
  public:
    explicit Zones(const ValueKinds &kinds) : kinds_(kinds), fixed_type_(Py_TYPE(date_api().TimeZone_UTC)) {}

    struct Zone {
        PyObject *tz;
        bool known;
        bool fixed;
        std::int64_t offset;  // microseconds east of UTC, for a fixed zone
    };

    const Zone &of(PyObject *tz) {
        if (last_ != nullptr && last_->tz == tz) return *last_;
        for (const Zone &z : zones_)
            if (z.tz == tz) return *(last_ = &z);
        Zone z{tz, false, false, 0};
        if (Py_TYPE(tz) == fixed_type_) {
            const py::object offset = py::reinterpret_steal<py::object>(PyObject_CallMethod(tz, "utcoffset", "O", Py_None));
            if (!offset) throw py::error_already_set();
            z.known = z.fixed = PyDelta_CheckExact(offset.ptr());
            if (z.fixed) z.offset = delta_micros(offset.ptr());
        } else {
            z.known = kinds_.known_tz(Py_TYPE(tz));
        }
        zones_.push_back(z);
        last_ = nullptr;  // the vector may have moved
        return zones_.back();
    }

  private:
    const ValueKinds &kinds_;
    PyTypeObject *fixed_type_;
    std::vector<Zone> zones_;
    const Zone *last_ = nullptr;
};

// Reads a date cell; false for a datetime of an unknown zone.
bool read_date_cell(PyObject *o, Zones &zones, DateCell &c) {
    c.type = Py_TYPE(o);
    c.tz = nullptr;
    c.fold = false;
    if (c.type == date_api().DateType) {
        c.family = Family::Day;
        return true;
    }
    c.fold = PyDateTime_DATE_GET_FOLD(o) != 0;
    PyObject *tz = PyDateTime_DATE_GET_TZINFO(o);
    if (tz == Py_None) {
        c.family = Family::Naive;
        return true;
    }
    c.family = Family::Aware;
    c.tz = tz;
    return zones.of(tz).known;
}

// What comparisons see of a value: microseconds since 1970 (UTC for aware values) and nanoseconds.
struct DateKey {
    std::int64_t micros;
    std::int32_t nanos;

    bool operator==(const DateKey &o) const { return micros == o.micros && nanos == o.nanos; }
    bool operator<(const DateKey &o) const { return micros < o.micros || (micros == o.micros && nanos < o.nanos); }
};

// Reads the key of a cell; false when it cannot be read here (see the top of the file).
class KeyReader {
  public:
    KeyReader(const ValueKinds &kinds, Zones &zones)
        : timestamp_type_(kinds.timestamp_type()), zones_(zones), nanosecond_("nanosecond"), value_("value") {}

    bool key(PyObject *o, const DateCell &c, DateKey &k) {
        k.nanos = 0;
        if (c.family == Family::Day) {
            k.micros = days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)) *
                       kMicrosPerDay;
            return true;
        }
        const bool timestamp = c.type == timestamp_type_;
        if (c.family == Family::Aware && !zones_.of(c.tz).fixed) {
            // A Timestamp knows its instant; a datetime's would need the zone's rules.
            if (!timestamp) return false;
            std::int64_t ns = 0;
            if (!int_attribute(o, value_, ns)) return false;
            k.micros = ns / 1000 - (ns % 1000 < 0 ? 1 : 0);
            k.nanos = static_cast<std::int32_t>(ns - k.micros * 1000);
            return true;
        }
        k.micros = wall_micros(o);
        if (c.family == Family::Aware) k.micros -= zones_.of(c.tz).offset;
        if (timestamp) {
            std::int64_t nanos = 0;
            if (!int_attribute(o, nanosecond_, nanos) || nanos < 0 || nanos > 999) return false;
            k.nanos = static_cast<std::int32_t>(nanos);
        }
        return true;
    }

  private:
    // The int attribute `name` of `o` within 64 bits; false when it overflows or is no int.
    static bool int_attribute(PyObject *o, const py::str &name, std::int64_t &out) {
        const py::object v = py::reinterpret_steal<py::object>(PyObject_GetAttr(o, name.ptr()));
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            return false;
        }
        if (!PyLong_CheckExact(v.ptr())) return false;
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
        out = x;
        return overflow == 0;
    }

    PyTypeObject *timestamp_type_;
    Zones &zones_;
    py::str nanosecond_, value_;
};

// A distinct value: the first cell holding it (held by the table) and what tells it from equal
// values that differ.
struct DistinctDate {
    PyObject *obj;
    DateKey key;
    PyTypeObject *type;
    PyObject *tz;
    bool fold;
};

// The distinct values of a column in first-seen order, with their row counts: an open-addressing
// table, at most half full, doubled as values come.
class DateTable {
  public:
    DateTable() { allocate(kStartSize); }

    const std::vector<DistinctDate> &items() const { return items_.all(); }
    const std::vector<std::int64_t> &counts() const { return counts_; }

    // Counts the cell; false when its value was met before as a value that differs (type, zone or
    // fold).
    bool count(PyObject *o, const DateCell &c, const DateKey &k) {
        std::size_t slot = slot_of(k);
        while (true) {
            const std::uint32_t position = slots_[slot];
            if (position == 0) break;
            const DistinctDate &d = items_[position - 1];
            if (d.key == k) {
                if (d.type != c.type || d.tz != c.tz || d.fold != c.fold) return false;
                ++counts_[position - 1];
                return true;
            }
            slot = (slot + 1) & mask_;
        }
        items_.push_back({o, k, c.type, c.tz, c.fold});
        counts_.push_back(1);
        slots_[slot] = static_cast<std::uint32_t>(items_.size());
        if (2 * items_.size() > mask_ + 1) grow();
        return true;
    }

  private:
    static constexpr std::size_t kStartSize = 2048;

    std::size_t slot_of(const DateKey &k) const {
        return static_cast<std::size_t>(mix64(static_cast<std::uint64_t>(k.micros) * 1000u + static_cast<std::uint64_t>(k.nanos))) & mask_;
    }

    void allocate(std::size_t size) {
        slots_.reset(static_cast<std::uint32_t *>(std::calloc(size, sizeof(std::uint32_t))));
        if (!slots_) throw std::bad_alloc();
        mask_ = size - 1;
    }

    void grow() {
        allocate(2 * (mask_ + 1));
        for (std::size_t u = 0; u < items_.size(); ++u) {
            std::size_t slot = slot_of(items_[u].key);
            while (slots_[slot] != 0) slot = (slot + 1) & mask_;
            slots_[slot] = static_cast<std::uint32_t>(u + 1);
        }
    }

    struct Free {
        void operator()(std::uint32_t *p) const { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> slots_;  // position in items_ plus one; 0 for an empty slot
    std::size_t mask_ = 0;
    HeldItems<DistinctDate> items_;
    std::vector<std::int64_t> counts_;
};

// Positions of distinct keys in ascending order: by radix on one 64-bit key when the nanoseconds fit
// beside the microseconds, else by comparison.
std::vector<std::uint32_t> ascending(const std::vector<DistinctDate> &items) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    bool fits = true;
    for (const DistinctDate &d : items) fits = fits && d.key.micros < limit && d.key.micros > -limit;
    std::vector<std::uint32_t> order(items.size());
    if (fits) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(items.size());
        for (std::size_t k = 0; k < items.size(); ++k)
            keyed[k] = {ordered_bits(items[k].key.micros * 1000 + items[k].key.nanos), static_cast<std::uint32_t>(k)};
        sort_by_key(keyed);
        for (std::size_t k = 0; k < items.size(); ++k) order[k] = keyed[k].second;
        return order;
    }
    for (std::size_t k = 0; k < items.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return items[a].key < items[b].key; });
    return order;
}

}  // namespace

std::optional<ColumnCount> count_dates(const CountRequest &request, const ValueKinds &kinds) {
    const Rows &rows = request.rows;
    const bool counting = request.sort || request.count_distinct;
    Zones zones(kinds);
    KeyReader keys(kinds, zones);
    DateTable table;
    std::int64_t null_rows = 0, date_rows = 0;
    bool first = true;
    Family family = Family::Naive;
    DateCell c;
    DateKey k;
    for (py::ssize_t i = 0; i < rows.n; ++i) {
        if (i + 16 < rows.n) __builtin_prefetch(rows.at(i + 16));
        if (rows.skipped(i)) continue;
        PyObject *o = rows.at(i);
        if (!kinds.is_date(o)) {
            if (!request.skip_nulls || !is_null_cell(o, kinds)) return std::nullopt;
            ++null_rows;
            continue;
        }
        if (!read_date_cell(o, zones, c)) return std::nullopt;
        if (first) family = c.family;
        first = false;
        if (c.family != family) return std::nullopt;
        ++date_rows;
        if (!counting) continue;
        if (!keys.key(o, c, k) || !table.count(o, c, k)) return std::nullopt;
    }

    // No number or text equals a date: only a null marker finds anything.
    const MarkerHits hits = find_markers(
        request.markers, null_rows, table.items().size(), request.stop_at_first, [](std::size_t) { return std::ptrdiff_t(-1); },
        [](std::size_t) { return std::int64_t(0); });
    // Null cells that no marker found stay among the values, where only a sort can place them.
    if (hits.nulls_left) return std::nullopt;

    ColumnCount count;
    count.found_markers = hits.found;
    count.missing_rows = hits.missing_rows;
    count.tag_rows[TAG_UNKNOWN] = date_rows;
    if (!counting) {
        count.tag_distinct[TAG_UNKNOWN] = date_rows > 0 ? 1 : 0;
        return count;
    }
    const std::vector<DistinctDate> &items = table.items();
    const auto m = static_cast<py::ssize_t>(items.size());
    count.distinct = m;
    count.tag_distinct[TAG_UNKNOWN] = m;
    if (!request.sort) return count;

    const std::vector<std::uint32_t> order = ascending(items);
    // The values stay held by the table while numpy builds the arrays.
    count.uniques = objects_in_order(items, order);
    count.counts = counts_in_order(table.counts(), order);
    return count;
}

}  // namespace quorvel
