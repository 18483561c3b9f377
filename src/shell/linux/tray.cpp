// The tray on Linux: an indicator of libayatana-appindicator3 with the
// definition's icon (written to an icon folder of ours), tooltip and menu.

#include <unistd.h>

#include <filesystem>

#include "platform/paths.hpp"
#include "shell/linux/app.hpp"

namespace pelvorn::shell::gtk {

namespace {

struct MenuItemData {
  platform::TrayDefinition* tray;
  std::string id;
};

}  // namespace

ShellResult GtkApp::build_tray(platform::TrayDefinition tray) {
  if (indicator_) return std::unexpected(std::string("tray: the tray icon exists already"));
  tray_ = std::make_unique<platform::TrayDefinition>(std::move(tray));

  // The indicator takes its picture from a file in an icon folder of ours.
  std::string icon_name = "pelvorn";
  std::filesystem::path icon_dir;
  if (tray_->icon) {
    const char* runtime = g_get_user_runtime_dir();
    icon_dir = std::filesystem::path(runtime ? runtime : platform::temp_dir().c_str()) /
               ("pelvorn-tray-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    GdkPixbuf* pb = pixbuf_from_icon(*tray_->icon);
    if (!pb) return std::unexpected(std::string("tray: the icon is not a complete RGBA image"));
    icon_name = tray_->id;
    const std::string file = (icon_dir / (icon_name + ".png")).string();
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
    g_object_unref(pb);
    if (!saved) {
      std::string text = take_error_message(error);
      return std::unexpected("tray: icon: " + text);
    }
  }

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& item : tray_->menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    auto* data = new MenuItemData{tray_.get(), item.id};
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* d = static_cast<MenuItemData*>(p);
          if (d->tray->on_menu_event) d->tray->on_menu_event(d->id);
        }),
        data, [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    if (!first) first = entry;
  }
  gtk_widget_show_all(menu);

  indicator_ = app_indicator_new(tray_->id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return std::unexpected(std::string("tray: cannot create the indicator"));
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  app_indicator_set_icon_full(indicator_, icon_name.c_str(), tray_->tooltip.c_str());
  app_indicator_set_title(indicator_, tray_->tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // Indicators open their menu on a click; the first item (showing the
  // window) takes the secondary activation where the host offers one.
  if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace pelvorn::shell::gtk
