#pragma once
// Held touches by row id: open addressing over a power-of-two table whose
// slots hold an entry's place and the low half of its id's hash, with the
// entries in one vector. A lookup reads one slot and one entry instead of a
// bucket, a chain of nodes and their keys, and a caller that already has
// an id's hash passes it in, so a pass over thousands of rows hashes each
// id once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelvorn::storage {

// A row's pending time and count: last_seen becomes `last_seen`, hit_count
// grows by `hits`. `base` is the row's last_seen in the file as this copy
// left it when the first of the touches was held, where the pass knew it:
// a file that still holds it was not touched by another copy since.
struct DeferredTouch {
  std::int64_t last_seen = 0;
  std::int64_t hits = 0;
  std::optional<std::int64_t> base = std::nullopt;

  // This touch followed by `later`.
  void then(const DeferredTouch& later) {
    last_seen = later.last_seen;
    hits += later.hits;
  }
};

inline std::uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

class TouchTable {
 public:
  struct Entry {
    std::string id;
    std::uint64_t hash;
    DeferredTouch touch;
  };

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // In no particular order.
  std::span<const Entry> entries() const { return entries_; }

  const DeferredTouch* find(std::string_view id, std::uint64_t hash) const;
  const DeferredTouch* find(std::string_view id) const { return find(id, id_hash(id)); }
  // Holds `touch` for the id, after the one it holds already, and gives
  // the place of its entry among entries(). Where the caller expects that
  // place to be `near` (touches that come in the order they were first
  // held: the place after the last one's), a right guess costs no lookup.
  std::size_t add(std::string_view id, std::uint64_t hash, const DeferredTouch& touch,
                  std::size_t near = static_cast<std::size_t>(-1));
  void erase(std::string_view id, std::uint64_t hash);
  void erase(std::string_view id) { erase(id, id_hash(id)); }
  void clear();

 private:
  struct Slot {
    std::uint32_t entry_plus_one = 0;  // 0: empty
    std::uint32_t hash_low = 0;        // its home is hash_low & mask
  };
  static std::uint32_t low(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
  // The slot of the id, or of the empty slot where it would go.
  std::size_t slot_of(std::string_view id, std::uint64_t hash) const;
  void grow();

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
};

}  // namespace pelvorn::storage
