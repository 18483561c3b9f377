#include "storage/text_fold.hpp"

#include <sqlite3.h>

#include <memory>
#include <string>

#include "core/text.hpp"

namespace pelvorn::storage {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Lower-cases s into out, reusing out's storage.
void fold_into(std::string& out, std::string_view s) {
  if (!is_ascii(s)) {
    out = text::unicode_lower(s);
    return;
  }
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
}

// Wildcard match over code points; both sides already folded. Backtracks to
// the last '%' only, so the cost stays proportional to pattern × text.
bool wildcard_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '%') {
      star_p = ++pi;
      star_t = ti;
      continue;
    }
    if (pi < p.size()) {
      std::size_t pn = pi;
      std::size_t tn = ti;
      const char32_t pc = text::decode_utf8(p, pn);
      const char32_t tc = text::decode_utf8(t, tn);
      if (pc == U'_' || pc == tc) {
        pi = pn;
        ti = tn;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    // Let the last '%' swallow one more character of the text.
    pi = star_p;
    (void)text::decode_utf8(t, star_t);
    ti = star_t;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

// A pattern prepared once per statement: folded, and when it is "%text%"
// with no other wildcard, matched as a plain substring.
struct CompiledPattern {
  std::string folded;
  std::string needle;
  bool substring = false;

  explicit CompiledPattern(std::string_view pattern) {
    fold_into(folded, pattern);
    const std::string_view f = folded;
    if (f.size() >= 2 && f.front() == '%' && f.back() == '%') {
      const std::string_view inner = f.substr(1, f.size() - 2);
      if (inner.find_first_of("%_") == std::string_view::npos) {
        needle = inner;
        substring = true;
      }
    }
  }

  bool matches(std::string_view text, std::string& scratch) const {
    fold_into(scratch, text);
    if (substring) return std::string_view(scratch).find(needle) != std::string_view::npos;
    return wildcard_match(folded, scratch);
  }
};

std::string_view value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void folded_like_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The pattern is a bound parameter, constant for the statement: compile it
  // once and keep it with the statement.
  auto* compiled = static_cast<CompiledPattern*>(sqlite3_get_auxdata(ctx, 0));
  std::unique_ptr<CompiledPattern> fresh;
  if (!compiled) {
    fresh = std::make_unique<CompiledPattern>(value_text(argv[0]));
    compiled = fresh.get();
  }
  thread_local std::string scratch;
  const bool match = compiled->matches(value_text(argv[1]), scratch);
  sqlite3_result_int(ctx, match ? 1 : 0);
  // SQLite may free the pattern at once, so it is handed over only after
  // its last use here.
  if (fresh) {
    sqlite3_set_auxdata(ctx, 0, fresh.release(), [](void* p) { delete static_cast<CompiledPattern*>(p); });
  }
}

}  // namespace

bool folded_like(std::string_view pattern, std::string_view text) {
  std::string scratch;
  return CompiledPattern(pattern).matches(text, scratch);
}

StorageResult<void> register_text_functions(Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.raw(), "folded_like", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            &folded_like_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(StorageError::sqlite(conn.last_error()));
  return {};
}

}  // namespace pelvorn::storage
