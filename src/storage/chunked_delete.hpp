#pragma once
// Deleting many rows without holding the store lock for long: the rows go in
// chunks, each one statement (its own transaction) under the lock, with the
// lock let go between them, so the monitor, the sampler and the commands go
// on while a large clean-up runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "storage/storage.hpp"

namespace pelvorn::storage {

// Rows deleted by a clean-up's first chunk; later ones double while a chunk
// takes under a third of kCleanUpChunkTime and halve when one takes longer,
// within the bounds.
// Rows due deep in a large table dirty a page of the table and of each index
// per row, and a chunk's commit writes them all (and may start a
// checkpoint), so the bounds stay small.
inline constexpr std::int64_t kCleanUpChunkRows = 250;
inline constexpr std::int64_t kCleanUpChunkMinRows = 50;
inline constexpr std::int64_t kCleanUpChunkMaxRows = 8'000;
inline constexpr std::chrono::milliseconds kCleanUpChunkTime{20};

// Runs between two chunks, without the store lock. The default pauses a
// millisecond, so that a store user waiting for the lock gets it before the
// next chunk.
using BetweenChunks = std::function<void()>;
void pause_between_chunks();

// Runs chunk_sql, a DELETE with the cut-off as ?1 and the chunk's row count
// as ?2, until it deletes fewer rows than asked for; returns how many went.
// The statement must find its rows through an index on the time it compares
// with ?1 ("... WHERE rowid IN (SELECT rowid FROM t WHERE time < ?1 ORDER BY
// time LIMIT ?2)"), so a chunk examines only the rows it deletes, however
// few of the table's rows are due and wherever they lie. A failing chunk
// ends the clean-up; the chunks before it stay deleted.
StorageResult<std::uint64_t> delete_in_chunks(Storage& store, std::string_view chunk_sql, std::int64_t cut_off,
                                              const BetweenChunks& between = pause_between_chunks);

}  // namespace pelvorn::storage
