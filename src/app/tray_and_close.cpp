#include "app/tray_and_close.hpp"

#include <memory>

#include "app/setup.hpp"
#include "commands/dispatch.hpp"
#include "notify/overlay.hpp"

namespace pelvorn::app {

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
  // The toast overlay lives as long as the program: Alt+F4 on it (a click
  // on a toast makes it the active window) only hides it.
  if (window.label() == notify::kOverlayLabel) {
    event.prevent_close();
    (void)window.hide();
    return;
  }
  if (window.label() != "main") return;
  event.prevent_close();
  if (commands::update_gate().load()) {
    app.exit(0);
    return;
  }
  (void)window.hide();
}

void on_tray_menu_event(platform::App& app, const TrayActions& actions, std::string_view item_id) {
  if (item_id == "tray_show") {
    show_main_window(app, actions.sync_widget_windows);
  } else if (item_id == "tray_hide") {
    hide_main_window(app);
  } else if (item_id == "tray_quit") {
    app.exit(0);
  } else if (item_id == "tray_exit_lockdown") {
    exit_lockdown_from_tray(app, actions);
  }
}

void exit_lockdown_from_tray(platform::App& app, const TrayActions& actions) {
  auto db = app.state().get<storage::Storage>("db");
  if (!db) {
    actions.print("Pelvorn: database not ready for lockdown recovery");
    return;
  }
  // The store's part runs on the command thread when it is at hand, behind
  // the commands before it; the sync then runs on the firewall's own
  // worker, and the window is shown from the main loop once it has.
  auto queue = app.state().get<commands::CommandQueue>(commands::kCommandQueueState);
  LockdownDone done = [&app, print = actions.print,
                       sync = actions.sync_widget_windows](std::expected<FirewallSyncResult, std::string> result) {
    if (!result) {
      print("Pelvorn: exit lockdown: " + result.error());
      return;
    }
    print("Pelvorn: lockdown exited \u2014 " + result->message);
    app.post([&app, sync] { show_main_window(app, sync); });
  };
  const auto exit_lockdown = [leave = actions.exit_lockdown, db, done] { leave(db, done); };
  if (!queue) {
    exit_lockdown();
  } else if (!queue->run_in_order(exit_lockdown)) {
    actions.print("Pelvorn: exit lockdown: the command thread could not be started");
  }
}

void on_tray_icon_event(platform::App& app, const TrayActions& actions, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::State::Up) {
    show_main_window(app, actions.sync_widget_windows);
  }
}

platform::ShellResult build_tray(platform::App& app, const std::optional<platform::Icon>& icon, TrayActions actions) {
  platform::TrayDefinition tray;
  tray.id = "pelvorn-tray";
  tray.tooltip = "Pelvorn \u2014 network visibility";
  tray.icon = icon;
  tray.menu_on_left_click = false;
  tray.menu = {
      {"tray_show", "Show Pelvorn"},
      {"tray_hide", "Hide"},
      {"tray_exit_lockdown", "Exit lockdown (Allow all)"},
      {"tray_quit", "Quit Pelvorn"},
  };
  // The shell outlives its tray; the handlers share one copy of the actions.
  platform::App* a = &app;
  auto shared = std::make_shared<const TrayActions>(std::move(actions));
  tray.on_menu_event = [a, shared](const std::string& id) { on_tray_menu_event(*a, *shared, id); };
  tray.on_icon_event = [a, shared](const platform::TrayIconEvent& e) { on_tray_icon_event(*a, *shared, e); };
  return app.build_tray(std::move(tray));
}

}  // namespace pelvorn::app
