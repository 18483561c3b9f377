#pragma once
// A reverse resolver that answers from a table of dotted addresses and
// records the addresses it was asked about.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resolver.hpp"

namespace pelvorn::testing {

class FakeResolver final : public platform::HostNameResolver {
 public:
  void answer(const std::string& dotted, std::string name) {
    std::lock_guard lock(mutex_);
    names_[dotted] = std::move(name);
  }

  std::optional<std::string> host_name_of(const platform::Ipv4Bytes& a) override {
    const std::string dotted = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                               std::to_string(a[3]);
    std::lock_guard lock(mutex_);
    asked_.push_back(dotted);
    const auto it = names_.find(dotted);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> names_;
  std::vector<std::string> asked_;
};

}  // namespace pelvorn::testing
