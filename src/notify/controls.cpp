/*
 * Stores the user's notification switch, then acts on it and announces it, and opens the main
 * window on a chosen record.
 */
#include "notify/controls.hpp"

#include "core/json_writer.hpp"
#include "notify/gate.hpp"
#include "notify/overlay.hpp"
#include "storage/storage_error.hpp"

namespace pelvorn::notify {

std::expected<bool, std::string> set_notifications_enabled(const platform::AppHandle& app, storage::Storage& store,
                                                           bool enabled,
                                                           const AutostartReconcile& reconcile_autostart) {
  if (auto stored = storage::upsert_meta(store, kNotificationsEnabledKey, enabled ? "1" : "0"); !stored) {
    return std::unexpected(storage::format_storage_error(stored.error()));
  }
  if (enabled) {
    // An empty std::function would throw when called, so a caller may pass none.
    if (reconcile_autostart) reconcile_autostart(store);
  } else {
    // Count 0 also counts as a hide, which makes a second raise still waiting out its delay do
    // nothing.
    app->post([app] { (void)show_notification_overlay(*app, 0, std::nullopt); });
  }
  emit_notifications_enabled_changed(*app, enabled);
  return enabled;
}

void open_notification_detail(platform::App& app, const NotificationDetail& detail,
                              const desktop::WidgetSync& sync_widget_windows) {
  desktop::show_main_window(app, sync_widget_windows);
  app.emit(kOpenDetailEvent, to_json(detail));
}

}  // namespace pelvorn::notify
