/*
 * Turns batches of new records into a raised overlay and a page event while the stored setting
 * allows it. The free functions and the monitor's GateNotifier all end in one template, which
 * reads the setting on the caller's thread, posts the window work and emits the records as JSON.
 * The emit does not wait for the posted raise.
 */
#include "notify/gate.hpp"

#include <string>

#include "core/json_writer.hpp"

namespace pelvorn::notify {

namespace {

// The rule both kinds share: gate, raise the overlay, tell the pages.
template <class Record>
void notify(const platform::AppHandle& app, storage::Storage& store, const std::vector<Record>& records,
            std::string_view event, const DelayedRun& later) {
  if (records.empty() || !notifications_enabled(store)) return;
  // Both are captured by copy, since the caller's references may be gone when the task runs.
  app->post([app, later] { (void)show_notification_overlay_later(app, later); });
  app->emit(event, to_json(records));
}

class GateNotifier final : public monitor::MonitorNotifier {
 public:
  GateNotifier(platform::AppHandle app, DelayedRun later) : app_(std::move(app)), later_(std::move(later)) {}
  void notify_security_alert(storage::Storage& store, const std::vector<SecurityAlert>& alerts) override {
    // Qualified, because the member of the same name would hide the free function.
    notify::notify_security_alert(app_, store, alerts, later_);
  }
  void notify_pending_asks(storage::Storage& store, const std::vector<PendingAsk>& asks) override {
    notify::notify_pending_asks(app_, store, asks, later_);
  }

 private:
  platform::AppHandle app_;
  DelayedRun later_;
};

}  // namespace

bool notifications_enabled(storage::Storage& store) {
  auto value = storage::get_meta(store, kNotificationsEnabledKey);
  // The outer layer is a read error, the inner one a missing key. Any stored text other than "1",
  // such as "true", means off.
  if (!value || !*value) return true;
  return **value == "1";
}

void notify_pending_asks(const platform::AppHandle& app, storage::Storage& store, const std::vector<PendingAsk>& asks,
                         const DelayedRun& later) {
  notify(app, store, asks, kAskPendingEvent, later);
}

void notify_security_alert(const platform::AppHandle& app, storage::Storage& store,
                           const std::vector<SecurityAlert>& alerts, const DelayedRun& later) {
  notify(app, store, alerts, kSecurityAlertEvent, later);
}

void emit_notifications_enabled_changed(platform::App& app, bool enabled) {
  app.emit(kNotificationsEnabledChangedEvent, enabled ? "true" : "false");
}

std::shared_ptr<monitor::MonitorNotifier> gate_notifier(platform::AppHandle app, DelayedRun later) {
  return std::make_shared<GateNotifier>(std::move(app), std::move(later));
}

}  // namespace pelvorn::notify
