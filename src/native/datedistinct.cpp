// Distinct dates of an object column, counted by hashing; only the distinct values are ordered.
//
// Dates come in three families that order among themselves only: naive datetimes (datetime.datetime
// and Timestamps without a time zone), aware datetimes (with a zone of a type whose offsets are
// always known) and days (datetime.date). The tagging scan tags no date, so a column of one family
// is tagged alike whatever its values: when neither the values nor their number is asked for,
// nothing is counted, and the pass only tells the family apart from nulls and markers.
//
// Counting keys each value by what comparisons see of it: a Timestamp by the instant it holds (at
// any unit and year: its datetime fields are a stand-in outside years 1 to 9999), a naive datetime
// by its wall time, an aware one by its time in UTC, a day by its number; in seconds since 1970 and
// nanoseconds. Only distinct keys are then ordered.
//
// The way stands aside (nullopt) and the caller sorts every cell where that sort decides the answer:
// a column mixing families (the sort raises, as the interpreter cannot compare them), an aware
// datetime of an unknown zone, and equal values that differ in type, zone or fold (a Timestamp and
// a datetime of one instant, one instant in two zones: which one stays is up to the sort), and a
// table whose probes grew long. A fixed offset with a fraction of a second is not known (pandas
// drops the fraction, the interpreter keeps it: only the sort can tell which way a column goes). An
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
#include "valuetable.hpp"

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

constexpr std::int64_t kSecondsPerDay = 86400;

// The wall time of a datetime in seconds since 1970-01-01.
std::int64_t wall_seconds(PyObject *o) {
    const std::int64_t days = days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o));
    return days * kSecondsPerDay + (PyDateTime_DATE_GET_HOUR(o) * 60LL + PyDateTime_DATE_GET_MINUTE(o)) * 60LL +
           PyDateTime_DATE_GET_SECOND(o);
}

// The zones met in one call: whether each is known, and the offset of a fixed one (datetime.timezone),
// read once. Each zone is held for the whole call.
class Zones {
  public:
    explicit Zones(const ValueKinds &kinds) : kinds_(kinds), fixed_type_(Py_TYPE(date_api().TimeZone_UTC)) {}

    struct Zone {
        PyObject *tz;
        bool known;
        bool fixed;
        std::int64_t offset;  // seconds east of UTC, for a fixed zone
    };

    const Zone &of(PyObject *tz) {
        if (last_ < zones_.size() && zones_[last_].tz == tz) return zones_[last_];
        for (last_ = 0; last_ < zones_.size(); ++last_)
            if (zones_[last_].tz == tz) return zones_[last_];
        held_.push_back(py::reinterpret_borrow<py::object>(tz));
        Zone z{tz, false, false, 0};
        if (Py_TYPE(tz) == fixed_type_) {
            const py::object offset = py::reinterpret_steal<py::object>(PyObject_CallMethod(tz, "utcoffset", "O", Py_None));
            if (!offset) throw py::error_already_set();
            // A fraction of a second is dropped by pandas and kept by the interpreter.
            z.known = z.fixed = PyDelta_CheckExact(offset.ptr()) && PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr()) == 0;
            if (z.fixed)
                z.offset = PyDateTime_DELTA_GET_DAYS(offset.ptr()) * kSecondsPerDay + PyDateTime_DELTA_GET_SECONDS(offset.ptr());
        } else {
            z.known = kinds_.known_tz(Py_TYPE(tz));
        }
        zones_.push_back(z);
        return zones_.back();
    }

  private:
    const ValueKinds &kinds_;
    PyTypeObject *fixed_type_;
    std::vector<Zone> zones_;
    std::vector<py::object> held_;
    std::size_t last_ = 0;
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

// What comparisons see of a value: seconds since 1970 (UTC for aware values) and nanoseconds.
struct DateKey {
    std::int64_t seconds;
    std::int32_t nanos;

    bool operator==(const DateKey &o) const { return seconds == o.seconds && nanos == o.nanos; }
    bool operator<(const DateKey &o) const { return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos); }
};

// Reads the key of a cell; false when it cannot be read here (see the top of the file).
bool read_key(PyObject *o, const DateCell &c, const ValueKinds &kinds, Zones &zones, DateKey &k) {
    if (c.family == Family::Day) {
        k.seconds = days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)) *
                    kSecondsPerDay;
        k.nanos = 0;
        return true;
    }
    const bool timestamp = c.type == kinds.timestamp_type();
    const bool changing_zone = c.family == Family::Aware && !zones.of(c.tz).fixed;
    if (timestamp && (changing_zone || !kinds.timestamp_fields_hold(o))) {
        // The instant it holds, split without overflow at either end of 64 bits.
        std::int64_t count = 0, per_second = 1;
        if (!kinds.timestamp_instant(o, count, per_second)) return false;
        std::int64_t sub = count % per_second;
        k.seconds = count / per_second;
        if (sub < 0) {
            sub += per_second;
            k.seconds -= 1;
        }
        k.nanos = static_cast<std::int32_t>(sub * (1000000000 / per_second));
        return true;
    }
    // A datetime's instant in a zone whose offsets change would need the zone's rules.
    if (changing_zone) return false;
    // The wall time the fields show (a Timestamp's own there), in UTC for a fixed offset.
    k.seconds = wall_seconds(o);
    k.nanos = static_cast<std::int32_t>(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000;
    if (timestamp) {
        const std::int64_t nanos = kinds.timestamp_nanosecond(o);
        if (nanos < 0 || nanos > 999) return false;
        k.nanos += static_cast<std::int32_t>(nanos);
    }
    if (c.family == Family::Aware) k.seconds -= zones.of(c.tz).offset;
    return true;
}

