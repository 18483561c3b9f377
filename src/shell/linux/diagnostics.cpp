// The GTK shell's diagnostics for the window smoke tests (gtk_shell.hpp).

#include "shell/linux/app.hpp"
#include "shell/linux/gtk_shell.hpp"

namespace pelvorn::shell {

using gtk::GtkApp;
using gtk::take_error_message;

namespace {

// Gives null when the app is not a GtkApp; the callers below treat that like an unknown window.
GtkApp* as_gtk(platform::App& app) { return dynamic_cast<gtk::GtkApp*>(&app); }

}  // namespace

void evaluate_in_window(platform::App& app, std::string_view label, std::string script, ScriptDone done) {
  GtkApp* gtk = as_gtk(app);
  auto w = gtk ? gtk->find(label) : nullptr;
  // On this path done runs before the function returns; otherwise it runs later, from the main
  // loop.
  if (!w || !w->alive()) return done(std::unexpected(std::string("window not found")));
  // The evaluation outlives this call, and a captureless lambda is needed to pass as a C callback.
  // So done moves to the heap and travels as the user data pointer; the callback's unique_ptr
  // takes it back and frees it on both the error and the success path.
  auto* callback = new ScriptDone(std::move(done));
  webkit_web_view_evaluate_javascript(
      w->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<ScriptDone> cb(static_cast<ScriptDone*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = take_error_message(error);
          return (*cb)(std::unexpected(text));
        }
        char* j = jsc_value_to_json(value, 0);
        // A result without a JSON form yields a null pointer here and is reported as the text
        // null.
        std::string out = j ? j : "null";
        g_free(j);
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

// Reads the window's present state from GTK, and from the window object's own fields where GTK
// alone does not tell enough. Gives nullopt for an unknown or no longer living window.
std::optional<WindowFacts> window_facts(platform::App& app, std::string_view label) {
  GtkApp* gtk = as_gtk(app);
  auto w = gtk ? gtk->find(label) : nullptr;
  if (!w || !w->alive()) return std::nullopt;
  GtkWindow* gw = w->gtk();
  WindowFacts f;
  f.visible = gtk_widget_get_visible(GTK_WIDGET(gw)) != FALSE;
  f.decorated = gtk_window_get_decorated(gw) != FALSE;
  // A window marked fixed_size_ counts as not resizable even if GTK's own flag says it is.
  f.resizable = gtk_window_get_resizable(gw) != FALSE && !w->fixed_size_;
  f.keep_above = w->keep_above_;
  f.skip_taskbar = gtk_window_get_skip_taskbar_hint(gw) != FALSE;
  f.focus_on_map = gtk_window_get_focus_on_map(gw) != FALSE;
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gw));
  // Without the null test, a missing visual would equal the null that GDK returns on a screen with
  // no RGBA visual, and the window would be reported as transparent.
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
  struct Pending {
    std::filesystem::path png;
    std::function<void(platform::ShellResult)> done;
  };
  // Captures just the part of the page in view, not its full scroll height. Pending carries the
  // path and done to the callback, which owns and frees it.
  webkit_web_view_get_snapshot(
      w->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = take_error_message(error);
          return pending->done(std::unexpected("snapshot: " + text));
        }
        // The status is kept in rc so that the surface can be released once, ahead of both
        // outcomes.
        const auto rc = cairo_surface_write_to_png(surface, pending->png.c_str());
        cairo_surface_destroy(surface);
        if (rc != CAIRO_STATUS_SUCCESS) {
          return pending->done(std::unexpected(std::string("snapshot: ") + cairo_status_to_string(rc)));
        }
        pending->done({});
      },
      new Pending{std::move(png), std::move(done)});
}

}  // namespace pelvorn::shell
