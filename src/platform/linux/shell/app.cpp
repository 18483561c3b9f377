// The GTK shell's application object: windows by label, monitors, the
// main-thread queue, events to the pages, the native answers of the shell's
// commands, and run_shell of the Linux build.

#include "platform/linux/shell/app.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/paths.hpp"
#include "shell/page_bridge.hpp"

namespace pelvorn::shell::gtk {

namespace {

using nlohmann::json;

platform::ShellResult gone() { return std::unexpected(std::string("the window is closed")); }

GtkWindowImpl* live(platform::Window& window) {
  auto* w = dynamic_cast<GtkWindowImpl*>(&window);
  return w && w->alive() ? w : nullptr;
}

// The pointer's first button, as the X server has it now.
bool primary_button_held(GtkWindowImpl& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk()));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(w.gtk())));
  if (!pointer || !root) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// The application whose loop runs now, for the display's end.
GtkApp* running = nullptr;

// The X server went away (the session's end often closes the display
// before any signal arrives): nothing of the display can be used any more,
// and Xlib ends the process once this returns, so what the program does
// before its exit runs here, and the process ends.
int display_lost(Display*) {
  std::fputs("Pelvorn: the display closed; Pelvorn ends\n", stderr);
  if (running) running->before_exit_now();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void GtkApp::before_exit_now() {
  if (config_.before_exit) config_.before_exit(shared_from_this());
}

GtkApp::GtkApp(platform::ShellConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {}

GtkApp::~GtkApp() {
  if (context_) g_object_unref(context_);
}

bool GtkApp::init(std::string& error) {
  context_ = webkit_web_context_new();
  if (!context_) {
    error = "cannot create the web context";
    return false;
  }
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  return true;
}

void GtkApp::destroy_all_windows() {
  tearing_down_ = true;
  auto all = windows_;
  for (auto& [label, w] : all) {
    if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  }
  windows_.clear();
}

void GtkApp::shut_down() {
  destroy_all_windows();
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
}

int GtkApp::run_loop() {
  // A stop asked of the program from outside (the session's end, a service
  // manager, a terminal) ends the loop as "Quit Pelvorn" does, so that what
  // the program does before its exit runs.
  std::vector<guint> stops;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    stops.push_back(g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr));
  }
  // The display's end too: GDK's own handler would end the process at once.
  running = this;
  XIOErrorHandler previous = nullptr;
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display && GDK_IS_X11_DISPLAY(display);
  if (x11) previous = XSetIOErrorHandler(display_lost);
  gtk_main();
  if (x11) XSetIOErrorHandler(previous);
  running = nullptr;
  for (const guint stop : stops) g_source_remove(stop);
  return exit_code_.load();
}

std::shared_ptr<GtkWindowImpl> GtkApp::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<std::filesystem::path, std::string> GtkApp::app_data_dir() { return platform::app_data_dir(); }

std::vector<platform::WindowHandle> GtkApp::windows() {
  std::vector<platform::WindowHandle> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::expected<std::optional<platform::Monitor>, std::string> GtkApp::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("no display"));
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) return std::optional<platform::Monitor>{};
  return std::optional<platform::Monitor>{to_monitor(m)};
}

std::vector<platform::Monitor> GtkApp::available_monitors() {
  std::vector<platform::Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
  }
  return out;
}

void GtkApp::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (schedule) {
    // The shell (and so this object) lives until the process ends.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain_queue, this, nullptr);
  }
}

gboolean GtkApp::drain_queue(gpointer self_ptr) {
  auto* self = static_cast<GtkApp*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex_);
    batch.swap(self->queue_);
    self->drain_scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GtkApp::emit(std::string_view event, std::string payload_json) { emit_to(std::nullopt, event, payload_json); }

void GtkApp::emit_to(const std::string& label, std::string_view event, std::string payload_json) {
  emit_to(std::optional<std::string>(label), event, payload_json);
}

