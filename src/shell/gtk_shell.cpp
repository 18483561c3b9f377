// The webview shell on GTK 3 + WebKitGTK 4.1, with the tray through
// libayatana-appindicator3. Every GTK and WebKit call runs on the main
// thread; other threads reach it through App::post.

#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/paths.hpp"
#include "shell/assets.hpp"
#include "shell/page_bridge.hpp"

namespace pelvorn::shell {

namespace {

using nlohmann::json;
using platform::ShellResult;

std::string dump_json(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// Quotes and escapes the text as a JSON string, so it can be spliced into a body built by hand, as
// make_responder does.
std::string json_text(std::string_view s) { return dump_json(json(std::string(s))); }

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Rounds to the nearest whole number, halves away from zero, saturating.
std::int32_t to_i32(double v) {
  // Only NaN differs from itself. It has to leave here, since neither range check below would
  // catch it.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  // The range checks come before the cast, because casting an out-of-range double is undefined.
  // 2.5 gives 3, -2.5 gives -3 and 3e9 gives 2147483647.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// GDK reports application pixels while the platform types hold physical ones, so position and size
// are multiplied by the scale. At scale 2, a 1280 x 720 area at x 1280 becomes 2560 x 1440 at x
// 2560. A negative size is raised to 0 first, as the unsigned cast would wrap it to a huge value.
platform::PhysicalRect physical_rect(const GdkRectangle& r, int scale) {
  return {{r.x * scale, r.y * scale},
          {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
           static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
}

platform::Monitor to_monitor(GdkMonitor* m) {
  platform::Monitor out;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  out.bounds = physical_rect(geometry, scale);
  out.work_area = physical_rect(work, scale);
  out.scale_factor = scale;
  // GDK may know no model name; the name then keeps its default value.
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  return out;
}

// Puts position and size of the full bounds at the top level and repeats the same shape for the
// work area under "workArea".
json monitor_json(const platform::Monitor& m) {
  auto rect = [](const platform::PhysicalRect& r) {
    return json{{"position", {{"x", r.position.x}, {"y", r.position.y}}},
                {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
  };
  json j = rect(m.bounds);
  j["name"] = m.name;
  j["workArea"] = rect(m.work_area);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

// Returns a new reference that the caller must release, or null when a side is 0 or the byte count
// is not width * height * 4. A 32 x 32 icon needs exactly 4096 bytes; with fewer, GDK would read
// past the end of the data.
GdkPixbuf* pixbuf_from_icon(const platform::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon afterwards. The
  // pixbuf holds its own reference to the bytes, so the local one can go.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

class GtkApp;

// Wraps one top-level window and its web view. Handles are shared pointers, so the wrapper can
// outlive the GTK window: on_destroy clears the raw pointers, and from then on the overridden
// operations other than label() return the gone() error. monitor() and scale() do not check, so
// their callers must.
class GtkWindowImpl final : public platform::Window {
 public:
  GtkWindowImpl(GtkApp* app, std::string label) : app_(app), label_(std::move(label)) {}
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
  // Goes through the delete-event signal like the title bar's button, so on_delete_event can still
  // let the program prevent it. Success means that closing was requested, not that the window is
  // gone.
  ShellResult close() override {
    if (!alive()) return gone();
    gtk_window_close(window_);
    return {};
  }
  ShellResult set_size(platform::LogicalSize size) override {
    if (!alive()) return gone();
    // GTK accepts no size below 1, so zero and negative values are raised to it.
    const int w = std::max(1, to_i32(size.width)), h = std::max(1, to_i32(size.height));
    // After the first call the window counts as resizable to GTK, so fixed_size_ has to lead later
    // calls here too. Otherwise the old min = max hints would hold the window at its previous
    // size.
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
    // The position arrives in physical pixels and GTK wants application pixels. The integer
    // division drops the fraction: at scale 2, x 301 moves the window to 150, which outer_position
    // reports as 300.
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
    // This is the request, which window_facts reports. The is_always_on_top command reads the
    // window manager's state, so the two can differ.
    keep_above_ = on;
    return {};
  }
  ShellResult set_ignore_cursor_events(bool ignore) override {
    if (!alive()) return gone();
    if (ignore) {
      // With an empty input shape no part of the window takes the pointer, and clicks go to
      // whatever lies beneath. GTK keeps its own copy of the region.
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), empty);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the shape, so the whole window takes input again.
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
    }
    return {};
  }
  ShellResult set_icon(const platform::Icon& icon) override {
    if (!alive()) return gone();
    GdkPixbuf* pb = pixbuf_from_icon(icon);
    if (!pb) return std::unexpected(std::string("icon: not a complete RGBA image"));
    // The window takes its own reference to the picture, so the local one is released right after.
    gtk_window_set_icon(window_, pb);
    g_object_unref(pb);
    return {};
  }
  std::expected<bool, std::string> is_visible() override {
    if (!alive()) return std::unexpected(gone().error());
    // This is GTK's visible flag: a minimized or fully covered window still counts as visible.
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
    // Measures the web view and not the window, which gives the page area. The allocation means
    // little until GTK has laid the view out.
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
    // An empty optional inside a success means that no monitor was found, as opposed to the error
    // for a closed window.
    if (!m) return std::optional<platform::Monitor>{};
    return std::optional<platform::Monitor>{to_monitor(m)};
  }

  GdkMonitor* monitor() const {
    // The monitor is looked up through the GdkWindow, which exists only once the widget is
    // realized. Realizing here makes the lookup work for a window that was never shown.
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    return gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
  }
  // The lower bound of 1 keeps the division in set_position away from zero.
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // Set up by GtkApp::create_window; cleared when GTK destroys the window.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // An owned reference, released in on_destroy; the view holds one of its own.
  WebKitUserContentManager* content_ = nullptr;
  // Not owned. The app holds the windows, and it must still exist whenever a signal handler runs.
  GtkApp* app_;
  // GTK cannot be asked back whether keep-above was requested (only the
  // window manager's state says whether it took effect).
  bool keep_above_ = false;
  // Created not resizable: sized through min = max geometry hints since.
  bool fixed_size_ = false;

 private:
  static ShellResult gone() { return std::unexpected(std::string("the window is closed")); }
  std::string label_;
};

// Owns the windows, the web context, the tray and the task queue. windows_ has no lock and belongs
// to the main thread; post, exit and emit can be called from other threads because their window
// work runs in a posted task. The object must be held by a shared_ptr, since emit_to and
// handle_message call shared_from_this.
class GtkApp final : public platform::App, public std::enable_shared_from_this<GtkApp> {
 public:
  // The constructing thread is taken to be the main thread, so the app has to be created on the
  // thread that will run gtk_main.
  explicit GtkApp(platform::ShellConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {}

  ~GtkApp() override {
    if (context_) g_object_unref(context_);
  }

  bool init(std::string& error);
  void destroy_all_windows();
  int exit_code() const { return exit_code_.load(); }
  const platform::ShellConfig& config() const { return config_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  std::expected<std::filesystem::path, std::string> app_data_dir() override { return platform::app_data_dir(); }

  platform::WindowHandle get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  // The same lookup as get_window, but it keeps the concrete type for code that needs the GTK and
  // WebKit pointers.
  std::shared_ptr<GtkWindowImpl> find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<platform::WindowHandle> windows() override {
    std::vector<platform::WindowHandle> out;
    // The list holds its own references, so a caller can close windows while walking it.
    for (auto& [label, w] : windows_) out.push_back(w);
    return out;
  }
  std::expected<platform::WindowHandle, std::string> create_window(const platform::WindowDefinition& def) override;

  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("no display"));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<platform::Monitor>{};
    return std::optional<platform::Monitor>{to_monitor(m)};
  }
  std::vector<platform::Monitor> available_monitors() override {
    std::vector<platform::Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  // Queues a task for the main loop. Only the call that finds no drain pending schedules one:
  // three quick posts make a single idle source, which runs all three in order.
  void post(std::function<void()> task) override {
    bool schedule = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
      // Read and set under the same lock as the push. A drain either takes this task with its
      // batch or has already cleared the flag, in which case a new drain is scheduled; the task
      // cannot be left behind.
      schedule = !drain_scheduled_;
      drain_scheduled_ = true;
    }
    if (schedule) {
      // The shell (and so this object) lives until the process ends.
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain_queue, this, nullptr);
    }
  }

  void emit(std::string_view event, std::string payload_json) override { emit_to(std::nullopt, event, payload_json); }

  // Sends an event to the windows that show an app page, or only to the one labelled target. The
  // payload is parsed on the caller's thread first, so text that is not JSON is logged and dropped
  // before it can become a broken script.
  void emit_to(std::optional<std::string> target, std::string_view event, const std::string& payload_json) {
    const json payload = json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) {
      log_line("Pelvorn: event " + std::string(event) + " dropped: its payload is not JSON");
      return;
    }
    std::string script = event_script(event, dump_json(payload));
    // Delivery is posted even from the main thread. The windows are looked up when the task runs,
    // so one opened in the meantime gets the event and one closed does not. The captured shared
    // pointer keeps the app alive until then.
    post([self = shared_from_this(), target = std::move(target), script = std::move(script)] {
      for (auto& [label, w] : self->windows_) {
        if (target && *target != label) continue;
        if (!w->alive()) continue;
        const char* uri = webkit_web_view_get_uri(w->view());
        // A view that has no address yet, or shows anything but an app page, gets no event.
        if (!uri || !is_app_page(uri)) continue;
        // There is no completion callback, so a script that fails in the page is not reported
        // here.
        webkit_web_view_evaluate_javascript(w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  ShellResult build_tray(platform::TrayDefinition tray) override;

  void exit(int code) override {
    // The code is stored before the quit is queued, because run_shell reads it once gtk_main
    // returns. Tasks posted earlier still run before the loop is told to stop.
    exit_code_.store(code);
    post([] { gtk_main_quit(); });
  }

  ShellResult open_url(std::string_view url) override {
    // The check comes before the launch, so a refused address is not handed to the system's
    // handlers.
    if (!platform::open_url_allowed(url)) {
      return std::unexpected("opening " + std::string(url) + " is not allowed");
    }
    GError* error = nullptr;
    const std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return std::unexpected("open " + u + ": " + text);
    }
    return {};
  }

  // Page -> native: one invoke from a window.
  void handle_message(GtkWindowImpl& window, JSCValue* message, WebKitScriptMessageReply* reply);
  // Drops the map's reference, which may be the last one, so a caller that goes on using the
  // window must hold its own. The entry is found by pointer, not by label.
  void forget(GtkWindowImpl* window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->second.get() == window) {
        windows_.erase(it);
        break;
      }
    }
    // Closing the last window ends the program. destroy_all_windows is exempt, as it runs after
    // the loop has ended or before it has started, when there is no loop to quit.
    if (windows_.empty() && !tearing_down_) gtk_main_quit();
  }

  WebKitWebContext* context_ = nullptr;
  bool tearing_down_ = false;

 private:
  static gboolean drain_queue(gpointer self_ptr) {
    auto* self = static_cast<GtkApp*>(self_ptr);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->queue_mutex_);
      // The queue is emptied under the lock and its tasks run outside it, so a task may call post
      // without a deadlock. Such a new task lands in the next drain, since the flag is already
      // cleared.
      batch.swap(self->queue_);
      self->drain_scheduled_ = false;
    }
    for (auto& task : batch) task();
    // Removes this idle source; post adds another when there is work again.
    return G_SOURCE_REMOVE;
  }

  void run_shell_command(GtkWindowImpl& window, platform::ShellCommandKey key, const json& args,
                         const platform::Responder& responder);

  platform::ShellConfig config_;
  std::thread::id main_thread_;
  // The key is the window's label; create_window refuses a second window with the same one. Walks
  // over the map go in label order.
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
  std::atomic<int> exit_code_{0};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  // The tray: the indicator, its menu and the handlers (kept for life).
  AppIndicator* indicator_ = nullptr;
  // The menu entries keep a raw pointer to this definition, so it must not be replaced while the
  // menu exists.
  std::unique_ptr<platform::TrayDefinition> tray_;
};

GtkWindowImpl::~GtkWindowImpl() = default;

// --- the private scheme ---------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  // WebKit does not take over the error, so it is freed here afterwards.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers one request for the app's own scheme. Each path finishes the request once: permission
// denied for a foreign address, invalid data when serving fails, not found when there is no such
// asset, and otherwise status 200 with the body.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* app = static_cast<GtkApp*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_page(uri)) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The result has two layers: an outer error means that serving failed and is logged, while an
  // empty inner value means that the asset does not exist. A null path is read as "/".
  auto served = serve_asset(app->config().assets, path ? path : "/");
  if (!served) {
    log_line("Pelvorn: asset " + std::string(path ? path : "") + ": " + served.error());
    finish_with_error(request, G_IO_ERROR_INVALID_DATA, served.error());
    return;
  }
  if (!*served) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no asset " + std::string(path ? path : ""));
    return;
  }
  // The body moves to the heap so that the bytes can point at it without another copy. Their free
  // function deletes the string with the last reference, which can be after this function has
  // returned and while WebKit is still reading.
  auto* body = new std::string(std::move((*served)->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type((*served)->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!app->config().content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", app->config().content_security_policy.c_str());
  }
  // Tells the engine to keep to the Content-Type given above and not to guess one from the body.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These are only the local references; WebKit holds what it needs to finish the load.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Has to run before the first create_window, which uses context_ and loads a page through the
// scheme registered here. The registered callback gets the raw app pointer, so the app must
// outlive the loads.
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
  // Each destroy runs on_destroy, which erases the window from windows_. Walking a copy keeps the
  // iteration valid and the wrappers alive meanwhile.
  auto all = windows_;
  for (auto& [label, w] : all) {
    if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  }
  windows_.clear();
}

// --- windows ----------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  auto keep = w->app_->find(w->label());  // the handler may drop the last reference
  platform::WindowEvent event(platform::WindowEvent::Kind::CloseRequested);
  // The handler runs to its end before the next line. It can prevent the close or destroy the
  // window itself, which is why alive() is tested again.
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  if (!event.close_prevented() && w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  // TRUE stops GTK's default handling, which would destroy the window even after the close was
  // prevented.
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  // forget() removes the map's reference, and without this one w could be deleted while it is
  // still in use.
  auto keep = w->app_->find(w->label());
  // The signal can arrive more than once; the first run clears window_, so later ones stop here.
  if (!w->alive()) return;
  // The pointers are cleared before the program is told, so a handler that calls the window gets
  // the closed-window error and does not reach a dying widget.
  w->window_ = nullptr;
  w->view_ = nullptr;
  if (w->content_) {
    g_object_unref(w->content_);
    w->content_ = nullptr;
  }
  platform::WindowEvent event(platform::WindowEvent::Kind::Destroyed);
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  // Comes last, so the handler above can still find the window by its label.
  w->app_->forget(w);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  platform::WindowEvent event(platform::WindowEvent::Kind::Focused);
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  // FALSE passes the event on, so GTK still does its own focus handling.
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  w->app_->handle_message(*w, message, reply);
  // TRUE says that the reply is taken care of. It may be given later, since make_responder holds a
  // reference to it.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer window_ptr) {
  // A response decision is not a navigation decision, so the cast below would not fit it. FALSE
  // leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  // Only a navigation within a view can load an app page. A request for a new window is refused
  // even when it points at one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: web, mail and telephone
  // addresses go to the system's handlers, the rest is dropped.
  webkit_policy_decision_ignore(decision);
  // The user gesture is required so that a page script cannot start other programs on its own.
  if (opens_externally(target) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto r = w->app_->open_url(target); !r) log_line("Pelvorn: " + r.error());
  }
  return TRUE;
}

// Null tells WebKit that no view is made, so window.open creates no window.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Builds the window unseen, connects its signals, and only then loads the page, so the first
// navigation and messages already find their handlers. The handlers receive the raw wrapper
// pointer; the entry in windows_ keeps that wrapper alive until on_destroy.
std::expected<platform::WindowHandle, std::string> GtkApp::create_window(const platform::WindowDefinition& def) {
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
  auto w = std::make_shared<GtkWindowImpl>(this, def.label);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, std::max(1, to_i32(def.inner_size.width)),
                              std::max(1, to_i32(def.inner_size.height)));
  if (def.min_inner_size || def.max_inner_size) {
    GdkGeometry hints{};
    // The mask names the limits that were given. Without it, the zeros of a limit left out would
    // count as a real limit.
    int mask = 0;
    if (def.min_inner_size) {
      hints.min_width = to_i32(def.min_inner_size->width);
      hints.min_height = to_i32(def.min_inner_size->height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_inner_size) {
      hints.max_width = to_i32(def.max_inner_size->width);
      hints.max_height = to_i32(def.max_inner_size->height);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, def.skip_taskbar);
  gtk_window_set_focus_on_map(window, def.focused);
  if (def.position) {
    // The position is in physical pixels, as in set_position, and wins over centering when both
    // are asked for.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, def.position->x / scale, def.position->y / scale);
  } else if (def.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // The visual must be chosen before the window is realized. Where the screen has no visual with
    // alpha, the window keeps its normal one. App-paintable keeps GTK from drawing the theme's
    // background behind the page.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = bridge_script(def.label, config_.url_opener);
  const std::string origin_pattern = std::string(kOrigin) + "*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  // The bridge is injected at document start, so it is in place before the page's own scripts run.
  // It goes into the top frame only, and only on pages that match the app's origin.
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandler);
  // The part after "::" must equal the name registered below. Connecting comes first, so no
  // message can arrive before there is a receiver.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

  // Every window of the program shows pages of the one origin: a view
  // related to an open one shares its web process, so a hidden window costs
  // a page, not a process. The first view (or one whose relatives are all
  // gone) starts a process of its own.
  WebKitWebView* related = nullptr;
  for (const auto& [label, other] : windows_) {
    if (other->alive() && other->view()) {
      related = other->view();
      // The main window's view is preferred. Without a live one, the last live view in label order
      // is used.
      if (label == config_.main_window.label) break;
    }
  }
  // The context, the content manager and the related view can only be given while the view is
  // being constructed.
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                             "related-view", related, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (def.transparent || def.background) {
    // A transparent window without a color of its own gets alpha 0. Channels go from 0-255 to 0-1,
    // so 51 becomes 0.2.
    const platform::Rgba c = def.background.value_or(platform::Rgba{0, 0, 0, 0});
    GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &bg);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), w.get());
  // The container takes over the view's floating reference, so the view lives as long as its
  // window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // From here on alive() is true. The fields are filled before the window signals are connected,
  // because their handlers read them.
  w->window_ = window;
  w->view_ = view;
  w->content_ = content;
  w->keep_above_ = def.always_on_top;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  windows_.emplace(def.label, w);

  std::string url = def.url;
  // An address without the app's origin is placed under it, so "index.html" and "/index.html" load
  // the same page.
  if (!url.starts_with(kOrigin)) {
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    url = std::string(kOrigin) + url;
  }
  webkit_web_view_load_uri(view, url.c_str());
  if (def.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
  } else {
    // Realizing creates the GdkWindow without putting the window on screen. The view is marked
    // visible beforehand, so it appears as soon as its window is shown.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(window));
  }
  return w;
}

// --- the invoke bridge ------------------------------------------------------

platform::Responder make_responder(const std::shared_ptr<GtkApp>& app, WebKitScriptMessageReply* reply,
                                   JSCContext* js) {
  // The answer may come long after the signal handler has returned, so both objects get an extra
  // reference. The answer lambda releases them, and so must run no more than once per responder.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // Weak, so a command that is slow to answer does not keep the app alive.
  std::weak_ptr<GtkApp> weak = app;
  return platform::Responder([weak, reply, js](bool ok, std::string value) {
    auto answer = [reply, js, ok, value = std::move(value)] {
      std::string body = "{\"ok\":";
      body += ok ? "true" : "false";
      body += ",\"value\":";
      // The value is parsed only as a check; its original text is then spliced in. An ok answer of
      // 5 gives {"ok":true,"value":5}.
      const json parsed = json::parse(value, nullptr, false);
      body += parsed.is_discarded() ? json_text("the native side gave an answer that is not JSON") : value;
      body += "}";
      JSCValue* v = jsc_value_new_from_json(js, body.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    auto self = weak.lock();
    if (!self) return;  // the shell is gone; the page is gone with it
    // The reply and the script values belong to the main thread. An answer from another thread is
    // queued through post.
    if (self->on_main_thread()) {
      answer();
    } else {
      self->post(std::move(answer));
    }
  });
}

// Takes one text message such as {"cmd":"name","args":{}} and routes it to the shell's own
// commands or to invoke_handler. Each refusal rejects through the responder before returning,
// because the page is waiting for a reply. The nesting depth is checked on the raw text, before
// the parser builds anything from it.
void GtkApp::handle_message(GtkWindowImpl& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  platform::Responder responder = make_responder(shared_from_this(), reply, jsc_value_get_context(message));
  const char* uri = window.alive() ? webkit_web_view_get_uri(window.view()) : nullptr;
  if (!uri || !is_app_page(uri)) {
    responder.reject_text("invoke refused: the page is not one of the app's own");
    return;
  }
  if (!jsc_value_is_string(message)) {
    responder.reject_text("invoke: the message is not text");
    return;
  }
  char* text = jsc_value_to_string(message);
  // The message object holds the arguments one level down.
  if (text && json_nested_deeper_than(text, kMaxArgumentDepth + 1)) {
    g_free(text);
    responder.reject_text(kTooDeepText);
    return;
  }
  // Parses without exceptions: bad text gives a discarded value, which is not an object and fails
  // the next test.
  const json msg = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder.reject_text("invoke: malformed message");
    return;
  }
  const std::string command = msg["cmd"].get<std::string>();
  // Missing arguments count as an empty object, while a value of another type, null included, is
  // refused.
  const json args = msg.contains("args") ? msg["args"] : json::object();
  if (!args.is_object()) {
    responder.reject_text("invoke " + command + ": the arguments must be a JSON object");
    return;
  }
  // A name that parses as a shell command is settled here and does not reach invoke_handler. The
  // permission looked up is that of the calling window, whichever window a "label" argument picks
  // later.
  if (auto key = platform::parse_shell_command(command)) {
    if (!config_.permissions.allows(command, window.label())) {
      responder.reject_text(command + " not allowed on window " + window.label());
      return;
    }
    run_shell_command(window, *key, args, responder);
    return;
  }
  platform::Invoke invoke{command, dump_json(args), window.label(), responder};
  bool handled = false;
  try {
    // False means that the handler does not know the command, and so does having no handler at
    // all. True means that it has taken over the responder, which it may use later.
    handled = config_.invoke_handler && config_.invoke_handler(invoke);
  } catch (const std::exception& e) {
    // The caller is C code of GLib and WebKit, which an exception must not unwind through, so it
    // becomes a rejection.
    responder.reject_text("command " + command + " failed: " + e.what());
    return;
  }
  if (!handled) responder.reject_text(platform::command_not_found_text(command));
}

// The shell's own commands. Arguments: "label" (optional) picks another
// window than the caller; set_position {x, y} in physical pixels, set_size
// {width, height} in logical pixels, the set_* switches {value: boolean},
// emit {event, payload}, emit_to {target, event, payload}, open_url {url}.
void GtkApp::run_shell_command(GtkWindowImpl& caller, platform::ShellCommandKey key, const json& args,
                               const platform::Responder& responder) {
  const std::string family(key.family), command(key.command);
  // These helpers capture by reference and are used only during this call; none of them may be
  // kept for later.
  auto resolve = [&](const json& value) { responder.resolve(dump_json(value)); };
  auto unavailable = [&] {
    responder.reject_text("plugin:" + family + "|" + command + " is not available in this shell");
  };
  // A missing argument and one of the wrong type both give nothing, and the same holds for the two
  // helpers below.
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto bool_arg = [&](const char* name) -> std::optional<bool> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto number_arg = [&](const char* name) -> std::optional<double> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // Turns a shell result into one answer: null for success, the error's text otherwise.
  auto done = [&](const ShellResult& r) {
    if (r) {
      resolve(nullptr);
    } else {
      responder.reject_text(r.error());
    }
  };

  if (family == "window" || family == "webview") {
    // The caller is the target unless a label is given. An unknown label gives null and is
    // refused; it does not fall back to the caller.
    std::shared_ptr<GtkWindowImpl> target = find(caller.label());
    if (auto label = text_arg("label")) target = find(*label);
    if (!target || !target->alive()) {
      responder.reject_text("window not found");
      return;
    }
    GtkWindow* gw = target->gtk();
    // Null for a window that is not realized; its state then reads as no flag set.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    const int scale = target->scale();
    auto size_json = [](int w, int h) { return json{{"width", w}, {"height", h}}; };
    if (command == "show") return done(target->show());
    if (command == "hide") return done(target->hide());
    if (command == "close") return done(target->close());
    if (command == "set_focus") return done(target->set_focus());
    // The comma runs the GTK call and then returns the answer in one statement. The answer
    // confirms the request; the window manager may act on it later or not at all.
    if (command == "minimize") return gtk_window_iconify(gw), resolve(nullptr);
    if (command == "maximize") return gtk_window_maximize(gw), resolve(nullptr);
    if (command == "unmaximize") return gtk_window_unmaximize(gw), resolve(nullptr);
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(gw)) {
        gtk_window_unmaximize(gw);
      } else {
        gtk_window_maximize(gw);
      }
      return resolve(nullptr);
    }
    if (command == "start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(gw)));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return responder.reject_text("no pointer");
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The page's message carries no GDK event, so the drag starts from the pointer's present
      // position as if button 1 had been pressed there.
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      return resolve(nullptr);
    }
    if (command == "set_position") {
      auto x = number_arg("x"), y = number_arg("y");
      if (!x || !y) return responder.reject_text("set_position needs numbers x and y");
      // Rounds and saturates, so 10.6 becomes 11 and huge numbers stay within 32 bits.
      return done(target->set_position({to_i32(*x), to_i32(*y)}));
    }
    if (command == "set_size") {
      auto w = number_arg("width"), h = number_arg("height");
      if (!w || !h) return responder.reject_text("set_size needs numbers width and height");
      return done(target->set_size({*w, *h}));
    }
    if (command == "set_always_on_top" || command == "set_shadow" || command == "set_ignore_cursor_events") {
      auto v = bool_arg("value");
      if (!v) return responder.reject_text(command + " needs a boolean value");
      if (command == "set_always_on_top") return done(target->set_always_on_top(*v));
      if (command == "set_shadow") return done(target->set_shadow(*v));
      return done(target->set_ignore_cursor_events(*v));
    }
    if (command == "is_visible") return resolve(gtk_widget_get_visible(GTK_WIDGET(gw)) != FALSE);
    if (command == "is_maximized") return resolve(gtk_window_is_maximized(gw) != FALSE);
    if (command == "is_minimized") return resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_fullscreen") return resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_focused") return resolve(gtk_window_is_active(gw) != FALSE);
    if (command == "is_decorated") return resolve(gtk_window_get_decorated(gw) != FALSE);
    // After set_size has fixed the size through min = max hints, GTK calls the window resizable,
    // so the flag corrects the answer.
    if (command == "is_resizable") return resolve(gtk_window_get_resizable(gw) != FALSE && !target->fixed_size_);
    if (command == "is_always_on_top") return resolve((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "is_closable") return resolve(gtk_window_get_deletable(gw) != FALSE);
    if (command == "is_maximizable" || command == "is_minimizable" || command == "is_enabled") return resolve(true);
    if (command == "title") return resolve(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
    if (command == "scale_factor") return resolve(scale);
    if (command == "theme") return resolve(nullptr);
    if (command == "inner_size" || command == "webview_size") {
      auto z = target->inner_size();
      if (!z) return responder.reject_text(z.error());
      return resolve(json{{"width", z->width}, {"height", z->height}});
    }
    if (command == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(gw, &w, &h);
      return resolve(size_json(w * scale, h * scale));
    }
    if (command == "outer_position" || command == "inner_position" || command == "webview_position") {
      auto p = target->outer_position();
      if (!p) return responder.reject_text(p.error());
      return resolve(json{{"x", p->x}, {"y", p->y}});
    }
    if (command == "current_monitor" || command == "primary_monitor") {
      // An error is rejected, while a successful lookup that found no monitor is answered with
      // null.
      auto m = command == "current_monitor" ? target->current_monitor() : primary_monitor();
      if (!m) return responder.reject_text(m.error());
      return resolve(*m ? monitor_json(**m) : json(nullptr));
    }
    if (command == "available_monitors") {
      json list = json::array();
      for (const auto& m : available_monitors()) list.push_back(monitor_json(m));
      return resolve(list);
    }
    if (command == "get_all_windows" || command == "get_all_webviews") {
      json list = json::array();
      for (auto& [label, w] : windows_) list.push_back(label);
      return resolve(list);
    }
    return unavailable();
  }
  if (family == "event") {
    if (command == "listen" || command == "unlisten") return resolve(nullptr);  // kept in the page
    auto event = text_arg("event");
    if (!event) return responder.reject_text(command + " needs an event name");
    // An event without a payload is sent with null.
    const std::string payload = dump_json(args.contains("payload") ? args["payload"] : json(nullptr));
    // The answer says that the event was queued, not that a page has received it.
    if (command == "emit") return emit(*event, payload), resolve(nullptr);
    if (command == "emit_to") {
      auto target = text_arg("target");
      if (!target) return responder.reject_text("emit_to needs a target label");
      return emit_to(*target, *event, payload), resolve(nullptr);
    }
    return unavailable();
  }
  if (family == "app") {
    if (command == "version") return resolve(config_.version);
    if (command == "name") return resolve(config_.product_name);
    if (command == "identifier") return resolve(config_.identifier);
    if (command == "shell_version") {
      return resolve(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                     "." + std::to_string(webkit_get_micro_version()));
    }
    if (command == "supports_multiple_windows") return resolve(true);
    if (command == "bundle_type" || command == "register_listener" || command == "remove_listener") {
      return resolve(nullptr);
    }
    return unavailable();
  }
  if (family == "opener" && command == "open_url") {
    auto url = text_arg("url");
    if (!url) return responder.reject_text("open_url needs a url");
    return done(open_url(*url));
  }
  // Reached for an unknown family or another opener command, so the page still gets a rejection.
  unavailable();
}

// --- the tray ---------------------------------------------------------------

struct MenuItemData {
  platform::TrayDefinition* tray;
  std::string id;
};

// Builds the tray in a needed order: definition, icon file, menu, indicator, and last the active
// status. Once an indicator exists, further calls are refused and leave the present tray alone.
ShellResult GtkApp::build_tray(platform::TrayDefinition tray) {
  if (indicator_) return std::unexpected(std::string("tray: the tray icon exists already"));
  // Stored before the menu is built, because the entries point into it.
  tray_ = std::make_unique<platform::TrayDefinition>(std::move(tray));

  // The indicator takes its picture from a file in an icon folder of ours.
  std::string icon_name = "pelvorn";
  std::filesystem::path icon_dir;
  if (tray_->icon) {
    const char* runtime = g_get_user_runtime_dir();
    // The process id in the folder name keeps two running copies of the program from writing the
    // same icon file.
    icon_dir = std::filesystem::path(runtime ? runtime : platform::temp_dir().c_str()) /
               ("pelvorn-tray-" + std::to_string(getpid()));
    std::error_code ec;
    // A failure is not reported at this point; it shows up below, when the picture cannot be
    // saved.
    std::filesystem::create_directories(icon_dir, ec);
    GdkPixbuf* pb = pixbuf_from_icon(*tray_->icon);
    if (!pb) return std::unexpected(std::string("tray: the icon is not a complete RGBA image"));
    icon_name = tray_->id;
    // The indicator looks the picture up by name in its icon folder, so the file name has to be
    // icon_name plus ".png".
    const std::string file = (icon_dir / (icon_name + ".png")).string();
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
    g_object_unref(pb);
    if (!saved) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return std::unexpected("tray: icon: " + text);
    }
  }

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& item : tray_->menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // Each entry gets its own heap record. The closure's destroy function deletes it when the
    // signal connection goes.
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
  // Indicators have no tooltip of their own, so the text serves as the icon's description and as
  // the title.
  app_indicator_set_icon_full(indicator_, icon_name.c_str(), tray_->tooltip.c_str());
  app_indicator_set_title(indicator_, tray_->tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // Indicators open their menu on a click; the first item (showing the
  // window) takes the secondary activation where the host offers one.
  if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  // A new indicator starts out passive, which keeps it hidden, so it is activated only once its
  // icon and menu are in place.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// Gives null for an App of another class, which the functions below treat like a missing window.
GtkApp* as_gtk(platform::App& app) { return dynamic_cast<GtkApp*>(&app); }

}  // namespace

// Runs a script in the window's page and hands its result to done as JSON text. done is called at
// once when there is no such window, and otherwise from the main loop when the script has
// finished.
void evaluate_in_window(platform::App& app, std::string_view label, std::string script, ScriptDone done) {
  GtkApp* gtk = as_gtk(app);
  auto w = gtk ? gtk->find(label) : nullptr;
  if (!w || !w->alive()) return done(std::unexpected(std::string("window not found")));
  // The callback travels through C code as a plain pointer. The completion function puts it back
  // into a unique_ptr, which frees it on each return path.
  auto* callback = new ScriptDone(std::move(done));
  webkit_web_view_evaluate_javascript(
      w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<ScriptDone> cb(static_cast<ScriptDone*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          return (*cb)(std::unexpected(text));
        }
        // A value without a JSON form, such as undefined, gives a null pointer and is reported as
        // "null".
        char* j = jsc_value_to_json(value, 0);
        std::string out = j ? j : "null";
        g_free(j);
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

// Reads the state from GTK at the time of the call, or gives nothing for an unknown or closed
// window. Position and size are in application pixels, unlike those of outer_position and
// inner_size.
std::optional<WindowFacts> window_facts(platform::App& app, std::string_view label) {
  GtkApp* gtk = as_gtk(app);
  auto w = gtk ? gtk->find(label) : nullptr;
  if (!w || !w->alive()) return std::nullopt;
  GtkWindow* gw = w->gtk();
  WindowFacts f;
  f.visible = gtk_widget_get_visible(GTK_WIDGET(gw)) != FALSE;
  f.decorated = gtk_window_get_decorated(gw) != FALSE;
  f.resizable = gtk_window_get_resizable(gw) != FALSE && !w->fixed_size_;
  f.keep_above = w->keep_above_;
  f.skip_taskbar = gtk_window_get_skip_taskbar_hint(gw) != FALSE;
  f.focus_on_map = gtk_window_get_focus_on_map(gw) != FALSE;
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gw));
  // The first test matters on a screen without an alpha visual, where two null pointers would
  // otherwise compare as equal.
  f.rgba = visual && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(gw)));
  gtk_window_get_position(gw, &f.x, &f.y);
  gtk_window_get_size(gw, &f.width, &f.height);
  return f;
}

void snapshot_window(platform::App& app, std::string_view label, std::filesystem::path png,
                     std::function<void(platform::ShellResult)> done) {
  GtkApp* gtk = as_gtk(app);
  auto w = gtk ? gtk->find(label) : nullptr;
  if (!w || !w->alive()) return done(std::unexpected(std::string("window not found")));
  // Carries the path and the callback through the single pointer that the C interface offers; the
  // completion function frees it.
  struct Pending {
    std::filesystem::path png;
    std::function<void(platform::ShellResult)> done;
  };
  webkit_web_view_get_snapshot(
      w->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          return pending->done(std::unexpected("snapshot: " + text));
        }
        const auto rc = cairo_surface_write_to_png(surface, pending->png.c_str());
        // The surface is owned here and not needed once the write has given its status, so it is
        // released before either outcome is reported.
        cairo_surface_destroy(surface);
        if (rc != CAIRO_STATUS_SUCCESS) {
          return pending->done(std::unexpected(std::string("snapshot: ") + cairo_status_to_string(rc)));
        }
        pending->done({});
      },
      new Pending{std::move(png), std::move(done)});
}

}  // namespace pelvorn::shell

