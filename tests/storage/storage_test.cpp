#include "storage/storage.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "storage/firewall.hpp"
#include "storage/raw_access.hpp"
#include "storage/retention.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {
namespace {

using pelvorn::testing::TempDir;

std::set<std::string> names_of(Storage& s, const char* type) {
  return pelvorn::storage::with_raw_connection(s, [&](Connection& c) {
    std::set<std::string> names;
    auto stmt = c.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(stmt && stmt->bind_all(type));
    while (*stmt->step()) names.insert(*stmt->get<std::string>(0));
    return names;
  });
}

std::string pragma_text(Storage& s, const char* pragma) {
  return pelvorn::storage::with_raw_connection(s, [&](Connection& c) {
    auto stmt = c.prepare(std::string("PRAGMA ") + pragma);
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->is_null(0) ? std::string() : std::to_string(*stmt->get<std::int64_t>(0));
  });
}

// A read of the store cannot write: the statement is refused before it
// runs, and the file keeps what it holds.
TEST(StoreRead, RefusesAStatementThatWrites) {
  pelvorn::testing::TempDir dir;
  auto store = open_database(dir / "pelvorn.db");
  ASSERT_TRUE(store);
  ASSERT_TRUE(upsert_meta(**store, "theme", "dark"));
  for (const char* sql : {"DELETE FROM meta", "UPDATE meta SET value = 'x'", "INSERT INTO meta VALUES ('k', 'v')",
                          "CREATE TABLE t (x)"}) {
    SCOPED_TRACE(sql);
    auto r = (*store)->read([&](const StoreRead& c) -> StorageResult<void> {
      auto stmt = c.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      return stmt->run();
    });
    ASSERT_FALSE(r);
    EXPECT_NE(format_storage_error(r.error()).find("read only"), std::string::npos) << format_storage_error(r.error());
  }
  auto theme = get_meta(**store, "theme");
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, std::optional<std::string>("dark"));
}

TEST(OpenDatabase, CreatesMissingFoldersTablesAndIndexes) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "pelvorn.db";
  auto store = open_database(path);
  ASSERT_TRUE(store) << format_storage_error(store.error());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ((*store)->path(), path);
  const auto tables = names_of(**store, "table");
  for (const char* t : {"meta", "connections", "traffic_samples", "connection_history"}) {
    EXPECT_TRUE(tables.contains(t)) << t;
  }
  const auto indexes = names_of(**store, "index");
  for (const char* i : {"idx_connections_timestamp", "idx_connections_process", "idx_traffic_samples_timestamp",
                        "idx_history_last_seen", "idx_history_process", "idx_history_active"}) {
    EXPECT_TRUE(indexes.contains(i)) << i;
  }
  EXPECT_EQ(pragma_text(**store, "foreign_keys"), "1");
  EXPECT_EQ(pragma_text(**store, "synchronous"), "1");  // NORMAL
  const auto mode = pelvorn::storage::with_raw_connection(*(*store), [](Connection& c) {
    auto stmt = c.prepare("PRAGMA journal_mode");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->get<std::string>(0);
  });
  EXPECT_EQ(mode, "wal");
}

