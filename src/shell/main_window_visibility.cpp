/*
 * Looks the main window up by label on each call instead of keeping a handle, and passes over a
 * missing one.
 */
#include "shell/main_window_visibility.hpp"

namespace pelvorn::desktop {

platform::WindowHandle get_main_window(platform::App& app) { return app.get_window(kMainLabel); }

void hide_main_window(platform::App& app) {
  if (auto main = get_main_window(app)) (void)main->hide();
}

void show_main_window(platform::App& app, const WidgetSync& sync_widget_windows) {
  if (auto main = get_main_window(app)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
  // Runs even without a main window; calling an empty std::function would throw.
  if (sync_widget_windows) (void)sync_widget_windows(app);
}

}  // namespace pelvorn::desktop
