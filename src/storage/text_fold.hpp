#pragma once
// SQL functions the store registers on its connection.

#include <string_view>

#include "storage/sqlite.hpp"

namespace pelvorn::storage {

// LIKE matching ('%' any run of characters, '_' one character, no escape)
// after lower-casing both the pattern and the text with
// text::unicode_lower, so letters of every script that folding knows match
// regardless of case. SQLite's own LIKE and LOWER fold ASCII letters only.
bool folded_like(std::string_view pattern, std::string_view text);

// Registers folded_like(pattern, text) as an SQL function: NULL in either
// argument gives NULL, a number is matched in its text form.
StorageResult<void> register_text_functions(Connection& conn);

}  // namespace pelvorn::storage
