/*
 * Wraps SQLite's default VFS so that a test can lose whatever was not synced. SQLite opens files
 * through open(), which places a File in front of the replaced VFS's own file object; the kMethods
 * table then passes calls on, and reads, writes, truncations and syncs fail while dead_ is set. A
 * successful xSync copies the whole file into images_, keyed by path. The order for a test is:
 * construct, open connections, cut(), close the connections, restore(), and then open again.
 */
#include "power_cut_vfs.hpp"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace pelvorn::storage {

// SQLite allocates this as raw memory and hands back a plain sqlite3_file pointer, so base has to
// stay the first member for the cast in PELVORN_FILE to work.
struct PowerCutVfs::File {
  sqlite3_file base;
  PowerCutVfs* owner;
  std::string name;  // empty: not a file whose syncs are kept
  sqlite3_file* real;
};

// The passed-on VFS's own file object follows ours, aligned.
std::size_t PowerCutVfs::file_bytes() { return (sizeof(File) + 15) / 16 * 16; }

#define PELVORN_FILE(p) (*reinterpret_cast<PowerCutVfs::File*>(p))
#define PELVORN_REAL(p) (PELVORN_FILE(p).real)
// Calls a method of the wrapped file with that file as first argument. The ## drops the comma when
// a method takes nothing more, as xSectorSize does.
#define PELVORN_CALL(p, method, ...) PELVORN_REAL(p)->pMethods->method(PELVORN_REAL(p), ##__VA_ARGS__)

// Version 2 of the method table includes the shared-memory calls but not xFetch and xUnfetch, the
// two nulls at the end. SQLite therefore does not map the database into memory through them, and
// page reads go through xRead, where dead_ is tested.
const sqlite3_io_methods PowerCutVfs::kMethods = {
    2,
    // xClose
    [](sqlite3_file* f) {
      // Closing does not test dead_, so connections can still release their files after a cut. The
      // string needs an explicit destructor call because SQLite frees the memory without running
      // one.
      auto& file = PELVORN_FILE(f);
      const int rc = file.real->pMethods ? file.real->pMethods->xClose(file.real) : SQLITE_OK;
      file.name.~basic_string();
      return rc;
    },
    // xRead
    [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
      if (PELVORN_FILE(f).owner->dead_) return SQLITE_IOERR_READ;
      return PELVORN_CALL(f, xRead, buf, amount, offset);
    },
    // xWrite
    [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
      if (PELVORN_FILE(f).owner->dead_) return SQLITE_IOERR_WRITE;
      return PELVORN_CALL(f, xWrite, buf, amount, offset);
    },
    // xTruncate
    [](sqlite3_file* f, sqlite3_int64 size) {
      if (PELVORN_FILE(f).owner->dead_) return SQLITE_IOERR_TRUNCATE;
      return PELVORN_CALL(f, xTruncate, size);
    },
    // xSync: what is on the disk now survives a cut.
    [](sqlite3_file* f, int flags) {
      auto& file = PELVORN_FILE(f);
      if (file.owner->dead_) return SQLITE_IOERR_FSYNC;
      int rc = PELVORN_CALL(f, xSync, flags);
      if (rc != SQLITE_OK || file.name.empty()) return rc;
      sqlite3_int64 size = 0;
      // The contents are read back through the wrapped file after its sync succeeded. If the size
      // or the read fails, the error is returned and the image of the previous sync stays.
      if ((rc = PELVORN_CALL(f, xFileSize, &size)) != SQLITE_OK) return rc;
      std::string contents(static_cast<std::size_t>(size), '\0');
      if (size > 0 && (rc = PELVORN_CALL(f, xRead, contents.data(), static_cast<int>(size), 0)) != SQLITE_OK) {
        return rc;
      }
      // An empty file stores an empty string, not an empty optional, so restore() recreates it
      // instead of removing it. The main_db flag set in open() is left as it is.
      file.owner->images_[file.name].synced = std::move(contents);
      ++file.owner->syncs_;
      return SQLITE_OK;
    },
    // xFileSize
    [](sqlite3_file* f, sqlite3_int64* size) { return PELVORN_CALL(f, xFileSize, size); },
    // xLock, xUnlock, xCheckReservedLock
    [](sqlite3_file* f, int level) { return PELVORN_CALL(f, xLock, level); },
    [](sqlite3_file* f, int level) { return PELVORN_CALL(f, xUnlock, level); },
    [](sqlite3_file* f, int* out) { return PELVORN_CALL(f, xCheckReservedLock, out); },
    // xFileControl, xSectorSize, xDeviceCharacteristics
    [](sqlite3_file* f, int op, void* arg) { return PELVORN_CALL(f, xFileControl, op, arg); },
    [](sqlite3_file* f) { return PELVORN_CALL(f, xSectorSize); },
    [](sqlite3_file* f) { return PELVORN_CALL(f, xDeviceCharacteristics); },
    // Shared memory (the WAL index) is passed on and not kept: a cut
    // removes it.
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return PELVORN_CALL(f, xShmMap, page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return PELVORN_CALL(f, xShmLock, offset, n, flags); },
    [](sqlite3_file* f) { PELVORN_CALL(f, xShmBarrier); },
    [](sqlite3_file* f, int delete_flag) { return PELVORN_CALL(f, xShmUnmap, delete_flag); },
    nullptr,
    nullptr,
};

#undef PELVORN_CALL

int PowerCutVfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  PowerCutVfs& me = self(vfs);
  auto& file = PELVORN_FILE(f);
  // SQLite calls xClose for a failed open only if pMethods is set. It stays null until the wrapped
  // open has succeeded, so the failure path below has to clean up by itself.
  file.base.pMethods = nullptr;
  file.owner = &me;
  new (&file.name) std::string();
  // The wrapped file object lives in the same allocation, file_bytes() after ours; szOsFile, set
  // in the constructor, asks SQLite for room for both.
  file.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + file_bytes());
  file.real->pMethods = nullptr;
  const int rc = me.real_->xOpen(me.real_, name, file.real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A VFS may set pMethods even though its open failed, and such a file still has to be closed.
    if (file.real->pMethods) file.real->pMethods->xClose(file.real);
    file.name.~basic_string();
    return rc;
  }
  file.base.pMethods = &kMethods;
  // Temporary files can come with a null name. They and the rollback journals keep an empty
  // File::name, so xSync passes their syncs on without an image or a count.
  if (name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL))) {
    file.name = name;
    // A second open of a known path keeps the existing image; reading the file again here would
    // count unsynced writes as synced.
    if (!me.images_.contains(file.name)) {
      // A file that is already there was there before the model began (or
      // is what the last restore left): it counts as synced.
      Image image;
      image.main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
      sqlite3_int64 size = 0;
      // A file of size 0, such as one just created, keeps synced empty, so restore() removes it
      // unless a sync comes first.
      if (file.real->pMethods->xFileSize(file.real, &size) == SQLITE_OK && size > 0) {
        std::string contents(static_cast<std::size_t>(size), '\0');
        if (file.real->pMethods->xRead(file.real, contents.data(), static_cast<int>(size), 0) == SQLITE_OK) {
          image.synced = std::move(contents);
        }
      }
      me.images_.emplace(file.name, std::move(image));
    }
  }
  return SQLITE_OK;
}

#undef PELVORN_REAL
#undef PELVORN_FILE

// A successful delete also drops the image, so restore() does not bring the file back. After a
// failed delete the image stays.
int PowerCutVfs::remove(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  PowerCutVfs& me = self(vfs);
  if (me.dead_) return SQLITE_IOERR_DELETE;
  const int rc = me.real_->xDelete(me.real_, name, sync_dir);
  if (rc == SQLITE_OK) me.images_.erase(name);
  return rc;
}

PowerCutVfs::PowerCutVfs() {
  // The default VFS has to be looked up before the registration below makes this object the
  // default, or the calls would be passed on to itself.
  real_ = sqlite3_vfs_find(nullptr);
  vfs_.iVersion = 2;
  vfs_.szOsFile = static_cast<int>(file_bytes()) + real_->szOsFile;
  vfs_.mxPathname = real_->mxPathname;
  vfs_.zName = "pelvorn-power-cut";
  vfs_.pAppData = this;
  vfs_.xOpen = &PowerCutVfs::open;
  vfs_.xDelete = &PowerCutVfs::remove;
  // These lambdas capture nothing, as C function pointers require, and reach the object through
  // pAppData. The object must therefore stay at its address while registered.
  vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
    return self(v).real_->xAccess(self(v).real_, name, flags, out);
  };
  vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
    return self(v).real_->xFullPathname(self(v).real_, name, n, out);
  };
  vfs_.xDlOpen = [](sqlite3_vfs* v, const char* name) { return self(v).real_->xDlOpen(self(v).real_, name); };
  vfs_.xDlError = [](sqlite3_vfs* v, int n, char* out) { self(v).real_->xDlError(self(v).real_, n, out); };
  vfs_.xDlSym = [](sqlite3_vfs* v, void* lib, const char* sym) {
    return self(v).real_->xDlSym(self(v).real_, lib, sym);
  };
  vfs_.xDlClose = [](sqlite3_vfs* v, void* lib) { self(v).real_->xDlClose(self(v).real_, lib); };
  vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) { return self(v).real_->xRandomness(self(v).real_, n, out); };
  vfs_.xSleep = [](sqlite3_vfs* v, int us) { return self(v).real_->xSleep(self(v).real_, us); };
  vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) { return self(v).real_->xCurrentTime(self(v).real_, out); };
  vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
    return self(v).real_->xGetLastError(self(v).real_, n, out);
  };
  vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
    return self(v).real_->xCurrentTimeInt64(self(v).real_, out);
  };
  sqlite3_vfs_register(&vfs_, 1);
}

// Connections opened through this VFS must be closed first, since their files point back to this
// object.
PowerCutVfs::~PowerCutVfs() { sqlite3_vfs_unregister(&vfs_); }

void PowerCutVfs::restore() {
  for (const auto& [path, image] : images_) {
    std::error_code ec;
    if (image.synced) {
      // Truncating first drops a tail written after the last sync: with 4096 bytes synced and 8192
      // in the file, 4096 remain.
      std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
      out.write(image.synced->data(), static_cast<std::streamsize>(image.synced->size()));
    } else {
      // The error code overload keeps a file that is already gone from throwing.
      std::filesystem::remove(path, ec);
    }
    if (image.main_db) std::filesystem::remove(path + "-shm", ec);
  }
  // With the images gone, the next open takes the restored files as its new synced state.
  images_.clear();
  syncs_ = 0;
  dead_ = false;
}

}  // namespace pelvorn::storage