void GtkApp::emit_to(std::optional<std::string> target, std::string_view event, const std::string& payload_json) {
  const json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    log_line("Pelvorn: event " + std::string(event) + " dropped: its payload is not JSON");
    return;
  }
  std::string script = event_script(event, dump_json(payload));
  post([self = shared_from_this(), target = std::move(target), script = std::move(script)] {
    for (auto& [label, w] : self->windows_) {
      if (target && *target != label) continue;
      if (!w->alive()) continue;
      const char* uri = webkit_web_view_get_uri(w->view());
      if (!uri || !is_app_page(uri)) continue;
      webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void GtkApp::exit(int code) {
  exit_code_.store(code);
  post([] { gtk_main_quit(); });
}

platform::ShellResult GtkApp::open_url(std::string_view url) {
  if (!platform::open_url_allowed(url)) return std::unexpected("opening " + std::string(url) + " is not allowed");
  GError* error = nullptr;
  const std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string text = take_error_message(error);
    return std::unexpected("open " + u + ": " + text);
  }
  return {};
}

void GtkApp::forget(GtkWindowImpl* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.get() == window) {
      windows_.erase(it);
      break;
    }
  }
  if (windows_.empty() && !tearing_down_) gtk_main_quit();
}

platform::WindowHandle GtkApp::live_window(std::string_view label) {
  auto w = find(label);
  return w && w->alive() ? w : nullptr;
}

std::expected<NativeWindowState, std::string> GtkApp::native_state(platform::Window& window) {
  GtkWindowImpl* w = live(window);
  if (!w) return std::unexpected(gone().error());
  GtkWindow* gw = w->gtk();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  const int scale = w->scale();
  NativeWindowState s;
  s.maximized = gtk_window_is_maximized(gw) != FALSE;
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.focused = gtk_window_is_active(gw) != FALSE;
  s.decorated = gtk_window_get_decorated(gw) != FALSE;
  s.resizable = gtk_window_get_resizable(gw) != FALSE && !w->fixed_size_;
  s.always_on_top = w->keep_above_;
  s.closable = gtk_window_get_deletable(gw) != FALSE;
  s.maximizable = w->def_.maximizable && s.resizable;
  s.minimizable = w->def_.minimizable;
  s.enabled = gtk_widget_get_sensitive(GTK_WIDGET(gw)) != FALSE;
  if (const char* title = gtk_window_get_title(gw)) s.title = title;
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  int x = 0, y = 0;
  if (gdk && gtk_widget_get_visible(GTK_WIDGET(gw))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    width = std::max(width, frame.width);
    height = std::max(height, frame.height);
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(gw, &x, &y);
  }
  s.outer_size = {static_cast<std::uint32_t>(std::max(0, width) * scale),
                  static_cast<std::uint32_t>(std::max(0, height) * scale)};
  s.inner_position = {x * scale, y * scale};
  return s;
}

platform::ShellResult GtkApp::minimize(platform::Window& window) {
  GtkWindowImpl* w = live(window);
  if (!w) return gone();
  gtk_window_iconify(w->gtk());
  return {};
}

platform::ShellResult GtkApp::maximize(platform::Window& window) {
  GtkWindowImpl* w = live(window);
  if (!w) return gone();
  gtk_window_maximize(w->gtk());  // a hidden window shows maximized
  return {};
}

platform::ShellResult GtkApp::unmaximize(platform::Window& window) {
  GtkWindowImpl* w = live(window);
  if (!w) return gone();
  gtk_window_unmaximize(w->gtk());
  return {};
}

