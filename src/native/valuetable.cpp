// The secret of the value tables, drawn when the core is loaded, and their test switch.
#include "valuetable.hpp"

#include <random>

namespace quorvel {

namespace table_detail {

namespace {

Secret draw_secret() {
    std::random_device source;
    auto word = [&] { return (static_cast<std::uint64_t>(source()) << 32) ^ source(); };
    Secret s{word(), word()};
    s.k1 |= 1;  // odd: multiplying by it loses no bit
    return s;
}

}  // namespace

const Secret secret = draw_secret();
std::atomic<bool> one_slot{false};

}  // namespace table_detail

void set_tables_to_one_slot(bool on) { table_detail::one_slot.store(on, std::memory_order_relaxed); }

}  // namespace quorvel
