// Entry of the desktop program.

#include <cstdio>

#include "platform/paths.hpp"
#include "storage/storage.hpp"

int main() {
  using namespace pelvorn;
  auto dir = platform::app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "Pelvorn: app data dir: %s\n", dir.error().c_str());
    return 1;
  }
  const auto db_path = *dir / "pelvorn.db";
  auto store = storage::open_database(db_path);
  if (!store) {
    std::fprintf(stderr, "Pelvorn: open database: %s\n", storage::format_storage_error(store.error()).c_str());
    return 1;
  }
  std::fprintf(stderr, "Pelvorn: store open at %s\n", db_path.string().c_str());
  return 0;
}
