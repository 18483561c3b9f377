#pragma once
// The helper's system service as the launcher sees it: a state the test
// sets, each call recorded, each operation able to fail. Starting (or
// creating) the service brings the fake helper up when `start_brings_helper`
// is set.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_helper_pipe.hpp"
#include "platform/service_manager.hpp"

namespace pelvorn::testing {

class FakeServiceManager final : public platform::ServiceManager {
 public:
  explicit FakeServiceManager(FakeHelperPipe& helper) : helper_(helper) {}

  std::expected<platform::ServiceState, std::string> state = platform::ServiceState::NotInstalled;
  std::optional<std::string> start_error, create_error, remove_error;
  bool start_brings_helper = true;
  // When set, answers the queries instead of `state`.
  std::function<std::expected<platform::ServiceState, std::string>()> on_query;
  int queries = 0;
  std::vector<std::string> calls;

  std::expected<void, std::string> create(const std::filesystem::path& exe) override {
    calls.push_back("create " + exe.filename().string());
    if (create_error) return std::unexpected(*create_error);
    state = platform::ServiceState::Running;
    if (start_brings_helper) helper_.running = true;
    return {};
  }
  std::expected<void, std::string> start() override {
    calls.emplace_back("start");
    if (start_error) return std::unexpected(*start_error);
    if (start_brings_helper) helper_.running = true;
    return {};
  }
  std::expected<void, std::string> stop() override { return {}; }
  std::expected<void, std::string> remove() override {
    calls.emplace_back("remove");
    if (remove_error) return std::unexpected(*remove_error);
    return {};
  }
  std::expected<platform::ServiceState, std::string> query() override {
    ++queries;
    return on_query ? on_query() : state;
  }
  std::expected<void, std::string> run_dispatcher(platform::ServiceBody&) override { return {}; }

 private:
  FakeHelperPipe& helper_;
};

}  // namespace pelvorn::testing