platform::ShellResult GtkApp::start_dragging(platform::Window& window) {
  GtkWindowImpl* w = live(window);
  if (!w) return gone();
  GtkWindow* gw = w->gtk();
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(gw)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("no pointer"));
  // The request was posted, so the button may be up already (a click, a
  // tap): a move begun now would follow the pointer with no button down.
  // Then nothing moves, and the page hears at once that the move is over.
  if (!primary_button_held(*w)) {
    emit_to(w->label(), kDragEndedEvent, "null");
    return {};
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
  // The window manager moves the window and tells nobody when it is done:
  // the move ends when the button is up again.
  struct Watch {
    std::weak_ptr<GtkApp> app;
    std::string label;
    int ticks = 0;
  };
  constexpr guint kEveryMs = 40;
  constexpr int kAtMostTicks = 10 * 60 * 1000 / kEveryMs;  // ten minutes
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kEveryMs,
      +[](gpointer p) -> gboolean {
        auto* watch = static_cast<Watch*>(p);
        auto app = watch->app.lock();
        auto w = app ? app->find(watch->label) : nullptr;
        if (!w || !w->alive()) return G_SOURCE_REMOVE;
        if (primary_button_held(*w) && ++watch->ticks < kAtMostTicks) return G_SOURCE_CONTINUE;
        app->emit_to(watch->label, kDragEndedEvent, "null");
        return G_SOURCE_REMOVE;
      },
      new Watch{weak_from_this(), w->label()}, +[](gpointer p) { delete static_cast<Watch*>(p); });
  return {};
}

std::expected<platform::PhysicalPosition, std::string> GtkApp::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("no pointer"));
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  // GTK counts in the screen's scaled pixels.
  const int scale = screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
  return platform::PhysicalPosition{x * scale, y * scale};
}

std::string GtkApp::engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void set_engine_environment() {
  // WebKit's system memory-pressure monitor reads /proc/meminfo and the
  // cgroup files every 5 s on a thread of this process, for ever, so that
  // the web processes drop their caches when the machine runs short of
  // memory. The program's pages are small and sit hidden in the tray most
  // of the time: not worth a wake-up every 5 s (nor a quarter of what the
  // program spends at rest). Set before any other thread runs and before
  // the first web process starts the monitor; a value the user set stays.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The script engine marks its heap with a helper thread per core. The
  // pages' heaps are a few megabytes, and every collection of the hidden
  // page woke all the helpers: about 5 wake-ups a second more at rest in
  // the minutes a collection fell in. One marker (the collecting thread
  // itself) is enough for heaps this small. The web processes take the
  // setting from this process's environment; a value the user set stays.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  // The pages are flat panels whose content changes every few seconds.
  // Composited, the web process draws the whole window about 20 times a
  // second even on an idle page, and on a software GL (llvmpipe: desktops
  // without a driver, virtual machines) each frame wakes a raster thread
  // per core: 185 of the 205 wake-ups a second and 2.6 % of a core on an
  // idle Dashboard. The GL also compiles its shaders on the first start,
  // seconds of a blank window. Painted without compositing, a page draws
  // what changed when it changes (13 wake-ups a second, 0.7 % of a core,
  // the same run) and the first start shows the page as soon as later
  // ones. Composited, a view also leaves unpainted, for good, what another
  // window uncovers on an X server without a compositing manager (a widget
  // moved off the main window, the hidden toast overlay): the X server
  // clears the area to the window's ground and asks for it again, and the
  // view has no picture to give; painted without compositing, it draws the
  // area at once. (The settings' acceleration policy "never" leaves this
  // engine's views unpainted; the engine's own switch does not.) A value
  // the user set stays.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace pelvorn::shell::gtk

namespace pelvorn::platform {

std::expected<ShellExit, ShellFailure> run_shell(ShellConfig config) {
  // X11 keeps window placement in the program's hands (the overlay and the
  // widgets position themselves).
  gdk_set_allowed_backends("x11,*");
  g_set_prgname(config.identifier.empty() ? "pelvorn" : config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  shell::gtk::set_engine_environment();
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, "cannot open the display"});
  }

  auto app = std::make_shared<shell::gtk::GtkApp>(std::move(config));
  std::string error;
  if (!app->init(error)) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, error});
  return shell::run_start_sequence(app, *app, app->config());
}

}  // namespace pelvorn::platform
