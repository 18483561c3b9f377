/*
 * Keeps the entries packed in one vector and finds them through a separate slot table probed
 * linearly from each hash's home. Adding merges into an entry already held or appends one; erasing
 * fills the gap with the last entry, so a place or pointer handed out earlier may then name
 * another id or none. Both vectors start empty and are emptied together.
 */
#include "storage/touch_table.hpp"

namespace pelvorn::storage {

// Needs a non-empty table with at least one empty slot, or the probe for an absent id would not
// end.
std::size_t TouchTable::slot_of(std::string_view id, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t h = low(hash);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry_plus_one == 0) return i;
    if (slot.hash_low == h && entries_[slot.entry_plus_one - 1].id == id) return i;
  }
}

const DeferredTouch* TouchTable::find(std::string_view id, std::uint64_t hash) const {
  if (entries_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(id, hash)];
  return slot.entry_plus_one == 0 ? nullptr : &entries_[slot.entry_plus_one - 1].touch;
}

void TouchTable::grow() {
  std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::uint32_t e = 0; e < entries_.size(); ++e) {
    // The ids are distinct already, so the first empty slot will do without comparing them.
    std::size_t i = low(entries_[e].hash) & mask;
    while (slots_[i].entry_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = {e + 1, low(entries_[e].hash)};
  }
}

std::size_t TouchTable::add(std::string_view id, std::uint64_t hash, const DeferredTouch& touch, std::size_t near) {
  if (near < entries_.size() && entries_[near].hash == hash && entries_[near].id == id) {
    entries_[near].touch.then(touch);
    return near;
  }
  // At most half the slots are taken.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  // Looked up only after grow(), which moves every slot. With 16 slots, the ninth entry makes 18 >
  // 16 and doubles them first.
  Slot& slot = slots_[slot_of(id, hash)];
  if (slot.entry_plus_one != 0) {
    entries_[slot.entry_plus_one - 1].touch.then(touch);
    return slot.entry_plus_one - 1;
  }
  entries_.push_back({std::string(id), hash, touch});
  slot = {static_cast<std::uint32_t>(entries_.size()), low(hash)};
  return entries_.size() - 1;
}

void TouchTable::erase(std::string_view id, std::uint64_t hash) {
  if (entries_.empty()) return;
  std::size_t hole = slot_of(id, hash);
  if (slots_[hole].entry_plus_one == 0) return;
  const std::size_t mask = slots_.size() - 1;
  // The last entry takes the erased one's place in the vector.
  const std::uint32_t gone = slots_[hole].entry_plus_one - 1;
  const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
  if (gone != last) {
    // Finds the last entry's slot by its place, before the move below changes that place.
    std::size_t i = low(entries_[last].hash) & mask;
    while (slots_[i].entry_plus_one != last + 1) i = (i + 1) & mask;
    slots_[i].entry_plus_one = gone + 1;
    entries_[gone] = std::move(entries_[last]);
  }
  entries_.pop_back();
  // Closes the hole: each later slot of the run whose home is not between
  // the hole and itself moves back into it.
  for (std::size_t j = hole;;) {
    j = (j + 1) & mask;
    if (slots_[j].entry_plus_one == 0) break;
    const std::size_t home = slots_[j].hash_low & mask;
    // The run may wrap past the table's end: with hole 14 and j 1, home 15 stays, while home 13
    // moves back, since a probe from 13 would stop at the hole.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = Slot{};
}

void TouchTable::clear() {
  entries_.clear();
  slots_.clear();
}

}  // namespace pelvorn::storage
