#pragma once
// For tests and benchmarks only: the store's connection itself, to seed a
// file or look at it by hand, past the store's doors (storage.hpp). Nothing
// in src/ includes this.

#include <utility>

#include "storage/storage.hpp"

namespace pelvorn::storage {

struct RawAccess {
  template <class F>
  static auto with_connection(Storage& store, F&& f) {
    return store.with_connection(std::forward<F>(f));
  }
};

// Runs f(Connection&) under the store lock, as the store's own operations do.
template <class F>
auto with_raw_connection(Storage& store, F&& f) {
  return RawAccess::with_connection(store, std::forward<F>(f));
}

}  // namespace pelvorn::storage
