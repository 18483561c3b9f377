#pragma once
// A read that merges what the passes hold back (DeferredWrites) into what
// it read from the file: the file's rows that no held write changes, in the
// read's order, and the rows a held write changes, as they read with it.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "storage/sqlite.hpp"
#include "storage/touch_table.hpp"

namespace pelvorn::storage {

// Steps `stmt`, whose first column is the row's id, and reads with `read`
// the rows that `touches` holds no touch for, in the statement's order,
// until `most` of them (all of them for a negative `most`).
template <class Row, class Read>
StorageResult<std::vector<Row>> read_untouched_rows(Statement& stmt, const TouchTable& touches, std::int64_t most,
                                                    Read read) {
  std::vector<Row> rows;
  while (most < 0 || rows.size() < static_cast<std::uint64_t>(most)) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto id = stmt.get<std::string_view>(0);
    if (!id) return std::unexpected(id.error());
    if (touches.find(*id)) continue;
    auto row = read(stmt);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  if (auto r = stmt.reset(); !r) return std::unexpected(r.error());
  return rows;
}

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