// A distinct value: the first cell holding it (held by the table) and what tells it from equal
// values that differ.
struct DistinctDate {
    PyObject *obj;
    DateKey key;
    PyTypeObject *type;
    PyObject *tz;
    bool fold;
};

// The seconds and the nanoseconds go into the keyed hash each whole: folded into one word first
// (seconds * 10**9 + nanoseconds modulo 2**64), instants 2**64 nanoseconds apart would share it
// whatever the secret, and a column of them would fill one run of slots.
inline std::uint64_t hash_of(const DateKey &k) {
    return keyed_hash(static_cast<std::uint64_t>(k.seconds), static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.nanos)));
}

// The distinct values of a column in first-seen order, with their row counts.
class DateTable {
  public:
    const std::vector<DistinctDate> &items() const { return items_.all(); }
    const std::vector<std::int64_t> &counts() const { return counts_; }

    enum class Counted { Yes, Differs, GaveUp };

    // Counts the cell; Differs when its value was met before as a value that differs (type, zone
    // or fold), GaveUp when the table's probes grew long.
    Counted count(PyObject *o, const DateCell &c, const DateKey &k) {
        const std::uint64_t h = hash_of(k);
        Slot *s = table_.probe(h, [&](const Slot &e) { return e.seconds == k.seconds && e.nanos == k.nanos; });
        if (s == nullptr) return Counted::GaveUp;
        if (s->position != 0) {
            const DistinctDate &d = items_[s->position - 1];
            if (d.type != c.type || d.tz != c.tz || d.fold != c.fold) return Counted::Differs;
            ++counts_[s->position - 1];
            return Counted::Yes;
        }
        items_.push_back({o, k, c.type, c.tz, c.fold});
        counts_.push_back(1);
        table_.add(s, Slot{0, k.nanos, k.seconds}, [](const Slot &e) { return hash_of(DateKey{e.seconds, e.nanos}); });
        return Counted::Yes;
    }

  private:
    struct Slot {
        std::uint32_t position;
        std::int32_t nanos;
        std::int64_t seconds;
    };
    ValueTable<Slot> table_;
    HeldItems<DistinctDate> items_;
    std::vector<std::int64_t> counts_;
};

// Positions of distinct keys in ascending order: by radix on one 64-bit key when the seconds leave
// room for the nanoseconds, else by comparison.
std::vector<std::uint32_t> ascending(const std::vector<DistinctDate> &items) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
    bool fits = true;
    for (const DistinctDate &d : items) fits = fits && d.key.seconds < limit && d.key.seconds > -limit;
    std::vector<std::uint32_t> order(items.size());
    if (fits) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(items.size());
        for (std::size_t k = 0; k < items.size(); ++k)
            keyed[k] = {ordered_bits(items[k].key.seconds * 1000000000 + items[k].key.nanos), static_cast<std::uint32_t>(k)};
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
    const bool counting = request.counts_values();
    Zones zones(kinds);
    DateTable table;
    std::int64_t null_rows = 0, date_rows = 0;
    bool first = true;
    Family family = Family::Naive;
    DateCell c;
    DateKey k;
    // No Python code runs in this pass: the cells are exact datetimes, dates and Timestamps, whose
    // fields and C attributes are read directly, the zones' offsets are read from datetime.timezone
    // only, and whether a zone is known is read from its classes' C slots (ValueKinds::known_tz).
    // The column and its cells stay as they are until the pass ends, so the cells need no holding.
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
        if (!read_key(o, c, kinds, zones, k) || table.count(o, c, k) != DateTable::Counted::Yes) return std::nullopt;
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
    if (!counting) return count;
    const std::vector<DistinctDate> &items = table.items();
    count.counted = true;
    count.distinct = static_cast<py::ssize_t>(items.size());
    count.tag_distinct[TAG_UNKNOWN] = count.distinct;
    if (!request.sorts()) return count;

    const std::vector<std::uint32_t> order = ascending(items);
    // The values stay held by the table while numpy builds the arrays.
    count.uniques = objects_in_order(items, order);
    count.counts = counts_in_order(table.counts(), order);
    return count;
}

}  // namespace quorvel
