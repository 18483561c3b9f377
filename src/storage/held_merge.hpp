#pragma once
// A read that merges what the passes hold back (DeferredWrites) into what
// it read from the file: the file's rows that no held write changes, in the
// read's order, and the rows a held write changes, as they read with it.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace pelvorn::storage {

// Both lists in the read's order (`before`), the first already so; the
// first `limit` rows of the two (all for a negative limit).
template <class Row, class Before>
std::vector<Row> merge_rows(std::vector<Row> plain, std::vector<Row> changed, Before before, std::int64_t limit) {
  std::sort(changed.begin(), changed.end(), before);
  std::vector<Row> out;
  out.reserve(plain.size() + changed.size());
  std::merge(std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end()),
             std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()), std::back_inserter(out),
             before);
  if (limit >= 0 && out.size() > static_cast<std::uint64_t>(limit)) out.resize(static_cast<std::size_t>(limit));
  return out;
}

}  // namespace pelvorn::storage