namespace pelvorn::platform {

// Runs the whole shell on the calling thread and returns when the main loop ends. The main window
// exists before setup is called, and on_ready follows a successful setup. A failing setup is
// reported as Setup, the earlier failures as Shell.
std::expected<ShellExit, ShellFailure> run_shell(ShellConfig config) {
  // X11 keeps window placement in the program's hands (the overlay and the
  // widgets position themselves).
  gdk_set_allowed_backends("x11,*");
  // GDK and GTK read the backend choice and the program name while opening the display, so both
  // are set before gtk_init_check.
  g_set_prgname(config.identifier.empty() ? "pelvorn" : config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  int argc = 0;
  char** argv = nullptr;
  // Returns false when there is no display, where gtk_init would end the process.
  if (!gtk_init_check(&argc, &argv)) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, "cannot open the display"});
  }

  // config is moved from here, so the code below reads app->config().
  auto app = std::make_shared<shell::GtkApp>(std::move(config));
  std::string error;
  if (!app->init(error)) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, error});

  auto main = app->create_window(app->config().main_window);
  if (!main) return std::unexpected(ShellFailure{ShellFailure::Kind::Shell, main.error()});

  if (app->config().setup) {
    auto setup = app->config().setup(app);
    if (!setup) {
      // The main window exists already and its handlers use the app, so it is destroyed before the
      // app goes out of scope.
      app->destroy_all_windows();
      return std::unexpected(ShellFailure{ShellFailure::Kind::Setup, setup.error()});
    }
  }
  if (app->config().on_ready) app->config().on_ready(app);

  gtk_main();
  // Windows can be left over when exit() ended the loop. They are destroyed while the app is
  // alive, and their Destroyed events still reach the program.
  app->destroy_all_windows();
  return ShellExit{app->exit_code()};
}

}  // namespace pelvorn::platform
