/*
 * Each operation first logs its name in ops, then looks that name up in fail, and touches value
 * only when no error is planned there. A failed call is therefore still logged and leaves the
 * entry as it was.
 */
#pragma once
// An autostart entry kept in memory, with every operation recorded and each
// one able to fail.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace pelvorn::testing {

class FakeAutostartEntry final : public platform::AutostartEntry {
 public:
  std::expected<std::string, std::string> read() override {
    ops.push_back("read");
    if (auto e = failure("read")) return std::unexpected(*e);
    // An empty optional means no entry exists, reported as the kAutostartNotSet error; a stored
    // empty string is still returned as a value.
    if (!value) return std::unexpected(std::string(platform::kAutostartNotSet));
    return *value;
  }
  std::expected<void, std::string> write(std::string_view command) override {
    ops.push_back("write");
    if (auto e = failure("write")) return std::unexpected(*e);
    value = std::string(command);
    return {};
  }
  std::expected<void, std::string> remove() override {
    ops.push_back("remove");
    if (auto e = failure("remove")) return std::unexpected(*e);
    value.reset();
    return {};
  }

  std::optional<std::string> value;
  std::vector<std::string> ops;
  std::map<std::string, std::string> fail;  // operation -> its error

 private:
  std::optional<std::string> failure(const std::string& op) const {
    auto it = fail.find(op);
    return it == fail.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace pelvorn::testing
