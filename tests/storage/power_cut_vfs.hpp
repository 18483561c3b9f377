#pragma once
// A model of a power cut for SQLite: a VFS, installed as the default while
// the object lives, that passes every call on to the VFS it replaces and
// remembers each database and WAL file as it was at its last sync. After
// cut() every file operation fails (the program is gone); restore() then
// puts each file back as of its last sync, removes the files that were
// never synced and the shared-memory files, and lets I/O through again.

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace pelvorn::storage {

class PowerCutVfs {
 public:
  PowerCutVfs();
  ~PowerCutVfs();
  PowerCutVfs(const PowerCutVfs&) = delete;
  PowerCutVfs& operator=(const PowerCutVfs&) = delete;

  void cut() { dead_ = true; }
  // Call once no connection has the files open any more.
  void restore();

  // Syncs seen since construction or the last restore.
  int syncs() const { return syncs_; }

 private:
  struct File;
  struct Image {
    // The contents as of the last sync; none: never synced.
    std::optional<std::string> synced;
    bool main_db = false;
  };

  static std::size_t file_bytes();
  static PowerCutVfs& self(sqlite3_vfs* vfs) { return *static_cast<PowerCutVfs*>(vfs->pAppData); }
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
  static int remove(sqlite3_vfs* vfs, const char* name, int sync_dir);
  static const sqlite3_io_methods kMethods;

  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  bool dead_ = false;
  int syncs_ = 0;
  std::map<std::string, Image> images_;
};

}  // namespace pelvorn::storage
