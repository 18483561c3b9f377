#pragma once
// The error of every store operation.

#include <expected>
#include <string>

namespace pelvorn::storage {

struct StorageError {
  enum class Kind { Sqlite, Io, Json };
  Kind kind;
  std::string message;

  static StorageError sqlite(std::string m) { return {Kind::Sqlite, std::move(m)}; }
  static StorageError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static StorageError json(std::string m) { return {Kind::Json, std::move(m)}; }

  bool operator==(const StorageError&) const = default;
};

// "sqlite error: {}", "io error: {}" or "json error: {}".
std::string format_storage_error(const StorageError& e);

template <class T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace pelvorn::storage
