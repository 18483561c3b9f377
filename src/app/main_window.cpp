/*
 * Keeps the program running in the tray when its main window is closed, and brings the window back
 * from there. A close request hides the window unless the update gate is set, and the tray's menu
 * and icon callbacks lead to show, hide and exit calls on the shell.
 */
#include "app/main_window.hpp"

#include "app/setup.hpp"

namespace pelvorn::app {

std::atomic<bool>& update_gate() {
  // Initialized once even when threads race for the first call; every caller gets the same flag.
  static std::atomic<bool> gate{false};
  return gate;
}

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested || window.label() != "main") return;
  // Comes before the gate is read, so both outcomes replace the shell's own close: exit with 0, or
  // a hide request for the window.
  event.prevent_close();
  if (update_gate().load()) {
    app.exit(0);
    return;
  }
  (void)window.hide();
}

void show_main_window(platform::App& app) {
  if (auto main = get_main_window(app)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
}

void on_tray_menu_event(platform::App& app, const std::string& item_id) {
  if (item_id == "tray_show") {
    show_main_window(app);
  } else if (item_id == "tray_hide") {
    hide_main_window(app);
  } else if (item_id == "tray_quit") {
    app.exit(0);
  } else if (item_id == "tray_exit_lockdown") {
    if (!app.state().contains("db")) {
      print_to_stderr("Pelvorn: database not ready for lockdown recovery");
      return;
    }
    print_to_stderr("Pelvorn: exit lockdown: the firewall policy is not part of this build yet");
  }
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  // Only the left button's release counts, so one press and release shows the window once.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::State::Up) {
    show_main_window(app);
  }
}

platform::ShellResult build_tray(platform::App& app, const std::optional<platform::Icon>& icon) {
  platform::TrayDefinition tray;
  tray.id = "pelvorn-tray";
  tray.tooltip = "Pelvorn \u2014 network visibility";
  tray.icon = icon;
  // Leaves the left click to `on_tray_icon_event`, which shows the window.
  tray.menu_on_left_click = false;
  tray.menu = {
      {"tray_show", "Show Pelvorn"},
      {"tray_hide", "Hide"},
      {"tray_exit_lockdown", "Exit lockdown (Allow all)"},
      {"tray_quit", "Quit Pelvorn"},
  };
  platform::App* a = &app;  // the shell outlives its tray
  tray.on_menu_event = [a](const std::string& id) { on_tray_menu_event(*a, id); };
  tray.on_icon_event = [a](const platform::TrayIconEvent& e) { on_tray_icon_event(*a, e); };
  return app.build_tray(std::move(tray));
}

}  // namespace pelvorn::app
