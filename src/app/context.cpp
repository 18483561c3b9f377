/*
 * Assembles the fixed description of the application that build_context returns: names and
 * version, main window, command permissions, assets, icon and content policy. The permission table
 * is the product of two lists kept here, window labels and shell commands grouped by family, so a
 * change to either list changes what the pages may call. The default icon is not loaded from a
 * file but computed sample by sample from the shield and line geometry below.
 */
#include "app/context.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelvorn::app {

namespace {

// Each label listed here is granted the whole set of shell commands, as build_permission_table
// makes no difference between windows.
constexpr std::array<std::string_view, 12> kWindowLabels{
    "main",         "notifications",  "widget-alerts",  "widget-apps",
    "widget-dns",   "widget-graph",   "widget-ipglobe", "widget-network",
    "widget-security", "widget-system", "widget-traffic", "widget-worldmap",
};

// A span lets command arrays of different lengths sit in one table. It only refers to them, which
// works because they are constants that last for the whole run.
struct Family {
  std::string_view name;
  std::span<const std::string_view> commands;
};

// Keep the written size equal to the number of names in this array and those below. Too many names
// do not compile, but too few leave empty entries at the end, and each would become a key such as
// "plugin:app|".
constexpr std::array<std::string_view, 8> kApp{"bundle_type", "identifier", "name", "register_listener",
                                               "remove_listener", "supports_multiple_windows", "version",
                                               "shell_version"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
constexpr std::array<std::string_view, 2> kOpener{"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname", "extname", "is_absolute",
                                                "join", "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools",
                                                   "webview_position", "webview_size"};
constexpr std::array<std::string_view, 42> kWindow{
    "activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
    "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "scene_identifier", "set_always_on_top", "set_focus", "set_ignore_cursor_events", "set_position",
    "set_shadow", "set_size", "show", "start_dragging", "theme", "title", "toggle_maximize", "unmaximize"};

// A command array takes effect only through its row here; without one, its commands produce no
// keys.
constexpr std::array<Family, 10> kFamilies{{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"opener", kOpener},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

}  // namespace

std::span<const std::string_view> permitted_window_labels() { return kWindowLabels; }

std::vector<std::string> allowed_shell_commands() {
  std::vector<std::string> keys;
  for (const auto& f : kFamilies) {
    // The family is part of the key because names repeat across families: "plugin:resources|close"
    // and "plugin:window|close" are separate permissions.
    for (auto c : f.commands) keys.push_back("plugin:" + std::string(f.name) + "|" + std::string(c));
  }
  return keys;
}

platform::PermissionTable build_permission_table() {
  const std::vector<std::string> labels(kWindowLabels.begin(), kWindowLabels.end());
  platform::PermissionTable table;
  // The keys are moved out of the temporary list, which lives until the loop ends; the labels are
  // reused for each key.
  for (auto& key : allowed_shell_commands()) table.allow(std::move(key), labels);
  return table;
}

platform::WindowDefinition main_window_definition() {
  platform::WindowDefinition w;
  // Must be one of kWindowLabels, since permissions are granted by label.
  w.label = "main";
  w.url = "index.html";
  w.title = "Pelvorn";
  w.inner_size = {1040, 640};
  w.min_inner_size = platform::LogicalSize{820, 520};
  w.centered = true;
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.visible = true;
  w.focused = true;
  w.transparent = false;
  // The dark theme's page colour: the window shows it before the page paints.
  w.background = platform::Rgba{0x0b, 0x10, 0x18, 0xff};
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.shadow = true;
  w.file_drop = true;
  return w;
}

// The default-src rule covers resource kinds not named here. The base-uri and form-action
// directives do not fall back to it, so they have to be spelled out.
std::string content_security_policy() {
  // Inline style attributes stay allowed for the components; scripts come
  // only from the app's own scheme. Images may also be blobs the page made
  // itself (the globe keeps its turns as pictures).
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
         "frame-src 'none'; base-uri 'none'; form-action 'none'";
}

namespace {

// The program's mark: a teal shield with a dark face crossed by a pulse
// line, drawn with 4 x 4 supersampling so its edges are smooth.
struct Point {
  double x, y;
};

// Tests a point against the outline on the 32-unit canvas, centred on x = 16. Down to the shoulder
// the half width is constant; below it the sides close along a quarter ellipse that reaches zero
// at the tip. With inset 0 the half width is 11 at y = 15, about 9.5 at y = 22.25 (t = 0.5) and 0
// at y = 29.5. A larger inset gives a smaller shield inside the first.
bool inside_shield(double x, double y, double inset) {
  const double top = 3.0 + inset;
  const double tip = 29.5 - inset * 1.6;
  const double shoulder = 15.0;
  if (y < top || y > tip) return false;
  double half = 11.0 - inset;
  if (y > shoulder) {
    const double t = (y - shoulder) / (tip - shoulder);
    // The max keeps a negative number out of the square root.
    half *= std::sqrt(std::max(0.0, 1.0 - t * t));
  }
  return std::abs(x - 16.0) <= half;
}

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // Position of p's projection along the segment, 0 at a and 1 at b. A segment of no length would
  // divide by zero, so it counts as the point a.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  // Past either end the nearest point is the end itself: for a = (0,0), b = (4,0) and p = (6,0), t
  // falls from 1.5 to 1 and the distance is 2.
  t = std::clamp(t, 0.0, 1.0);
  const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

platform::Icon default_window_icon() {
  constexpr int kSize = 32;
  constexpr int kSamples = 4;
  constexpr platform::Rgba teal{0x2d, 0xd4, 0xbf, 0xff};
  constexpr platform::Rgba face{0x0b, 0x10, 0x18, 0xff};
  constexpr std::array<Point, 6> pulse{{{8.5, 16.5}, {12.5, 16.5}, {14.5, 11.0}, {17.5, 22.0}, {19.5, 16.5},
                                        {23.5, 16.5}}};
  platform::Icon icon;
  icon.width = icon.height = kSize;
  // Four bytes per pixel, red, green, blue and alpha, row by row from the top.
  icon.rgba.resize(kSize * kSize * 4);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 x 4 grid within the pixel, at offsets 0.125, 0.375,
          // 0.625 and 0.875.
          const Point p{px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples};
          // A sample outside the shield adds neither colour nor alpha.
          if (!inside_shield(p.x, p.y, 0.0)) continue;
          platform::Rgba c = teal;
          // Points between the outer outline and this inset one keep the teal and form the rim.
          if (inside_shield(p.x, p.y, 2.2)) {
            c = face;
            for (std::size_t i = 0; i + 1 < pulse.size(); ++i) {
              if (distance_to_segment(p, pulse[i], pulse[i + 1]) <= 1.0) c = teal;
            }
          }
          r += c.r;
          g += c.g;
          b += c.b;
          a += 255.0;
        }
      }
      const double n = kSamples * kSamples;
      // For example px = 3, py = 2 starts at byte (2 * 32 + 3) * 4 = 268.
      std::uint8_t* out = &icon.rgba[(static_cast<std::size_t>(py) * kSize + px) * 4];
      // Colour averaged over the covered samples, alpha over all of them.
      const double covered = a / 255.0;
      // Dividing by the covered samples keeps edge pixels from darkening, as the alpha already
      // carries the coverage. With 8 of 16 samples teal, red is 360 / 8 = 45 and alpha is 2040 /
      // 16 = 127.5, rounded to 128. A pixel with no covered sample is set to zero instead of
      // dividing by zero.
      out[0] = covered > 0 ? static_cast<std::uint8_t>(std::lround(r / covered)) : 0;
      out[1] = covered > 0 ? static_cast<std::uint8_t>(std::lround(g / covered)) : 0;
      out[2] = covered > 0 ? static_cast<std::uint8_t>(std::lround(b / covered)) : 0;
      out[3] = static_cast<std::uint8_t>(std::lround(a / n));
    }
  }
  return icon;
}

AppContext build_context() {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.package_name = std::string(kPackageName);
  c.version_text = std::string(kVersion);
  // kVersion must stay a text that parse_semantic_version accepts, because the result is
  // dereferenced without a check.
  c.version = *parse_semantic_version(kVersion);
  c.identifier = std::string(kIdentifier);
  c.description = std::string(kDescription);
  c.main_window = main_window_definition();
  c.permissions = build_permission_table();
  c.assets = embedded_assets();
  c.default_icon = default_window_icon();
  c.content_security_policy = content_security_policy();
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.external_binaries = {"binaries/pelvorn-helper"};
  return c;
}

}  // namespace pelvorn::app
