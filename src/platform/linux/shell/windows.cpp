// The GTK shell's windows: creating one with its web view from a
// definition, and what GTK tells of it (close asked, gone, focused).

#include <cstdio>

#include "platform/linux/shell/app.hpp"
#include "shell/page_bridge.hpp"

namespace pelvorn::shell::gtk {

GtkWindowImpl::~GtkWindowImpl() = default;

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  auto keep = w->app_->find(w->label());  // the handler may drop the last reference
  platform::WindowEvent event(platform::WindowEvent::Kind::CloseRequested);
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  if (!event.close_prevented() && w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  auto keep = w->app_->find(w->label());
  if (!w->alive()) return;
  w->window_ = nullptr;
  w->view_ = nullptr;
  if (w->content_) {
    g_object_unref(w->content_);
    w->content_ = nullptr;
  }
  platform::WindowEvent event(platform::WindowEvent::Kind::Destroyed);
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  w->app_->forget(w);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  platform::WindowEvent event(platform::WindowEvent::Kind::Focused);
  if (w->app_->config().on_window_event) w->app_->config().on_window_event(*w->app_, *w, event);
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer window_ptr) {
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  w->app_->handle_message(*w, message, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer window_ptr) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<GtkWindowImpl*>(window_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: web, mail and telephone
  // addresses go to the system's handlers, the rest is dropped.
  webkit_policy_decision_ignore(decision);
  if (opens_externally(target) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto r = w->app_->open_url(target); !r) log_line("Pelvorn: " + r.error());
  }
  return TRUE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

std::expected<platform::WindowHandle, std::string> GtkApp::create_window(const platform::WindowDefinition& def) {
  if (windows_.contains(def.label)) return std::unexpected("a window labelled " + def.label + " exists already");
  auto w = std::make_shared<GtkWindowImpl>(this, def);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, std::max(1, round_to_i32(def.inner_size.width)),
                              std::max(1, round_to_i32(def.inner_size.height)));
  if (def.min_inner_size || def.max_inner_size) {
    GdkGeometry hints{};
    int mask = 0;
    if (def.min_inner_size) {
      hints.min_width = round_to_i32(def.min_inner_size->width);
      hints.min_height = round_to_i32(def.min_inner_size->height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_inner_size) {
      hints.max_width = round_to_i32(def.max_inner_size->width);
      hints.max_height = round_to_i32(def.max_inner_size->height);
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
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, def.position->x / scale, def.position->y / scale);
  } else if (def.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  // Without a compositing manager nothing blends a window's alpha with what
  // lies under it: what a page leaves see-through is drawn black (the
  // rounded corners of a widget's card), and the window has no picture of
  // what it covers to give back when it moves. Such a window is drawn
  // opaque there, on the main window's ground, and square.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  const bool see_through = def.transparent && gdk_screen_is_composited(screen) != FALSE;
  std::optional<platform::Rgba> ground = def.background;
  if (def.transparent && !see_through) {
    ground = config_.main_window.background.value_or(platform::Rgba{0, 0, 0, 0xff});
    ground->a = 0xff;
  }
  if (ground && !see_through) {
    // The theme's colour from the first frame, before the page paints.
    const platform::Rgba c = *ground;
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (see_through) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge =
      bridge_script(def.label, config_.url_opener, BridgeTransport::WebKit, def.transparent && !see_through);
  const std::string origin_pattern = std::string(kOrigin) + "*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandler);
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
      if (label == config_.main_window.label) break;
    }
  }
  // A related view takes its relative's web context (and naming both is a
  // programming error to WebKit).
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "related-view", related, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (see_through || ground) {
    const platform::Rgba c = see_through ? def.background.value_or(platform::Rgba{0, 0, 0, 0}) : *ground;
    GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &bg);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), w.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  w->window_ = window;
  w->view_ = view;
  w->content_ = content;
  w->keep_above_ = def.always_on_top;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  windows_.emplace(def.label, w);

  std::string url = def.url;
  if (!url.starts_with(kOrigin)) {
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    url = std::string(kOrigin) + url;
  }
  webkit_web_view_load_uri(view, url.c_str());
  if (def.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(window));
  }
  return w;
}

}  // namespace pelvorn::shell::gtk