TEST(OpenDatabase, ReopenKeepsRowsAndUnreadableSettings) {
  TempDir dir;
  const auto path = dir / "pelvorn.db";
  {
    auto store = open_database(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(upsert_meta(**store, "history_retention_days", "not a number"));
    ASSERT_TRUE(upsert_meta(**store, "custom", "kept"));
  }
  auto store = open_database(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(*get_meta(**store, "history_retention_days"), "not a number");
  EXPECT_EQ(*get_meta(**store, "custom"), "kept");
}

TEST(OpenDatabase, ReopenDropsTheSecondTrafficIndexOfOlderStores) {
  // Every sample wrote a page of this index too; the timestamp index serves
  // the same reads.
  TempDir dir;
  const auto path = dir / "pelvorn.db";
  {
    auto store = open_database(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(*(*store), [](Connection& c) {
      return c.execute_batch(
          "CREATE INDEX idx_traffic_samples_rates ON traffic_samples(timestamp, download_bps, upload_bps);");
    }));
    ASSERT_TRUE(names_of(**store, "index").contains("idx_traffic_samples_rates"));
  }
  auto store = open_database(path);
  ASSERT_TRUE(store);
  const auto indexes = names_of(**store, "index");
  EXPECT_FALSE(indexes.contains("idx_traffic_samples_rates"));
  EXPECT_TRUE(indexes.contains("idx_traffic_samples_timestamp"));
}

TEST(OpenDatabase, FolderThatCannotBeCreatedIsAnIoError) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto store = open_database(dir / "file" / "sub" / "pelvorn.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StorageError::Kind::Io);
  EXPECT_TRUE(format_storage_error(store.error()).starts_with("io error: ")) << format_storage_error(store.error());
  EXPECT_GT(format_storage_error(store.error()).size(), std::string("io error: ").size());
}

#ifndef _WIN32
TEST(OpenDatabase, PathThatIsNotTextIsASqliteError) {
  TempDir dir;
  auto store = open_database(dir / "bad\xFF.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StorageError::Kind::Sqlite);
}
#endif

// --- a store that cannot be opened ------------------------------------------
// Each refusal is the exact error the start-up shows, and the old data is
// still there once the cause is gone.

class UnopenableStore : public ::testing::Test {
 protected:
  // A store holding one meta value, closed again.
  void write_old_data() {
    auto store = open_database(path_);
    ASSERT_TRUE(store) << format_storage_error(store.error());
    ASSERT_TRUE(upsert_meta(**store, "custom", "old data"));
  }
  void expect_old_data() {
    auto store = open_database(path_);
    ASSERT_TRUE(store) << format_storage_error(store.error());
    EXPECT_EQ(*get_meta(**store, "custom"), "old data");
  }
  std::string open_error() {
    auto store = open_database(path_);
    return store ? std::string("opened") : format_storage_error(store.error());
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "pelvorn.db";
};

TEST_F(UnopenableStore, AFileOfGarbageBytesIsNotADatabaseAndStaysAsItWas) {
  const std::string garbage = "this was never a database \x01\x02\x03" + std::string(4000, '\xA5');
  { std::ofstream(path_, std::ios::binary) << garbage; }
  EXPECT_EQ(open_error(), "sqlite error: file is not a database");
  std::ifstream in(path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

// A second connection (another running copy, a database tool) holding the
// file exclusively: the open waits out the busy time-out, then gives up.
TEST_F(UnopenableStore, AFileLockedByAnotherConnectionIsLocked) {
  write_old_data();
  {
    auto other = Connection::open(path_.string());
    ASSERT_TRUE(other) << format_storage_error(other.error());
    ASSERT_TRUE(other->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"));
    EXPECT_EQ(open_error(), "sqlite error: database is locked");
  }
  expect_old_data();
}

#ifndef _WIN32
TEST_F(UnopenableStore, AReadOnlyFolderCannotOpenTheDatabase) {
  write_old_data();
  namespace fs = std::filesystem;
  const fs::path folder = dir_.path();
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  struct Restore {
    fs::path folder;
    ~Restore() { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); }
  } restore{folder};
  // Root (CI) writes through folder permissions.
  if (std::ofstream(folder / "probe")) GTEST_SKIP() << "this user can write to a read-only folder";
  EXPECT_EQ(open_error(), "sqlite error: attempt to write a readonly database");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  expect_old_data();
}
#endif

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }
  TempDir dir_;
  StorageHandle store_;
};

TEST_F(MetaTest, AbsentKeyIsAbsentAndEmptyValueIsPresent) {
  EXPECT_EQ(*get_meta(*store_, "never_written"), std::nullopt);
  ASSERT_TRUE(upsert_meta(*store_, "empty", ""));
  EXPECT_EQ(*get_meta(*store_, "empty"), std::optional<std::string>(""));
}

TEST_F(MetaTest, UpsertTwiceLeavesOneRowWithTheSecondValue) {
  ASSERT_TRUE(upsert_meta(*store_, "k", "first"));
  ASSERT_TRUE(upsert_meta(*store_, "k", "second"));
  EXPECT_EQ(*get_meta(*store_, "k"), "second");
  const auto rows = pelvorn::storage::with_raw_connection(*store_, [](Connection& c) {
    auto stmt = c.prepare("SELECT COUNT(*) FROM meta WHERE key = 'k'");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->get<std::int64_t>(0);
  });
  EXPECT_EQ(rows, 1);
}

TEST_F(MetaTest, SettingsOfTwoValuesAreWrittenWholeOrNotAtAll) {
  // The second key's write fails (as a crash or a full disk between the
  // two would): the first key keeps its old value too.
  const struct {
    const char* what;
    std::function<bool()> save;
    const char* first;
    const char* second;
  } cases[] = {
      {"retention", [&] { return bool(save_retention_settings(*store_, {25, 8})); }, "history_retention_days",
       "traffic_retention_days"},
      {"firewall",
       [&] { return bool(save_firewall_settings(*store_, {FirewallMode::Lockdown, FirewallProfile::Public})); },
       "firewall_mode", "firewall_profile"},
      {"pair", [&] { return bool(upsert_meta_together(*store_, {{"pair_a", "new"}, {"pair_b", "new"}})); }, "pair_a",
       "pair_b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(upsert_meta(*store_, c.first, "old"));
    ASSERT_TRUE(upsert_meta(*store_, c.second, "old"));
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& conn) {
      return conn.execute_batch(std::string("CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = '") +
                                c.second + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    });
    ASSERT_TRUE(r);
    EXPECT_FALSE(c.save()) << c.what;
    EXPECT_EQ(*get_meta(*store_, c.first), "old") << c.what;
    EXPECT_EQ(*get_meta(*store_, c.second), "old") << c.what;
    ASSERT_TRUE(pelvorn::storage::with_raw_connection(
        *store_, [](Connection& conn) { return conn.execute_batch("DROP TRIGGER refuse"); }));
    EXPECT_TRUE(c.save()) << c.what;
    EXPECT_NE(*get_meta(*store_, c.first), "old") << c.what;
    EXPECT_NE(*get_meta(*store_, c.second), "old") << c.what;
  }
  // The passes' status keys are held in memory, not written with settings.
  EXPECT_FALSE(upsert_meta_together(*store_, {{"pair_a", "x"}, {"last_refresh", "1"}}));
  EXPECT_EQ(*get_meta(*store_, "pair_a"), "new");
}

#ifndef _WIN32
// (Windows refuses to delete or rename an open store file.)
// The data folder deleted while the program runs: every later write would
// go into a file no name leads to, gone at the next start. The writes a
// user asked for fail instead, and say why.
TEST_F(MetaTest, WritesIntoAStoreFileThatWasDeletedAreNotClaimedStored) {
  ASSERT_TRUE(upsert_meta(*store_, "before", "1"));
  const std::string expected = "io error: the store file " + (dir_ / "pelvorn.db").string() +
                               " was deleted or replaced while Pelvorn ran; nothing is stored until Pelvorn starts again";
  std::filesystem::remove_all(dir_.path());
  const std::pair<const char*, std::function<StorageResult<void>()>> writes[] = {
      {"setting", [&] { return upsert_meta(*store_, "after", "1"); }},
      {"pair", [&] { return upsert_meta_together(*store_, {{"a", "1"}, {"b", "2"}}); }},
      {"firewall settings",
       [&]() -> StorageResult<void> {
         auto r = save_firewall_settings(*store_, {FirewallMode::Lockdown, FirewallProfile::Public});
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"rule",
       [&]() -> StorageResult<void> {
         auto r = upsert_firewall_rule(*store_, "app", std::nullopt, RuleAction::Block, RuleAction::Block, 1);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& [what, write] : writes) {
    auto r = write();
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(format_storage_error(r.error()), expected) << what;
  }
  EXPECT_EQ(*get_meta(*store_, "before"), "1") << "reads go on from the open file";
}

// Another program's hand on the open store: the file cut short in place,
// its log deleted, a restored copy moved over it. The program runs in a
// child that ends without closing the store (as a crash, or kill -9,
// would: a close would write the log into the file itself); the next start
// is this process opening the path. Every write after the change is
// refused with the reason, the fault is reported once, and the next start
// finds none of what was refused: a deleted log's contents are kept in the
// file, and a file moved over the store keeps its own.
TEST(StoreFileChangedByAnotherProgram, WritesAfterItAreRefusedAndNeverComeBack) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> change;
    const char* file;           // the refusal's words before the path
    const char* reason;         // and after it
    bool before_kept;           // the write acknowledged before the change is there at the next start
    const char* restored_kept;  // a value of the file moved over the store, or none
  };
  const auto restored_copy = [](const fs::path& dir) {
    auto other = open_database(dir / "other.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(upsert_meta(**other, "restored", "1"));
  };
  const Case cases[] = {
      {"cut short", [](const fs::path& dir) { fs::resize_file(dir / "pelvorn.db", 0); }, "the store file ",
       " was cut short", false,
       nullptr},
      {"log deleted",
       [](const fs::path& dir) {
         fs::remove(dir / "pelvorn.db-wal");
         fs::remove(dir / "pelvorn.db-shm");
       },
       "the store file's log ", "-wal was deleted or replaced", true, nullptr},
      {"a restored copy moved over it",
       [&](const fs::path& dir) {
         restored_copy(dir);
         fs::rename(dir / "other.db", dir / "pelvorn.db");
       },
       "the store file ", " was deleted or replaced", false, "restored"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir / "pelvorn.db";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The running program; its exit code tells what went wrong.
      auto store = open_database(path);
      if (!store || !upsert_meta(**store, "before", "1")) _exit(2);
      // A few of the passes' writes, so the log holds more than the schema.
      for (int i = 0; i < 3; ++i) {
        if (!upsert_meta(**store, "live_collector", i % 2 ? "1" : "0")) _exit(3);
      }
      int reports = 0;
      std::string reported;
      (*store)->on_file_fault([&](const StorageError& e) {
        ++reports;
        reported = format_storage_error(e);
      });
      c.change(dir.path());
      const std::string expected = "io error: " + std::string(c.file) + path.string() + c.reason +
                                   " while Pelvorn ran; nothing is stored until Pelvorn starts again";
      for (const char* key : {"refused_one", "refused_two"}) {
        auto r = upsert_meta(**store, key, "1");
        if (r) _exit(4);
        if (format_storage_error(r.error()) != expected) {
          std::fprintf(stderr, "%s: %s\n", c.what, format_storage_error(r.error()).c_str());
          _exit(5);
        }
      }
      if (upsert_meta(**store, "live_collector", "2")) _exit(6);  // not one of the user's writes: refused too
      if (reports != 1 || reported != expected) _exit(7);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (4: a write after it was taken as stored)";
    // No file at the paths holds what was refused.
    for (const char* file : {"pelvorn.db", "pelvorn.db-wal"}) {
      std::ifstream in(dir / file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find("refused_"), std::string::npos) << c.what << ": " << file;
    }
    if (!c.before_kept && !c.restored_kept) {
      // Not written into: the next start refuses the empty file as it is.
      EXPECT_EQ(fs::file_size(path), 0u) << c.what;
      continue;
    }
    // The next start.
    auto next = open_database(path);
    ASSERT_TRUE(next) << c.what << ": " << format_storage_error(next.error());
    EXPECT_EQ(*get_meta(**next, "refused_one"), std::nullopt) << c.what;
    EXPECT_EQ(*get_meta(**next, "refused_two"), std::nullopt) << c.what;
    EXPECT_NE(*get_meta(**next, "live_collector"), std::optional<std::string>("2")) << c.what;
    if (c.before_kept) {
      EXPECT_EQ(*get_meta(**next, "before"), std::optional<std::string>("1")) << c.what;
    }
    if (c.restored_kept) {
      EXPECT_EQ(*get_meta(**next, c.restored_kept), std::optional<std::string>("1")) << c.what;
      EXPECT_EQ(*get_meta(**next, "before"), std::nullopt) << c.what << ": the old store's log was replayed";
    }
  }
}

TEST_F(MetaTest, AStoreFileReplacedUnderItsNameIsNoticedToo) {
  const auto path = dir_ / "pelvorn.db";
  std::filesystem::rename(path, dir_ / "moved.db");
  { std::ofstream(path) << "another file"; }
  auto r = upsert_meta(*store_, "k", "v");
  ASSERT_FALSE(r);
  EXPECT_NE(format_storage_error(r.error()).find("was deleted or replaced"), std::string::npos);
}
#endif

TEST_F(MetaTest, IsSeededOnlyForExactlyOne) {
  EXPECT_FALSE(*is_seeded(*store_));
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"01", false}, {" 1", false}, {"true", false},
                                                {"", false}, {"1 ", false}};
  for (const auto& [value, expected] : cases) {
    ASSERT_TRUE(upsert_meta(*store_, "seeded", value));
    EXPECT_EQ(*is_seeded(*store_), expected) << '"' << value << '"';
  }
}

TEST_F(MetaTest, EnsureDefaultNeverOverwrites) {
  ASSERT_TRUE(ensure_meta_default(*store_, "d", "default"));
  EXPECT_EQ(*get_meta(*store_, "d"), "default");
  ASSERT_TRUE(upsert_meta(*store_, "d", "user"));
  ASSERT_TRUE(ensure_meta_default(*store_, "d", "default"));
  EXPECT_EQ(*get_meta(*store_, "d"), "user");
}

TEST_F(MetaTest, StorageErrorTextForms) {
  EXPECT_EQ(format_storage_error(StorageError::sqlite("x")), "sqlite error: x");
  EXPECT_EQ(format_storage_error(StorageError::io("y")), "io error: y");
  EXPECT_EQ(format_storage_error(StorageError::json("z")), "json error: z");
}

TEST_F(MetaTest, WrongParameterCountIsASqliteError) {
  pelvorn::storage::with_raw_connection(*store_, [](Connection& c) {
    auto stmt = c.prepare("SELECT value FROM meta WHERE key = ?1");
    ASSERT_TRUE(stmt);
    auto r = query_single_text(*stmt, "a", "b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::Sqlite);
  });
}

TEST_F(MetaTest, ColumnReadsCheckTheStoredType) {
  pelvorn::storage::with_raw_connection(*store_, [](Connection& c) {
    auto stmt = c.prepare("SELECT 'text', 300, NULL, -1, 2.5");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_FALSE(stmt->get<std::int64_t>(0));           // text is not a number
    EXPECT_FALSE(stmt->get<std::string>(1));            // a number is not text
    EXPECT_FALSE(stmt->get<std::uint8_t>(1));           // 300 does not fit
    EXPECT_EQ(*stmt->get<std::uint16_t>(1), 300);
    EXPECT_FALSE(stmt->get<std::string>(2));            // NULL only into an optional
    EXPECT_EQ(*stmt->get<std::optional<std::string>>(2), std::nullopt);
    EXPECT_FALSE(stmt->get<std::uint32_t>(3));          // negative
    EXPECT_EQ(*stmt->get<double>(4), 2.5);
    EXPECT_FALSE(stmt->get<std::int64_t>(4));
  });
}

TEST_F(MetaTest, AbandonedTransactionRollsBack) {
  pelvorn::storage::with_raw_connection(*store_, [](Connection& c) {
    {
      auto tx = Transaction::begin(c);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(c.execute("INSERT INTO meta(key, value) VALUES(?1, ?2)", "tx", "v"));
    }
    {
      auto tx = Transaction::begin(c);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(c.execute("INSERT INTO meta(key, value) VALUES(?1, ?2)", "tx2", "v"));
      ASSERT_TRUE(tx->commit());
    }
  });
  EXPECT_EQ(*get_meta(*store_, "tx"), std::nullopt);
  EXPECT_EQ(*get_meta(*store_, "tx2"), "v");
}


// Statements are kept for reuse: one handed out again must not carry the
// previous use's position or bindings, and one in use is never handed out
// twice.
TEST_F(MetaTest, ReusedStatementsStartFresh) {
  ASSERT_TRUE(upsert_meta(*store_, "k1", "v1"));
  ASSERT_TRUE(upsert_meta(*store_, "k2", "v2"));
  ASSERT_TRUE(upsert_meta(*store_, "k3", "v3"));
  constexpr std::string_view kSql = "SELECT key FROM meta WHERE key IN ('k1', 'k2', ?1) ORDER BY key";
  pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) {
    {
      auto first = c.prepare(kSql);
      ASSERT_TRUE(first && first->bind_all("k1"));
      ASSERT_TRUE(*first->step());  // left on its first row
      auto second = c.prepare(kSql);  // the same text while the first is in use
      ASSERT_TRUE(second && second->bind_all("k3"));
      ASSERT_TRUE(*second->step());
      EXPECT_EQ(*second->get<std::string>(0), "k1");
      EXPECT_EQ(*first->get<std::string>(0), "k1");
      ASSERT_TRUE(*first->step());
      EXPECT_EQ(*first->get<std::string>(0), "k2");
    }
    auto again = c.prepare(kSql);  // unbound: ?1 is NULL, and it starts at the first row
    ASSERT_TRUE(again);
    std::vector<std::string> keys;
    while (*again->step()) keys.push_back(*again->get<std::string>(0));
    EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2"}));
  });
}

TEST_F(MetaTest, ManyDistinctTextsAndAStatementOutlivingItsConnection) {
  Statement kept;
  {
    auto conn = Connection::open(":memory:");
    ASSERT_TRUE(conn);
    for (int i = 0; i < 300; ++i) {
      auto stmt = conn->prepare("SELECT " + std::to_string(i));
      ASSERT_TRUE(stmt && *stmt->step());
      EXPECT_EQ(*stmt->get<std::int64_t>(0), i);
    }
    auto stmt = conn->prepare("SELECT 7");
    ASSERT_TRUE(stmt);
    kept = std::move(*stmt);
  }
  ASSERT_TRUE(*kept.step());
  EXPECT_EQ(*kept.get<std::int64_t>(0), 7);
}

}  // namespace
}  // namespace pelvorn::storage
