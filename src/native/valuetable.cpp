// The test switch of the value tables.
#include "valuetable.hpp"

namespace quorvel {

namespace table_detail {

std::atomic<bool> one_slot{false};

}  // namespace table_detail

void set_tables_to_one_slot(bool on) { table_detail::one_slot.store(on, std::memory_order_relaxed); }

}  // namespace quorvel
