#pragma once
// A fresh store in a temporary folder, and raw SQL access for arranging rows
// that the store's own operations would not write.

#include <gtest/gtest.h>

#include <string_view>

#include "storage/raw_access.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace pelvorn::storage {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "pelvorn.db");
    ASSERT_TRUE(s) << format_storage_error(s.error());
    store_ = *s;
  }

  // Runs SQL directly on the connection, after what the passes held back
  // was written (so it sees the file as another program would); fails the
  // test on an error.
  void exec(std::string_view sql) {
    ASSERT_TRUE(flush_deferred_writes(*store_));
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << format_storage_error(r.error());
  }

  std::int64_t count(std::string_view sql) {
    auto r = pelvorn::storage::with_raw_connection(*store_, [&](Connection& c) { return query_count(c, sql); });
    EXPECT_TRUE(r) << format_storage_error(r.error());
    return r.value_or(-1);
  }

  pelvorn::testing::TempDir dir_;
  StorageHandle store_;
};

}  // namespace pelvorn::storage
