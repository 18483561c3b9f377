#pragma once
// One window of the GTK shell: a GtkWindow holding one WebKitWebView.
// Sizes given to it are logical pixels, positions and sizes read from it
// physical ones (GTK's logical pixels times the window's scale).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

#include "shell/shell.hpp"
#include "shell/linux/support.hpp"
#include "shell/window_commands.hpp"

namespace pelvorn::shell::gtk {

using platform::ShellResult;

class GtkApp;

class GtkWindowImpl final : public platform::Window {
 public:
  GtkWindowImpl(GtkApp* app, platform::WindowDefinition def) : app_(app), def_(std::move(def)), label_(def_.label) {}
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }

  ShellResult show() override {
    if (!alive()) return gone();
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }
  ShellResult hide() override {
    if (!alive()) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  ShellResult unminimize() override {
    if (!alive()) return gone();
    gtk_window_deiconify(window_);
    return {};
  }
  ShellResult set_focus() override {
    if (!alive()) return gone();
    gtk_window_present(window_);
    return {};
  }
  ShellResult close() override {
    if (!alive()) return gone();
    gtk_window_close(window_);
    return {};
  }
  ShellResult set_size(platform::LogicalSize size) override {
    if (!alive()) return gone();
    const int w = std::max(1, round_to_i32(size.width)), h = std::max(1, round_to_i32(size.height));
    if (fixed_size_ || !gtk_window_get_resizable(window_)) {
      // GTK keeps a fixed-size window at its content's natural size, which
      // does not shrink: the window is made resizable to exactly this size.
      GdkGeometry hints{};
      hints.min_width = hints.max_width = w;
      hints.min_height = hints.max_height = h;
      gtk_window_set_resizable(window_, TRUE);
      gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      fixed_size_ = true;
    }
    gtk_window_resize(window_, w, h);
    return {};
  }
  ShellResult set_position(platform::PhysicalPosition p) override {
    if (!alive()) return gone();
    const int s = scale();
    gtk_window_move(window_, p.x / s, p.y / s);
    return {};
  }
  ShellResult set_shadow(bool) override {
    // GTK draws no shadow around an undecorated X11 window; nothing to change.
    if (!alive()) return gone();
    return {};
  }
  ShellResult set_always_on_top(bool on) override {
    if (!alive()) return gone();
    gtk_window_set_keep_above(window_, on);
    keep_above_ = on;
    return {};
  }
  ShellResult set_ignore_cursor_events(bool ignore) override {
    if (!alive()) return gone();
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
    }
    return {};
  }
  ShellResult set_icon(const platform::Icon& icon) override {
    if (!alive()) return gone();
    GdkPixbuf* pb = pixbuf_from_icon(icon);
    if (!pb) return std::unexpected(std::string("icon: not a complete RGBA image"));
    gtk_window_set_icon(window_, pb);
    g_object_unref(pb);
    return {};
  }
  std::expected<bool, std::string> is_visible() override {
    if (!alive()) return std::unexpected(gone().error());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  std::expected<platform::PhysicalPosition, std::string> outer_position() override {
    if (!alive()) return std::unexpected(gone().error());
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int s = scale();
    return platform::PhysicalPosition{x * s, y * s};
  }
  std::expected<platform::PhysicalSize, std::string> inner_size() override {
    if (!alive()) return std::unexpected(gone().error());
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    const int s = scale();
    return platform::PhysicalSize{static_cast<std::uint32_t>(std::max(0, a.width) * s),
                                  static_cast<std::uint32_t>(std::max(0, a.height) * s)};
  }
  std::expected<double, std::string> scale_factor() override {
    if (!alive()) return std::unexpected(gone().error());
    return scale();
  }
  std::expected<std::optional<platform::Monitor>, std::string> current_monitor() override {
    if (!alive()) return std::unexpected(gone().error());
    GdkMonitor* m = monitor();
    if (!m) return std::optional<platform::Monitor>{};
    return std::optional<platform::Monitor>{to_monitor(m)};
  }

  GdkMonitor* monitor() const {
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    return gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // Set up by GtkApp::create_window; cleared when GTK destroys the window.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkApp* app_;
  // GTK cannot be asked back whether keep-above was requested (only the
  // window manager's state says whether it took effect).
  bool keep_above_ = false;
  // Created not resizable: sized through min = max geometry hints since.
  bool fixed_size_ = false;
  const platform::WindowDefinition def_;

 private:
  static ShellResult gone() { return std::unexpected(std::string("the window is closed")); }
  std::string label_;
};

}  // namespace pelvorn::shell::gtk
