#pragma once
// What the pages change of the notifications: the user's setting (from any
// thread), and opening the main window on the record behind a toast (main
// thread only).

#include <expected>
#include <functional>
#include <string>

#include "shell/main_window_visibility.hpp"
#include "shell/shell.hpp"
#include "records/alerts.hpp"
#include "storage/storage.hpp"

namespace pelvorn::notify {

inline constexpr std::string_view kOpenDetailEvent = "open-notification-detail";

// Writes the rule for the program's autostart entry by its stored setting;
// its result is not used.
using AutostartReconcile = std::function<void(storage::Storage& store)>;

// Stores "1" or "0" (a store error is the only failure, and then nothing
// else happens); switching on reconciles autostart, switching off hides
// the overlay (posted to the main thread); then every page hears of it.
// Gives the new setting.
std::expected<bool, std::string> set_notifications_enabled(const platform::AppHandle& app, storage::Storage& store,
                                                           bool enabled,
                                                           const AutostartReconcile& reconcile_autostart);

// Brings the main window forward and hands it the detail as
// "open-notification-detail"; the values are passed on as they are.
void open_notification_detail(platform::App& app, const NotificationDetail& detail,
                              const desktop::WidgetSync& sync_widget_windows);

}  // namespace pelvorn::notify
