#pragma once
// SQL functions the store registers on its connection.

#include "storage/sqlite.hpp"

namespace pelvorn::storage {

// Registers unicode_lower(text): the same lower-casing as
// text::unicode_lower, so a search folds stored values and the query text
// alike (SQLite's own LOWER folds ASCII letters only). NULL stays NULL; a
// non-text argument is lower-cased in its text form.
StorageResult<void> register_text_functions(Connection& conn);

}  // namespace pelvorn::storage
