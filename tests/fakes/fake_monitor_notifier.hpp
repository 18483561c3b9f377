#pragma once
// Records what the connection monitor hands to the notification code, in
// call order; safe to call from several threads.

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "monitor/connection_monitor.hpp"

namespace pelvorn::testing {

class FakeMonitorNotifier final : public monitor::MonitorNotifier {
 public:
  using Call = std::variant<std::vector<SecurityAlert>, std::vector<PendingAsk>>;

  void notify_security_alert(storage::Storage&, const std::vector<SecurityAlert>& alerts) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(alerts);
  }
  void notify_pending_asks(storage::Storage&, const std::vector<PendingAsk>& asks) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(asks);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Ids of every alert notified so far, over all calls.
  std::vector<std::string> alert_ids() const {
    std::vector<std::string> ids;
    for (const auto& call : calls()) {
      if (const auto* alerts = std::get_if<std::vector<SecurityAlert>>(&call)) {
        for (const auto& a : *alerts) ids.push_back(a.id);
      }
    }
    return ids;
  }
  std::vector<std::string> ask_ids() const {
    std::vector<std::string> ids;
    for (const auto& call : calls()) {
      if (const auto* asks = std::get_if<std::vector<PendingAsk>>(&call)) {
        for (const auto& a : *asks) ids.push_back(a.id);
      }
    }
    return ids;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace pelvorn::testing
